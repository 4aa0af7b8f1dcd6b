#include "platform/native/native_platform.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "common/text_codec.hpp"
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

module_handle NativePlatform::load_library(const char16_t*) { return nullptr; }

proc_address NativePlatform::get_proc_address(module_handle, const char*) { return nullptr; }

void NativePlatform::free_library(module_handle) {}

hresult NativePlatform::shim_get_file_version(proc_address, const char16_t*, char16_t*,
                                              std::uint32_t, std::uint32_t*) {
  return -1;
}

Platform& shipped_platform() {
  static NativePlatform platform;
  return platform;
}

void attach() { module_notify(shipped_platform(), dll_process_attach); }

void detach() { module_notify(shipped_platform(), dll_process_detach); }

}  // namespace tolmark
