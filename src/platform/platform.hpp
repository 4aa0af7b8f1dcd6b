#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

namespace tolmark {

// A file opened for reading with deny-none sharing: other processes may go on
// reading and writing it while it is open.
class platform_file {
 public:
  virtual ~platform_file() = default;
  // Reads up to `length` bytes at the absolute `offset`; returns how many
  // were read (0 at or past the end, and on any error).
  virtual std::size_t read_at(std::uint64_t offset, void* buffer, std::size_t length) = 0;
};

// Opaque handles of the platform's loader.
using module_handle = void*;
using proc_address = void*;

// Result codes in the Windows convention: 0 is S_OK.
using hresult = std::int32_t;
inline constexpr hresult s_ok = 0;

// Everything the report producers ask of the operating system. Each call
// keeps the shape of the Windows service it stands for, so that the rules on
// sizes, terminators and fallbacks live in the producers and hold for every
// platform alike.
class Platform {
 public:
  virtual ~Platform() = default;

  // The file at the NUL-terminated UTF-16 path, or null when it cannot be
  // opened (missing, access denied, locked, not a regular file).
  virtual std::unique_ptr<platform_file> open_shared(const char16_t* path) = 0;

  // GetFileVersionInfoSizeExW: the byte count of the file's version
  // information, 0 when it has none or it cannot be read.
  virtual std::uint32_t get_file_version_info_size(std::uint32_t flags, const char16_t* path,
                                                   std::uint32_t* handle) = 0;
  // GetFileVersionInfoExW: fills `block` with `size` bytes; false on failure.
  virtual bool get_file_version_info(std::uint32_t flags, const char16_t* path,
                                     std::uint32_t handle, std::uint32_t size, void* block) = 0;
  // VerQueryValueW: the value at `sub_block` inside `block`, its length in
  // bytes (binary values) or characters (text); false when it does not exist.
  virtual bool ver_query_value(const void* block, const char16_t* sub_block, const void** value,
                               std::uint32_t* length) = 0;

  // LoadLibraryW, GetProcAddress, FreeLibrary.
  virtual module_handle load_library(const char16_t* name) = 0;
  virtual proc_address get_proc_address(module_handle module, const char* name) = 0;
  virtual void free_library(module_handle module) = 0;

  // A call of the runtime shim's GetFileVersion found at `entry`:
  // (path, buffer, buffer size in characters, address of the length).
  virtual hresult shim_get_file_version(proc_address entry, const char16_t* path, char16_t* buffer,
                                        std::uint32_t size, std::uint32_t* length) = 0;
};

}  // namespace tolmark
