#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/file.hpp"
#include "base/file_time.hpp"
#include "pe/pe_image.hpp"
#include "pe/refusals.hpp"

namespace tolmark {

// Opaque handles of the platform's loader.
using module_handle = void*;
using proc_address = void*;

// Cryptography handles: a certificate store, a decoded message and a
// certificate found in a store.
using store_handle = void*;
using message_handle = void*;
using certificate_handle = const void*;

// One entry of \VarFileInfo\Translation: the language and code page of a
// string table.
struct translation_entry {
  std::uint16_t language;
  std::uint16_t code_page;
};

// A value a string query found: its location and its length in characters.
struct string_value {
  bool found = false;
  const void* value = nullptr;
  std::uint32_t length = 0;
};

// A counted run of bytes (CRYPT_DATA_BLOB and its kin).
struct data_blob {
  std::uint32_t cb_data;
  const std::uint8_t* pb_data;
};

// The head of CMSG_SIGNER_INFO, the record that the signer query fills: the
// signer's version, issuer name and serial number, laid out as the platform
// lays them out. The bytes the blobs point to follow inside the same record.
struct signer_info {
  std::uint32_t dw_version;
  data_blob issuer;
  data_blob serial_number;
};

// What the signature reader uses of a certificate (CERT_INFO's fields).
struct certificate_fields {
  data_blob subject;
  data_blob issuer;
  file_time not_before;
  file_time not_after;
};

// Result codes in the Windows convention: 0 is S_OK.
using hresult = std::int32_t;
inline constexpr hresult s_ok = 0;

class Platform;

// The values the producers wrote into one report, as they read them: the
// texts of the report are made from these, and a program that wants numbers
// takes them from here instead of reading the texts back.
struct report_values {
  std::optional<std::uint32_t> signature;  // "PE\0\0", "NE", "LE"
  std::optional<std::uint16_t> machine;
  std::optional<std::uint16_t> characteristics;
  // VS_FIXEDFILEINFO's dwFileVersionMS:LS and dwProductVersionMS:LS.
  std::optional<std::uint64_t> file_version;
  std::optional<std::uint64_t> product_version;
  // The signer certificate's validity.
  std::optional<file_time> not_before;
  std::optional<file_time> not_after;
};

// What the calls of one report share: the file the report is about, opened
// once, and whatever a platform reads of it once for all of them. The driver
// opens one through Platform::open_report before the first producer runs; it
// closes the file when the report ends. A platform's calls take the context
// it made itself.
class report_context {
 public:
  report_context(Platform& platform, const char16_t* path) : platform_(platform), path_(path) {}
  virtual ~report_context() = default;
  report_context(const report_context&) = delete;
  report_context& operator=(const report_context&) = delete;

  // The NUL-terminated UTF-16 path, as the host gave it.
  const char16_t* path() const { return path_; }
  // The file, opened on first use and kept until the report ends; null when
  // it cannot be opened. Only the first call opens.
  // Why it could not be opened is given to the reasons.
  platform_file* file();
  // The file's DOS and NT headers, read on first use for every reader of
  // this report; null when the file cannot be opened.
  const image_headers* headers();

  // Where the readers say why they found nothing (which check, at which
  // place); null when nobody asked.
  refusals why() const { return sink_ ? refusals{sink_} : refusals{reasons_}; }
  void keep_reasons(std::vector<refusal>* list) { reasons_ = list; }
  void keep_reasons(reason_sink* sink) { sink_ = sink; }

  // The file's name as the system spells it, when the caller had it so (a
  // byte string on Linux): the platform opens that and converts nothing.
  // Null when there is only the UTF-16 path. Not owned: it outlives the
  // report.
  const char* native_name() const { return native_name_; }
  void name_natively(const char* name) { native_name_ = name; }

  // Closes the file when the report is done with it, before the context
  // goes: nothing reads it after, the values the readers kept included.
  void close_file() { file_.reset(); }

  // Reads `file` in place of the file at the path (bytes in memory).
  void use_file(std::unique_ptr<platform_file> file) {
    file_ = std::move(file);
    opened_ = true;
  }

  // What the producers of this report have written, as values.
  report_values& values() { return values_; }

 private:
  Platform& platform_;
  const char16_t* path_;
  std::vector<refusal>* reasons_ = nullptr;
  reason_sink* sink_ = nullptr;
  const char* native_name_ = nullptr;
  bool opened_ = false;
  std::unique_ptr<platform_file> file_;
  std::optional<image_headers> headers_;
  report_values values_;
};

// Everything the report producers ask of the operating system. Each call
// keeps the shape of the Windows service it stands for, so that the rules on
// sizes, terminators and fallbacks live in the producers and hold for every
// platform alike.
class Platform {
 public:
  virtual ~Platform() = default;

  // The context of one report on the file at `path`; a platform that keeps
  // state within a report returns a context of its own kind.
  virtual std::unique_ptr<report_context> open_report(const char16_t* path);

  // The file at the NUL-terminated UTF-16 path, or null when it cannot be
  // opened (missing, access denied, locked, not a regular file).
  virtual std::unique_ptr<platform_file> open_shared(const char16_t* path) = 0;
  // The same for a report, saying why when the file cannot be opened; by
  // default in words alone.
  virtual std::unique_ptr<platform_file> open_for_report(const char16_t* path, const refusals& why);
  // The same for a report on a file named by its native bytes
  // (report_context::native_name); by default through the UTF-16 path.
  virtual std::unique_ptr<platform_file> open_named_for_report(const char* name,
                                                               const refusals& why);

