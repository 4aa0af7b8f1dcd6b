#pragma once

#include <string>

#include "platform/platform.hpp"

namespace tolmark {

// The managed runtime version that the shim's GetFileVersion at `entry`
// reports for the report's file, or an empty text (no shim, no assembly, or a
// failed fetch).
std::u16string clr_version_text(Platform& platform, report_context& report, proc_address entry);

}  // namespace tolmark
