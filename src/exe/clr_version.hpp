#pragma once

#include <string>

#include "platform/platform.hpp"

namespace tolmark {

// The managed runtime version that the shim reports for the file, or an empty
// text (no shim, no assembly, or a failed fetch).
std::u16string clr_version_text(Platform& platform, const char16_t* path);

}  // namespace tolmark
