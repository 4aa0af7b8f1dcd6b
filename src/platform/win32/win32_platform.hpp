#pragma once

#include "platform/platform.hpp"

namespace tolmark {

// The real Windows services.
class Win32Platform final : public Platform {
 public:
  std::unique_ptr<platform_file> open_shared(const char16_t* path) override;
  std::uint32_t get_file_version_info_size(std::uint32_t flags, const char16_t* path,
                                           std::uint32_t* handle) override;
  bool get_file_version_info(std::uint32_t flags, const char16_t* path, std::uint32_t handle,
                             std::uint32_t size, void* block) override;
  bool ver_query_value(const void* block, const char16_t* sub_block, const void** value,
                       std::uint32_t* length) override;
  module_handle load_library(const char16_t* name) override;
  proc_address get_proc_address(module_handle module, const char* name) override;
  void free_library(module_handle module) override;
  hresult shim_get_file_version(proc_address entry, const char16_t* path, char16_t* buffer,
                                std::uint32_t size, std::uint32_t* length) override;
};

}  // namespace tolmark
