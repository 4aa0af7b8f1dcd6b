#include "platform/win32/win32_platform.hpp"

#include <windows.h>
// after windows.h, which it builds on
#include <wincrypt.h>

#include <cstddef>
#include <cstdint>

#include <optional>

#include "base/head_page.hpp"
#include "pe/certificate_table.hpp"
#include "pe/clr_metadata.hpp"
#include "pe/version_resource.hpp"
#include "platform/win32/version_walk.hpp"

static_assert(sizeof(wchar_t) == sizeof(char16_t), "UTF-16 wchar_t");
static_assert(sizeof(DWORD) == sizeof(std::uint32_t));
// The portable views match the platform's own records field for field.
static_assert(offsetof(CMSG_SIGNER_INFO, Issuer) == offsetof(tolmark::signer_info, issuer));
static_assert(offsetof(CMSG_SIGNER_INFO, SerialNumber) ==
              offsetof(tolmark::signer_info, serial_number));
static_assert(sizeof(CRYPT_INTEGER_BLOB) == sizeof(tolmark::data_blob));
static_assert(sizeof(FILETIME) == sizeof(tolmark::file_time));
static_assert(sizeof(SYSTEMTIME) == sizeof(tolmark::system_time));

namespace tolmark {
namespace {

const wchar_t* wide(const char16_t* text) { return reinterpret_cast<const wchar_t*>(text); }

class win32_file final : public head_paged_file {
 public:
  explicit win32_file(HANDLE handle) : handle_(handle) {}
  // Asked of the platform once a report, as the readers ask for it several
  // times (the image, the certificate table) and each asking is a call
  // into the system.
  std::uint64_t size() override {
    if (!size_) {
      LARGE_INTEGER size{};
      size_ = GetFileSizeEx(handle_, &size) ? static_cast<std::uint64_t>(size.QuadPart) : 0;
    }
    return *size_;
  }
  ~win32_file() override { CloseHandle(handle_); }
  win32_file(const win32_file&) = delete;
  win32_file& operator=(const win32_file&) = delete;

  // Read at the file pointer, which is moved only when it stands elsewhere
  // (the open leaves it at 0, where the headers are). Under Wine a read that
  // names its offset in an OVERLAPPED asks the server whether a completion is
  // to be posted, a round trip that costs more than the read; a read at the
  // pointer stays in the process.
  std::size_t read_raw(std::uint64_t offset, void* buffer, std::size_t length) override {
    if (offset != position_ || position_ == unknown_position) {
      LARGE_INTEGER to{};
      to.QuadPart = static_cast<LONGLONG>(offset);
      if (offset > static_cast<std::uint64_t>(INT64_MAX) ||
          !SetFilePointerEx(handle_, to, nullptr, FILE_BEGIN)) {
        position_ = unknown_position;
        return 0;
      }
      position_ = offset;
    }
    std::size_t done = 0;
    auto* out = static_cast<char*>(buffer);
    while (done < length) {
      DWORD got = 0;
      if (!ReadFile(handle_, out + done, static_cast<DWORD>(length - done), &got, nullptr)) {
        position_ = unknown_position;
        break;
      }
      if (got == 0) break;
      done += got;
      position_ += got;
    }
    return done;
  }

 private:
  static constexpr std::uint64_t unknown_position = UINT64_MAX;
  HANDLE handle_;
  std::uint64_t position_ = 0;
  std::optional<std::uint64_t> size_;
};

using get_file_version_fn = HRESULT(WINAPI*)(LPCWSTR, LPWSTR, DWORD, DWORD*);

// Under Wine, the runtime shim and the version services follow a file's
// structures without checking that they lie inside it, and fault on one that
// points outside (taking the host down). So there they are asked only about a
// file whose structures our own readers, which read them as the platform
// does, have found inside it; a file they would not find anything in is not
// worth asking about. Windows' own services survive damaged files, and are
// asked directly.
bool under_wine() {
#ifdef TOLMARK_UNGUARDED
  // The test build that asks the services directly everywhere, so that the
  // damaged-file harness can set the tool beside the platform's own answers.
  return false;
#endif
  static const bool wine = [] {
    const HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
    return ntdll && GetProcAddress(ntdll, "wine_get_version") != nullptr;
  }();
  return wine;
}

struct structure_check {
  bool clr_in_file = true;
  bool version_in_file = true;
  bool signature_decodes = true;
  // The byte count the version fill may be given, so that the copy it makes
  // stays inside what the image maps.
  std::optional<version_resource> version;
};

// Everything the runtime shim reads lies in the file: the CLI header, the
// metadata root, its version up to a NUL and the stream headers after it,
// each found in a section that stands in the file before the shim would read
// past the file's end in search of it.
bool clr_readable(const pe_image& image) {
  const auto metadata = read_clr_metadata(image);
  // Windows' shim names no runtime for a root without "BSJB", which Wine's
  // does not check: it is not asked about one.
  return metadata && metadata->in_bounds && metadata->shim_readable && metadata->signed_root;
}

structure_check check_structures(report_context& report) {
  if (!under_wine()) return {};
  platform_file* const file = report.file();
  const image_headers* const headers = report.headers();
  if (!file || !headers) return {false, false, false, std::nullopt};
  // Wine's crypt32 faults on some messages it decodes (a certificate with an
  // empty signature among them), so it is asked only about one that our
  // reader, which decodes as Windows does, finds.
  const bool signature = native_signature::read_embedded_signature(*file, *headers) != nullptr;
  const auto image = pe_image::read(*file, *headers);
  if (!image) return {false, false, signature, std::nullopt};
  structure_check check{clr_readable(*image), false, signature, std::nullopt};
  if (auto resource = read_version_resource(*image, {})) {
    check.version_in_file = true;
    check.version = std::move(resource);
  }
  return check;
}

class win32_report final : public report_context {
 public:
  using report_context::report_context;
  const structure_check& structures() {
    if (!checked_) checked_ = check_structures(*this);
    return *checked_;
  }

