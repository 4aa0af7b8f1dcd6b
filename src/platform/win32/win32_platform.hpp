#pragma once

#include "platform/platform.hpp"

namespace tolmark {

// The real Windows services.
class Win32Platform final : public Platform {
 public:
  std::unique_ptr<platform_file> open_shared(const char16_t* path) override;
  module_handle load_library(const char16_t* name) override;
  proc_address get_proc_address(module_handle module, const char* name) override;
  void free_library(module_handle module) override;
  hresult shim_get_file_version(proc_address entry, const char16_t* path, char16_t* buffer,
                                std::uint32_t size, std::uint32_t* length) override;
};

}  // namespace tolmark
