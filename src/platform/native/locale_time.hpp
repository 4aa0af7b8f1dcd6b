#pragma once

#include <string>

#include "platform/platform.hpp"

namespace tolmark {

// The date in the user's short form and the time in the user's form with the
// hour on the 24-hour clock, by the user's locale (LC_ALL, LC_TIME, LANG).
// For en-US, and for the C and POSIX locales, which the Windows platform
// takes for en-US, the platform's own forms: M/d/yyyy and h:mm:ss tt with the
// hour forced to 24, the AM/PM marker kept. Otherwise the C library's forms
// of that locale.
std::u16string short_date_text(const system_time& calendar);
std::u16string time_24_text(const system_time& calendar);

}  // namespace tolmark
