#pragma once

#include <cstddef>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "platform/platform.hpp"

namespace tolmark::testing {

// A platform scripted by each test. Every call is logged as one line, so a
// test can check the order or count of calls where that is the behaviour.
class FakePlatform final : public Platform {
 public:
  // Files by path; a path that is not here does not open.
  std::map<std::u16string, std::vector<std::byte>> files;
  // Names of calls that throw std::bad_alloc instead of answering:
  // "open", "read", "load_library", "get_proc_address", "get_file_version",
  // "version_size", "version_read", "version_query".
  std::vector<std::string> throwing;

  // What load_library and get_proc_address answer.
  module_handle library = nullptr;
  proc_address entry = nullptr;

  // One scripted GetFileVersion answer: the result, the length it leaves and
  // the characters it writes into the buffer (as far as the buffer holds).
  struct version_answer {
    hresult result;
    std::uint32_t length;
    std::u16string written;
  };
  std::vector<version_answer> version_answers;  // consumed front first

  // Version information: the block that the size query and the read give,
  // and the values that queries find in it, by sub-block path: the offset of
  // the value inside the block and the length to report.
  std::vector<std::byte> version_block;
  bool version_read_fails = false;
  struct found_value {
    std::size_t offset;
    std::uint32_t length;
  };
  std::map<std::u16string, found_value> version_values;

  std::vector<std::string> log;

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

  std::size_t count(const std::string& prefix) const;

 private:
  void maybe_throw(const std::string& call) const;
};

std::string narrow(std::u16string_view text);

}  // namespace tolmark::testing
