#pragma once

#include <string>
#include <string_view>

#include "platform/platform.hpp"

namespace tolmark {

// The date in the user's short form and the time in the user's form with the
// hour on the 24-hour clock, by the user's locale (LC_ALL, LC_TIME, LANG).
// For en-US, and for the C and POSIX locales, which the Windows platform
// takes for en-US, the platform's own forms: M/d/yyyy and h:mm:ss tt with the
// hour forced to 24, the AM/PM marker kept. Otherwise the C library's forms
// of that locale, the year in full. The locale and its forms are resolved
// once for each thread (again when the locale's name changes), and the last
// text of each kind is kept: the text returned stays until the next call of
// the same function on the same thread. The locale's variables are read
// at the first date or time after refresh_user_locale (and at the first on
// each thread).
const std::u16string& short_date_text(const system_time& calendar);
const std::u16string& time_24_text(const system_time& calendar);

// The user's locale may have changed: the next date or time on this thread
// reads LC_ALL, LC_TIME and LANG again. Called as each report starts, so
// that a report's dates cost one look at the environment, and only when it
// has any.
void refresh_user_locale();

// The reverse of the two forms above, joined by one space as the signature
// section writes them: the calendar time of `text`, read in the same forms
// of the same locale; false when `text` is not in them.
bool parse_date_time_text(std::u16string_view text, system_time& calendar);

}  // namespace tolmark