  // GetFileVersionInfoSizeExW for the report's file: the byte count of its version
  // information, 0 when it has none or it cannot be read.
  virtual std::uint32_t get_file_version_info_size(report_context& report, std::uint32_t flags,
                                                   std::uint32_t* handle) = 0;
  // GetFileVersionInfoExW: fills `block` with `size` bytes; false on failure.
  virtual bool get_file_version_info(report_context& report, std::uint32_t flags,
                                     std::uint32_t handle, std::uint32_t size, void* block) = 0;
  // The report's version information as the size query and the fill give
  // it, in a block the platform keeps for the calling thread until its next
  // such call, so that a producer need neither allocate nor clear one; size 0
  // when the file has none. `offered` is false when the platform keeps none:
  // the producer then asks for the size and the fill itself.
  struct kept_version_block {
    bool offered;
    const std::byte* data;
    std::uint32_t size;
  };
  virtual kept_version_block keep_version_info(report_context&) { return {false, nullptr, 0}; }
  // VerQueryValueW: the value at `sub_block` inside `block`, its length in
  // bytes (binary values) or characters (text); false when it does not exist.
  virtual bool ver_query_value(const void* block, const char16_t* sub_block, const void** value,
                               std::uint32_t* length) = 0;

  // VerQueryValueW of "\\StringFileInfo\\llllcccc\\name", the language and
  // the code page in four lowercase hex digits each; by default that very
  // query. A platform may answer it without spelling the path.
  virtual bool ver_query_string(const void* block, std::uint16_t language, std::uint16_t code_page,
                                const char16_t* name, const void** value, std::uint32_t* length) {
    static constexpr char16_t prefix[] = u"\\StringFileInfo\\";
    static constexpr char hex[] = "0123456789abcdef";
    char16_t path[256];
    std::size_t n = 0;
    for (const char16_t* p = prefix; *p; ++p) path[n++] = *p;
    for (const std::uint16_t word : {language, code_page})
      for (int shift = 12; shift >= 0; shift -= 4)
        path[n++] = static_cast<char16_t>(hex[word >> shift & 0xF]);
    path[n++] = u'\\';
    for (const char16_t* p = name; *p && n + 1 < sizeof path / sizeof *path; ++p) path[n++] = *p;
    path[n] = u'\0';
    return ver_query_value(block, path, value, length);
  }

  // For each of `names` (each followed by a NUL), the value under the first
  // of `tables` that holds it: by default ver_query_string of each name under each table in turn,
  // name after name. A platform may walk each table once for all the names
  // instead: the queries have no effect, so the answers are the same.
  virtual void ver_query_strings(const void* block, const translation_entry* tables,
                                 std::size_t table_count, const std::u16string_view* names,
                                 std::size_t name_count, string_value* found) {
    for (std::size_t n = 0; n < name_count; ++n) {
      found[n] = {};
      for (std::size_t t = 0; t < table_count && !found[n].found; ++t)
        found[n].found = ver_query_string(block, tables[t].language, tables[t].code_page,
                                          names[n].data(), &found[n].value, &found[n].length);
    }
  }

  // CryptQueryObject for the PKCS #7 signed message embedded in the file, in
  // binary form: true with an open store of the message's certificates and
  // the open message.
  virtual bool crypt_query_object(report_context& report, store_handle* store,
                                  message_handle* message) = 0;
  // CryptMsgGetParam(CMSG_SIGNER_INFO_PARAM) for signer `index`: with a null
  // `data`, the size the record needs; then the record itself.
  virtual bool crypt_msg_get_signer_info(message_handle message, std::uint32_t index, void* data,
                                         std::uint32_t* size) = 0;
  // CertFindCertificateInStore(CERT_FIND_SUBJECT_CERT): the first certificate
  // of the store with this issuer and serial number, or null.
  virtual certificate_handle find_subject_certificate(store_handle store, const data_blob& issuer,
                                                      const data_blob& serial_number) = 0;
  virtual certificate_fields certificate_info(certificate_handle certificate) = 0;
  // CertNameToStrW(X509_ASN_ENCODING, CERT_X500_NAME_STR |
  // CERT_NAME_STR_REVERSE_FLAG): the characters needed with the NUL, or the
  // characters written with the NUL.
  virtual std::uint32_t cert_name_to_str(const data_blob& name, char16_t* buffer,
                                         std::uint32_t size) = 0;
  // FileTimeToSystemTime.
  virtual bool file_time_to_system_time(const file_time& time, system_time* calendar) = 0;
  // GetDateFormatW(LOCALE_USER_DEFAULT, DATE_SHORTDATE) and
  // GetTimeFormatW(LOCALE_USER_DEFAULT, TIME_FORCE24HOURFORMAT), without a
  // picture: the characters needed or written, NUL included; 0 on failure.
  virtual int get_date_format(const system_time& calendar, char16_t* buffer, int size) = 0;
  virtual int get_time_format(const system_time& calendar, char16_t* buffer, int size) = 0;
  virtual void free_certificate_context(certificate_handle certificate) = 0;
  virtual void close_store(store_handle store) = 0;
  virtual void close_message(message_handle message) = 0;

  // LoadLibraryW, GetProcAddress, FreeLibrary.
  virtual module_handle load_library(const char16_t* name) = 0;
  virtual proc_address get_proc_address(module_handle module, const char* name) = 0;
  virtual void free_library(module_handle module) = 0;

  // A call of the runtime shim's GetFileVersion found at `entry` for the
  // report's file: (path, buffer, buffer size in characters, address of the
  // length).
  virtual hresult shim_get_file_version(report_context& report, proc_address entry,
                                        char16_t* buffer, std::uint32_t size,
                                        std::uint32_t* length) = 0;
};

}  // namespace tolmark
