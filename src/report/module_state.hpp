#pragma once

#include <cstdint>

#include "platform/platform.hpp"

namespace tolmark {

// The two values the module keeps between calls: the runtime shim library and
// its GetFileVersion. Written only on process attach and detach, read by every
// report in between.
extern module_handle shim_module;
extern proc_address shim_get_file_version;

inline constexpr std::uint32_t dll_process_detach = 0;
inline constexpr std::uint32_t dll_process_attach = 1;
inline constexpr std::uint32_t dll_thread_attach = 2;
inline constexpr std::uint32_t dll_thread_detach = 3;

// The module's work for a loader notification. Always succeeds: the module
// loads whether or not the shim is present.
void module_notify(Platform& platform, std::uint32_t reason);

}  // namespace tolmark
