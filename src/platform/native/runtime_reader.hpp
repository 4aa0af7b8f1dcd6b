#pragma once

#include <cstdint>

#include "platform/native/native_report.hpp"

namespace tolmark {

// The built-in stand-in for the runtime shim's GetFileVersion: the runtime
// version that the file's CLI metadata root names. The length is the
// version's characters with the terminator, left at 0 for a file that is no
// assembly; with a buffer of at least that size the version is copied with
// its terminator and the result is S_OK.
hresult native_get_file_version(native_report& report, char16_t* buffer, std::uint32_t size,
                                std::uint32_t* length);

}  // namespace tolmark
