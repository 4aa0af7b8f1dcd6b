// The module's boundary with the host and the loader.

#include <windows.h>

#include <algorithm>
#include <string>

#include "platform/win32/win32_platform.hpp"
#include "report/module_state.hpp"
#include "report/report.hpp"

static_assert(sizeof(wchar_t) == sizeof(char16_t), "UTF-16 wchar_t");

namespace {

// The host's record holds the low byte of the file's attribute flags here.
constexpr std::size_t attribute_offset = 88;
constexpr unsigned char directory_or_device = FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_DEVICE;

}  // namespace

namespace tolmark {

Platform& shipped_platform() {
  static Win32Platform platform;
  return platform;
}

std::u16string build_report(const char16_t* path) { return build_report(shipped_platform(), path); }

}  // namespace tolmark

extern "C" {

wchar_t* __cdecl Nubo_GetInfoW(const void* record, const wchar_t* path) {
  const unsigned char attributes = static_cast<const unsigned char*>(record)[attribute_offset];
  if (attributes & directory_or_device) return nullptr;
  // No exception may reach the host: running out of memory outside the
  // report's own handler gives no report.
  try {
    const std::u16string report = tolmark::build_report(reinterpret_cast<const char16_t*>(path));
    if (report.empty()) return nullptr;
    auto* buffer = new wchar_t[report.size() + 1];
    std::copy(report.begin(), report.end(), buffer);
    buffer[report.size()] = L'\0';
    return buffer;
  } catch (...) {
    return nullptr;
  }
}

void __cdecl Nubo_FreeStringW(wchar_t* report) { delete[] report; }

BOOL WINAPI DllMain(HINSTANCE, DWORD reason, LPVOID) {
  tolmark::module_notify(tolmark::shipped_platform(), reason);
  return TRUE;
}

}  // extern "C"
