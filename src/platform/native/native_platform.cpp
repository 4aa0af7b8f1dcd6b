#include "platform/native/native_platform.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string>

#include "common/byte_reader.hpp"
#include "common/text_codec.hpp"
#include "platform/native/runtime_reader.hpp"
#include "platform/native/version_resource.hpp"
#include "plugin/module_state.hpp"
#include "plugin/report.hpp"
#include "tolmark/tolmark.hpp"

namespace tolmark {
namespace {

class native_file final : public platform_file {
 public:
  explicit native_file(int fd) : fd_(fd) {}
  ~native_file() override { ::close(fd_); }
  native_file(const native_file&) = delete;
  native_file& operator=(const native_file&) = delete;

  std::size_t read_at(std::uint64_t offset, void* buffer, std::size_t length) override {
    if (offset > static_cast<std::uint64_t>(INT64_MAX)) return 0;
    std::size_t done = 0;
    auto* out = static_cast<char*>(buffer);
    while (done < length) {
      const ssize_t got =
          ::pread(fd_, out + done, length - done, static_cast<off_t>(offset + done));
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) break;
      done += static_cast<std::size_t>(got);
    }
    return done;
  }

 private:
  int fd_;
};

}  // namespace

std::unique_ptr<platform_file> NativePlatform::open_shared(const char16_t* path) {
  const std::string name = bytes_from_utf16(path);
  // Non-blocking, so that a FIFO or a device never stalls the open; only
  // regular files are read, as the Windows host turns away the rest.
  const int fd = ::open(name.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return nullptr;
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return nullptr;
  }
  try {
    return std::make_unique<native_file>(fd);
  } catch (...) {
    ::close(fd);
    throw;
  }
}

// The block this platform hands out: the tree's byte count (u32) and four
// reserved bytes, so that a query knows where the tree ends without being
// told; then the VS_VERSIONINFO tree, followed as on Windows by the "FE2X"
// signature of the room kept for converted text.
namespace {
constexpr std::uint32_t block_header_size = 8;
constexpr std::string_view block_trailer = "FE2X";

std::optional<std::vector<std::byte>> version_resource_of(Platform& platform,
                                                          const char16_t* path) {
  const auto file = platform.open_shared(path);
  if (!file) return std::nullopt;
  return read_version_resource(*file);
}
}  // namespace

std::uint32_t NativePlatform::get_file_version_info_size(std::uint32_t, const char16_t* path,
                                                         std::uint32_t* handle) {
  *handle = 0;
  const auto tree = version_resource_of(*this, path);
  if (!tree) return 0;
  return block_header_size + static_cast<std::uint32_t>(tree->size() + block_trailer.size());
}

bool NativePlatform::get_file_version_info(std::uint32_t, const char16_t* path, std::uint32_t,
                                           std::uint32_t size, void* block) {
  const auto tree = version_resource_of(*this, path);
  if (!tree || size < block_header_size) return false;
  const auto kept =
      static_cast<std::uint32_t>(std::min<std::size_t>(tree->size(), size - block_header_size));
  auto* out = static_cast<std::byte*>(block);
  std::fill(out, out + size, std::byte{0});
  for (int i = 0; i < 4; ++i) out[i] = static_cast<std::byte>(kept >> (8 * i));
  std::copy_n(tree->begin(), kept, out + block_header_size);
  for (std::size_t i = 0; i < block_trailer.size() && block_header_size + kept + i < size; ++i)
    out[block_header_size + kept + i] = static_cast<std::byte>(block_trailer[i]);
  return true;
}

bool NativePlatform::ver_query_value(const void* block, const char16_t* sub_block,
                                     const void** value, std::uint32_t* length) {
  const auto* bytes = static_cast<const std::byte*>(block);
  const std::uint32_t tree_size = *byte_reader{bytes, 4}.u32_at(0);
  return query_version_tree({bytes + block_header_size, tree_size}, sub_block, value, length);
}

namespace {

// The built-in runtime reader stands in for the shim library; its handle is
// the address of this tag.
const char builtin_shim = 0;

bool names_shim(const char16_t* name) {
  constexpr std::u16string_view shim = u"mscoree.dll";
  const std::u16string_view given{name};
  return given.size() == shim.size() &&
         std::equal(given.begin(), given.end(), shim.begin(), [](char16_t a, char16_t b) {
           return (a >= u'A' && a <= u'Z' ? a + 32 : a) == b;
         });
}

}  // namespace

module_handle NativePlatform::load_library(const char16_t* name) {
  return names_shim(name) ? const_cast<char*>(&builtin_shim) : nullptr;
}

proc_address NativePlatform::get_proc_address(module_handle module, const char* name) {
  if (module != &builtin_shim || std::string_view{name} != "GetFileVersion") return nullptr;
  return reinterpret_cast<proc_address>(&native_get_file_version);
}

void NativePlatform::free_library(module_handle) {}

hresult NativePlatform::shim_get_file_version(proc_address entry, const char16_t* path,
                                              char16_t* buffer, std::uint32_t size,
                                              std::uint32_t* length) {
  if (entry != reinterpret_cast<proc_address>(&native_get_file_version)) return -1;
  return native_get_file_version(*this, path, buffer, size, length);
}

Platform& shipped_platform() {
  static NativePlatform platform;
  return platform;
}

void attach() { module_notify(shipped_platform(), dll_process_attach); }

void detach() { module_notify(shipped_platform(), dll_process_detach); }

}  // namespace tolmark
