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
  // "version_size", "version_read", "version_query", "crypt_query_object",
  // "signer_info", "find_certificate", "name_to_str".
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

  // The embedded signature: whether each step succeeds, and what it gives.
  struct scripted_signature {
    bool present = false;
    bool size_query_ok = true;
    std::uint32_t record_size = 64;
    bool fill_ok = true;
    bool certificate_found = true;
    bool names_render_nothing = false;
    bool times_convert = true;
    bool clock_renders = true;
    std::u16string subject_text = u"CN=Subject";
    std::u16string issuer_text = u"CN=Issuer";
    std::u16string date_text = u"1/17/2027";
    file_time not_before{13, 0};  // the low word is the hour the conversion gives
    file_time not_after{0, 0};
    std::uint8_t issuer[3] = {1, 2, 3};
    std::uint8_t serial[2] = {4, 5};
    std::uint8_t subject[1] = {6};
    int store_tag = 0, message_tag = 0, certificate_tag = 0;
  } signature;

  std::vector<std::string> log;

  std::unique_ptr<platform_file> open_shared(const char16_t* path) override;
  std::uint32_t get_file_version_info_size(report_context& report, std::uint32_t flags,
                                           std::uint32_t* handle) override;
  bool get_file_version_info(report_context& report, std::uint32_t flags, std::uint32_t handle,
                             std::uint32_t size, void* block) override;
  bool ver_query_value(const void* block, const char16_t* sub_block, const void** value,
                       std::uint32_t* length) override;
  bool crypt_query_object(report_context& report, store_handle* store,
                          message_handle* message) override;
  bool crypt_msg_get_signer_info(message_handle message, std::uint32_t index, void* data,
                                 std::uint32_t* size) override;
  certificate_handle find_subject_certificate(store_handle store, const data_blob& issuer,
                                              const data_blob& serial_number) override;
  certificate_fields certificate_info(certificate_handle certificate) override;
  std::uint32_t cert_name_to_str(const data_blob& name, char16_t* buffer,
                                 std::uint32_t size) override;
  bool file_time_to_system_time(const file_time& time, system_time* calendar) override;
  int get_date_format(const system_time& calendar, char16_t* buffer, int size) override;
  int get_time_format(const system_time& calendar, char16_t* buffer, int size) override;
  void free_certificate_context(certificate_handle certificate) override;
  void close_store(store_handle store) override;
  void close_message(message_handle message) override;
  module_handle load_library(const char16_t* name) override;
  proc_address get_proc_address(module_handle module, const char* name) override;
  void free_library(module_handle module) override;
  hresult shim_get_file_version(report_context& report, proc_address entry, char16_t* buffer,
                                std::uint32_t size, std::uint32_t* length) override;

  std::size_t count(const std::string& prefix) const;

  // Throws std::bad_alloc when `call` is among `throwing`.
  void maybe_throw(const std::string& call) const;

 private:
  void log_release(const char* call) noexcept;
};

std::string narrow(std::u16string_view text);

}  // namespace tolmark::testing
