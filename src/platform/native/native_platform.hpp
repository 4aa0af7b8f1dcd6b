#pragma once

#include "platform/platform.hpp"

namespace tolmark {

// Linux: our own readers in place of the Windows services.
class NativePlatform : public Platform {
 public:
  std::unique_ptr<report_context> open_report(const char16_t* path) override;
  std::unique_ptr<platform_file> open_shared(const char16_t* path) override;
  std::unique_ptr<platform_file> open_for_report(const char16_t* path,
                                                 const refusals& why) override;
  std::unique_ptr<platform_file> open_named_for_report(const char* name,
                                                       const refusals& why) override;
  std::uint32_t get_file_version_info_size(report_context& report, std::uint32_t flags,
                                           std::uint32_t* handle) override;
  bool get_file_version_info(report_context& report, std::uint32_t flags, std::uint32_t handle,
                             std::uint32_t size, void* block) override;
  kept_version_block keep_version_info(report_context& report) override;
  bool ver_query_string(const void* block, std::uint16_t language, std::uint16_t code_page,
                        const char16_t* name, const void** value, std::uint32_t* length) override;
  bool ver_query_value(const void* block, const char16_t* sub_block, const void** value,
                       std::uint32_t* length) override;
  void ver_query_strings(const void* block, const translation_entry* tables,
                         std::size_t table_count, const std::u16string_view* names,
                         std::size_t name_count, string_value* found) override;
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
};

}  // namespace tolmark
