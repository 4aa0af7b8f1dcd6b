// barecalls: the platform calls that a report makes, in the same order, with
// none of the plugin's own work: the baseline for the DLL under Wine.
//   barecalls [--repeat N] [--plan] LIST
// LIST has a UTF-8 path a line; N passes are made over the files (1 unless
// given), and the seconds taken printed. Every service is asked about every
// file, as the plugin asks them on Windows; with --plan each line is
// SERVICES<TAB>PATH, SERVICES the ones to ask about that file (r: the runtime
// shim, v: the version services, s: the signature services), as the plugin
// asks under Wine only the services that its own reading of the file finds
// something for.

#include <windows.h>
// after windows.h, which it builds on
#include <wincrypt.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

namespace {

using get_file_version_fn = HRESULT(WINAPI*)(LPCWSTR, LPWSTR, DWORD, DWORD*);

std::wstring widen(const std::string& s) {
  std::wstring w(s.size() + 1, L'\0');
  w.resize(MultiByteToWideChar(CP_UTF8, 0, s.c_str(), -1, w.data(), static_cast<int>(w.size())));
  if (!w.empty()) w.pop_back();
  return w;
}

// The header reads, and the least test of them that decides whether the
// other producers run: the first page holds both headers of nearly every
// file, so one read serves, and a second only when e_lfanew points past it.
// Only disk files are read, as the plugin turns away pipes and devices. The
// reads are the plugin's: at the file pointer, which the open leaves at 0.
bool header(const wchar_t* path) {
  const HANDLE h = CreateFileW(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                               OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  unsigned char head[4096] = {};
  DWORD got = 0;
  bool ok = GetFileType(h) == FILE_TYPE_DISK && ReadFile(h, head, sizeof head, &got, nullptr) &&
            got >= 64 && head[0] == 'M' && head[1] == 'Z';
  LONG e_lfanew = 0;
  std::memcpy(&e_lfanew, head + 60, 4);
  ok = ok && e_lfanew >= 0;
  const unsigned char* nt = head + (ok && e_lfanew <= 4096 - 24 ? e_lfanew : 0);
  unsigned char far_nt[24] = {};
  if (ok && e_lfanew > 4096 - 24) {
    LARGE_INTEGER at{};
    at.QuadPart = e_lfanew;
    ok = SetFilePointerEx(h, at, nullptr, FILE_BEGIN) && ReadFile(h, far_nt, 24, &got, nullptr) &&
         got == 24;
    nt = far_nt;
  } else if (ok) {
    ok = got >= static_cast<DWORD>(e_lfanew) + 24;
  }
  CloseHandle(h);
  WORD machine = 0;
  std::memcpy(&machine, nt + 4, 2);
  return ok && nt[2] == 0 && nt[3] == 0 &&
         (machine == 0x14C || machine == 0x200 || machine == 0x8664);
}

void runtime(get_file_version_fn get_file_version, const wchar_t* path) {
  if (!get_file_version) return;
  DWORD length = 0;
  get_file_version(path, nullptr, 0, &length);
  if (!length) return;
  std::vector<wchar_t> buffer(length);
  get_file_version(path, buffer.data(), length, &length);
}

void version(const wchar_t* path) {
  DWORD handle = 0;
  const DWORD size = GetFileVersionInfoSizeExW(FILE_VER_GET_NEUTRAL, path, &handle);
  if (!size) return;
  std::vector<unsigned char> block(size);
  if (!GetFileVersionInfoExW(FILE_VER_GET_NEUTRAL, path, handle, size, block.data())) return;
  void* value = nullptr;
  UINT length = 0;
  if (VerQueryValueW(block.data(), L"\\VarFileInfo\\Translation", &value, &length)) {
    const auto* entries = static_cast<const WORD*>(value);
    const UINT count = length / 4;
    static const wchar_t* names[] = {L"ProductName",      L"CompanyName",    L"FileVersion",
                                     L"ProductVersion",   L"LegalCopyright", L"LegalTrademarks",
                                     L"OriginalFilename", L"Comments",       L"InternalName",
                                     L"FileDescription"};
    for (const wchar_t* name : names) {
      wchar_t sub[256];
      const auto query = [&](WORD language, WORD code_page) {
        swprintf(sub, 256, L"\\StringFileInfo\\%04x%04x\\%ls", language, code_page, name);
        return VerQueryValueW(block.data(), sub, &value, &length) != 0;
      };
      if (count && query(entries[0], entries[1])) continue;
      if (query(0x0409, 0x04E4) || query(0x0409, 0x04B0)) continue;
      for (UINT i = 1; i < count && !query(entries[2 * i], entries[2 * i + 1]); ++i) {
      }
    }
  }
  VerQueryValueW(block.data(), L"\\", &value, &length);
}

void signature(const wchar_t* path) {
  DWORD encoding = 0, content = 0, format = 0;
  HCERTSTORE store = nullptr;
  HCRYPTMSG message = nullptr;
  if (!CryptQueryObject(CERT_QUERY_OBJECT_FILE, path, CERT_QUERY_CONTENT_FLAG_PKCS7_SIGNED_EMBED,
                        CERT_QUERY_FORMAT_FLAG_BINARY, 0, &encoding, &content, &format, &store,
                        &message, nullptr))
    return;
  DWORD size = 0;
  if (CryptMsgGetParam(message, CMSG_SIGNER_INFO_PARAM, 0, nullptr, &size)) {
    std::vector<unsigned char> record(size);
    if (CryptMsgGetParam(message, CMSG_SIGNER_INFO_PARAM, 0, record.data(), &size)) {
      const auto* signer = reinterpret_cast<const CMSG_SIGNER_INFO*>(record.data());
      CERT_INFO search{};
      search.Issuer = signer->Issuer;
      search.SerialNumber = signer->SerialNumber;
      if (const CERT_CONTEXT* cert =
              CertFindCertificateInStore(store, X509_ASN_ENCODING | PKCS_7_ASN_ENCODING, 0,
                                         CERT_FIND_SUBJECT_CERT, &search, nullptr)) {
        for (CERT_NAME_BLOB* name : {&cert->pCertInfo->Subject, &cert->pCertInfo->Issuer}) {
          const DWORD flags = CERT_X500_NAME_STR | CERT_NAME_STR_REVERSE_FLAG;
          const DWORD count = CertNameToStrW(X509_ASN_ENCODING, name, flags, nullptr, 0);
          std::vector<wchar_t> text(count ? count : 1);
          CertNameToStrW(X509_ASN_ENCODING, name, flags, text.data(), count);
        }
        for (const FILETIME* t : {&cert->pCertInfo->NotBefore, &cert->pCertInfo->NotAfter}) {
          SYSTEMTIME st;
          FileTimeToSystemTime(t, &st);
          wchar_t text[128];
          GetDateFormatW(LOCALE_USER_DEFAULT, DATE_SHORTDATE, &st, nullptr, nullptr, 0);
          GetDateFormatW(LOCALE_USER_DEFAULT, DATE_SHORTDATE, &st, nullptr, text, 128);
          GetTimeFormatW(LOCALE_USER_DEFAULT, TIME_FORCE24HOURFORMAT, &st, nullptr, nullptr, 0);
          GetTimeFormatW(LOCALE_USER_DEFAULT, TIME_FORCE24HOURFORMAT, &st, nullptr, text, 128);
        }
        CertFreeCertificateContext(cert);
      }
    }
  }
  CertCloseStore(store, 0);
  CryptMsgClose(message);
}

}  // namespace

int main(int argc, char** argv) {
  std::size_t passes = 1;
  bool plan = false;
  int at = 1;
  for (; at < argc - 1; ++at) {
    if (std::strcmp(argv[at], "--repeat") == 0 && at + 2 < argc)
      passes = std::strtoul(argv[++at], nullptr, 10);
    else if (std::strcmp(argv[at], "--plan") == 0)
      plan = true;
    else
      return 2;
  }
  if (at != argc - 1 || passes == 0) return 2;
  std::ifstream list(argv[at]);
  if (!list) return 2;
  struct file {
    std::wstring path;
    bool runtime = true, version = true, signature = true;
  };
  std::vector<file> files;
  for (std::string line; std::getline(list, line);) {
    if (line.empty()) continue;
    file f;
    if (plan) {
      const std::size_t tab = line.find('\t');
      if (tab == std::string::npos) return 2;
      const std::string services = line.substr(0, tab);
      f.runtime = services.find('r') != std::string::npos;
      f.version = services.find('v') != std::string::npos;
      f.signature = services.find('s') != std::string::npos;
      line.erase(0, tab + 1);
    }
    f.path = widen(line);
    files.push_back(std::move(f));
  }
  const HMODULE shim = LoadLibraryW(L"mscoree.dll");
  const auto get_file_version =
      shim ? reinterpret_cast<get_file_version_fn>(
                 reinterpret_cast<void*>(GetProcAddress(shim, "GetFileVersion")))
           : nullptr;
  const auto start = std::chrono::steady_clock::now();
  std::size_t reported = 0;
  for (std::size_t pass = 0; pass < passes; ++pass)
    for (const file& f : files) {
      const wchar_t* path = f.path.c_str();
      GetFileAttributesW(path);  // the host's own look at the file
      if (!header(path)) continue;
      ++reported;
      if (f.runtime) runtime(get_file_version, path);
      if (f.version) version(path);
      if (f.signature) signature(path);
    }
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::printf("%zu files, %zu with a header, %.3f s\n", files.size() * passes, reported, seconds);
  if (shim) FreeLibrary(shim);
  return 0;
}
