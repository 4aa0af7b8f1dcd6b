#include "platform/win32/win32_platform.hpp"

#include <windows.h>

#include "common/clr_metadata.hpp"
#include "common/pe_resources.hpp"
#include "plugin/report.hpp"

static_assert(sizeof(wchar_t) == sizeof(char16_t), "UTF-16 wchar_t");
static_assert(sizeof(DWORD) == sizeof(std::uint32_t));

namespace tolmark {
namespace {

const wchar_t* wide(const char16_t* text) { return reinterpret_cast<const wchar_t*>(text); }

class win32_file final : public platform_file {
 public:
  explicit win32_file(HANDLE handle) : handle_(handle) {}
  ~win32_file() override { CloseHandle(handle_); }
  win32_file(const win32_file&) = delete;
  win32_file& operator=(const win32_file&) = delete;

  std::size_t read_at(std::uint64_t offset, void* buffer, std::size_t length) override {
    std::size_t done = 0;
    auto* out = static_cast<char*>(buffer);
    while (done < length) {
      const std::uint64_t at = offset + done;
      OVERLAPPED where{};
      where.Offset = static_cast<DWORD>(at);
      where.OffsetHigh = static_cast<DWORD>(at >> 32);
      DWORD got = 0;
      if (!ReadFile(handle_, out + done, static_cast<DWORD>(length - done), &got, &where) ||
          got == 0)
        break;
      done += got;
    }
    return done;
  }

 private:
  HANDLE handle_;
};

using get_file_version_fn = HRESULT(WINAPI*)(LPCWSTR, LPWSTR, DWORD, DWORD*);
constexpr hresult e_fail = static_cast<hresult>(0x80004005);

}  // namespace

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

std::uint32_t Win32Platform::get_file_version_info_size(std::uint32_t flags, const char16_t* path,
                                                        std::uint32_t* handle) {
  // The version services copy the resource by the size its data entry
  // claims, and fault on one that runs past the file. Such a file has no
  // version information that could be read.
  {
    const auto file = open_shared(path);
    if (!file) return 0;
    const auto image = pe_image::read(*file);
    const auto data = image ? find_version_resource(*image) : std::nullopt;
    if (data && !image->contains(data->rva, data->size)) return 0;
  }
  return GetFileVersionInfoSizeExW(flags, wide(path), reinterpret_cast<DWORD*>(handle));
}

bool Win32Platform::get_file_version_info(std::uint32_t flags, const char16_t* path,
                                          std::uint32_t handle, std::uint32_t size, void* block) {
  return GetFileVersionInfoExW(flags, wide(path), handle, size, block) != 0;
}

bool Win32Platform::ver_query_value(const void* block, const char16_t* sub_block,
                                    const void** value, std::uint32_t* length) {
  UINT got = 0;
  void* found = nullptr;
  const BOOL ok = VerQueryValueW(block, wide(sub_block), &found, &got);
  *value = found;
  *length = got;
  return ok != 0;
}

module_handle Win32Platform::load_library(const char16_t* name) { return LoadLibraryW(wide(name)); }

proc_address Win32Platform::get_proc_address(module_handle module, const char* name) {
  return reinterpret_cast<proc_address>(GetProcAddress(static_cast<HMODULE>(module), name));
}

void Win32Platform::free_library(module_handle module) {
  FreeLibrary(static_cast<HMODULE>(module));
}

hresult Win32Platform::shim_get_file_version(proc_address entry, const char16_t* path,
                                             char16_t* buffer, std::uint32_t size,
                                             std::uint32_t* length) {
  // The shim follows the CLI header and the metadata root without checking
  // that they lie inside the file, and faults on one whose directory or
  // version length points outside it. Such a file names no runtime, so the
  // shim is not asked about it.
  {
    const auto file = open_shared(path);
    if (!file) return e_fail;
    const auto metadata = read_clr_metadata(*file);
    if (metadata && !metadata->in_bounds) return e_fail;
  }
  const auto get_file_version = reinterpret_cast<get_file_version_fn>(entry);
  return get_file_version(wide(path), reinterpret_cast<LPWSTR>(buffer), size,
                          reinterpret_cast<DWORD*>(length));
}

Platform& shipped_platform() {
  static Win32Platform platform;
  return platform;
}

}  // namespace tolmark