 private:
  std::optional<structure_check> checked_;
};

// The version block this thread filled last, and its size: the one the
// queries that follow are about.
struct filled_block {
  const void* data = nullptr;
  std::uint32_t size = 0;
};
thread_local filled_block last_filled;

// Every context this platform's calls see came from its open_report.
win32_report& win32_context(report_context& report) { return static_cast<win32_report&>(report); }

constexpr hresult e_fail = static_cast<hresult>(0x80004005);

}  // namespace

std::unique_ptr<report_context> Win32Platform::open_report(const char16_t* path) {
  return std::make_unique<win32_report>(*this, path);
}

std::unique_ptr<platform_file> Win32Platform::open_shared(const char16_t* path) {
  // Read-only, denying nothing to other processes (the C run-time's deny-none
  // share mode).
  const HANDLE handle = CreateFileW(wide(path), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                    nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return nullptr;
  // Pipes and character devices could block or never end; only disk files
  // are read.
  if (GetFileType(handle) != FILE_TYPE_DISK) {
    CloseHandle(handle);
    return nullptr;
  }
  try {
    return std::make_unique<win32_file>(handle);
  } catch (...) {
    CloseHandle(handle);
    throw;
  }
}

std::uint32_t Win32Platform::get_file_version_info_size(report_context& report, std::uint32_t flags,
                                                        std::uint32_t* handle) {
  if (!win32_context(report).structures().version_in_file) return 0;
  return GetFileVersionInfoSizeExW(flags, wide(report.path()), reinterpret_cast<DWORD*>(handle));
}

bool Win32Platform::get_file_version_info(report_context& report, std::uint32_t flags,
                                          std::uint32_t handle, std::uint32_t size, void* block) {
  const structure_check& check = win32_context(report).structures();
  if (!check.version_in_file) return false;
  const std::uint32_t room = check.version ? check.version->fill_size(size) : size;
  const bool filled = GetFileVersionInfoExW(flags, wide(report.path()), handle, room, block) != 0;
  if (under_wine()) last_filled = filled ? filled_block{block, size} : filled_block{};
  return filled;
}

bool Win32Platform::ver_query_value(const void* block, const char16_t* sub_block,
                                    const void** value, std::uint32_t* length) {
  // Under Wine the query is asked only when its walk stays inside the block
  // this thread filled; a walk that would leave it finds nothing.
  if (under_wine() && !(block && block == last_filled.data &&
                        version_walk{block, last_filled.size}.stays_inside(sub_block))) {
    *value = nullptr;
    *length = 0;
    return false;
  }
  UINT got = 0;
  void* found = nullptr;
  const BOOL ok = VerQueryValueW(block, wide(sub_block), &found, &got);
  *value = found;
  *length = got;
  return ok != 0;
}

namespace {

CRYPT_DATA_BLOB blob(const data_blob& b) { return {b.cb_data, const_cast<BYTE*>(b.pb_data)}; }
data_blob blob(const CRYPT_DATA_BLOB& b) { return {b.cbData, b.pbData}; }
file_time filetime_of(const FILETIME& t) { return {t.dwLowDateTime, t.dwHighDateTime}; }
const SYSTEMTIME* calendar_of(const system_time& c) {
  return reinterpret_cast<const SYSTEMTIME*>(&c);
}

}  // namespace

bool Win32Platform::crypt_query_object(report_context& report, store_handle* store,
                                       message_handle* message) {
  if (!win32_context(report).structures().signature_decodes) {
    *store = nullptr;
    *message = nullptr;
    return false;
  }
  DWORD encoding = 0, content = 0, format = 0;
  HCERTSTORE found_store = nullptr;
  HCRYPTMSG found_message = nullptr;
  const BOOL ok =
      CryptQueryObject(CERT_QUERY_OBJECT_FILE, wide(report.path()),
                       CERT_QUERY_CONTENT_FLAG_PKCS7_SIGNED_EMBED, CERT_QUERY_FORMAT_FLAG_BINARY, 0,
                       &encoding, &content, &format, &found_store, &found_message, nullptr);
  *store = found_store;
  *message = found_message;
  return ok != 0;
}

bool Win32Platform::crypt_msg_get_signer_info(message_handle message, std::uint32_t index,
                                              void* data, std::uint32_t* size) {
  return CryptMsgGetParam(static_cast<HCRYPTMSG>(message), CMSG_SIGNER_INFO_PARAM, index, data,
                          reinterpret_cast<DWORD*>(size)) != 0;
}

certificate_handle Win32Platform::find_subject_certificate(store_handle store,
                                                           const data_blob& issuer,
                                                           const data_blob& serial_number) {
  CERT_INFO search{};
  search.Issuer = blob(issuer);
  search.SerialNumber = blob(serial_number);
  return CertFindCertificateInStore(static_cast<HCERTSTORE>(store),
                                    X509_ASN_ENCODING | PKCS_7_ASN_ENCODING, 0,
                                    CERT_FIND_SUBJECT_CERT, &search, nullptr);
}

certificate_fields Win32Platform::certificate_info(certificate_handle certificate) {
  const CERT_INFO& info = *static_cast<const CERT_CONTEXT*>(certificate)->pCertInfo;
  return {blob(info.Subject), blob(info.Issuer), filetime_of(info.NotBefore),
          filetime_of(info.NotAfter)};
}

std::uint32_t Win32Platform::cert_name_to_str(const data_blob& name, char16_t* buffer,
                                              std::uint32_t size) {
  CERT_NAME_BLOB encoded = blob(name);
  return CertNameToStrW(X509_ASN_ENCODING, &encoded,
                        CERT_X500_NAME_STR | CERT_NAME_STR_REVERSE_FLAG,
                        reinterpret_cast<LPWSTR>(buffer), size);
}

bool Win32Platform::file_time_to_system_time(const file_time& t, system_time* calendar) {
  const FILETIME ft{t.dw_low_date_time, t.dw_high_date_time};
  return FileTimeToSystemTime(&ft, reinterpret_cast<SYSTEMTIME*>(calendar)) != 0;
}

int Win32Platform::get_date_format(const system_time& calendar, char16_t* buffer, int size) {
  return GetDateFormatW(LOCALE_USER_DEFAULT, DATE_SHORTDATE, calendar_of(calendar), nullptr,
                        reinterpret_cast<LPWSTR>(buffer), size);
}

int Win32Platform::get_time_format(const system_time& calendar, char16_t* buffer, int size) {
  return GetTimeFormatW(LOCALE_USER_DEFAULT, TIME_FORCE24HOURFORMAT, calendar_of(calendar), nullptr,
                        reinterpret_cast<LPWSTR>(buffer), size);
}

void Win32Platform::free_certificate_context(certificate_handle certificate) {
  CertFreeCertificateContext(static_cast<const CERT_CONTEXT*>(certificate));
}

void Win32Platform::close_store(store_handle store) {
  CertCloseStore(static_cast<HCERTSTORE>(store), 0);
}

void Win32Platform::close_message(message_handle message) {
  CryptMsgClose(static_cast<HCRYPTMSG>(message));
}

module_handle Win32Platform::load_library(const char16_t* name) { return LoadLibraryW(wide(name)); }

proc_address Win32Platform::get_proc_address(module_handle module, const char* name) {
  return reinterpret_cast<proc_address>(GetProcAddress(static_cast<HMODULE>(module), name));
}

void Win32Platform::free_library(module_handle module) {
  FreeLibrary(static_cast<HMODULE>(module));
}

hresult Win32Platform::shim_get_file_version(report_context& report, proc_address entry,
                                             char16_t* buffer, std::uint32_t size,
                                             std::uint32_t* length) {
  if (!win32_context(report).structures().clr_in_file) return e_fail;
  const auto get_file_version = reinterpret_cast<get_file_version_fn>(entry);
  return get_file_version(wide(report.path()), reinterpret_cast<LPWSTR>(buffer), size,
                          reinterpret_cast<DWORD*>(length));
}

}  // namespace tolmark
