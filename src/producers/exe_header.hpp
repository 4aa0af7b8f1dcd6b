#pragma once

#include <string>

#include "common/report_stream.hpp"
#include "platform/platform.hpp"

namespace tolmark {

// The complete "[EXEHeader]" block of the report's file, or an empty text
// when the file is not a PE, NE or LE image for I386, IA64 or AMD64.
std::u16string exe_header_block(report_context& report);
// The same block written at the end of `out`; false, and `out` as it was,
// when there is none.
bool write_exe_header_block(report_stream& out, report_context& report);

}  // namespace tolmark
