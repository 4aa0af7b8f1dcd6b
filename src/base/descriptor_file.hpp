#pragma once

// A POSIX file read by offset. Only the Linux build includes this.

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

#include "base/file.hpp"

namespace tolmark {

// `length` bytes at `offset`, as many as the file has: read again after a
// short read or an interruption, until the end or an error.
inline std::size_t pread_fully(int fd, std::uint64_t offset, void* buffer, std::size_t length) {
  std::size_t done = 0;
  auto* out = static_cast<char*>(buffer);
  while (done < length) {
    const ssize_t got = ::pread(fd, out + done, length - done, static_cast<off_t>(offset + done));
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    done += static_cast<std::size_t>(got);
  }
  return done;
}

// An open descriptor as a file; owns it. Its kind and size are those at
// opening (a size only for a regular file).
class descriptor_file final : public platform_file {
 public:
  explicit descriptor_file(int fd) : fd_(fd) {
    struct stat st {};
    if (::fstat(fd, &st) != 0) return;
    kind_ = st.st_mode & S_IFMT;
    if (S_ISREG(st.st_mode)) size_ = static_cast<std::uint64_t>(st.st_size);
  }
  ~descriptor_file() override { ::close(fd_); }
  descriptor_file(const descriptor_file&) = delete;
  descriptor_file& operator=(const descriptor_file&) = delete;

  mode_t kind() const { return kind_; }
  std::size_t read_at(std::uint64_t offset, void* buffer, std::size_t length) override {
    return pread_fully(fd_, offset, buffer, length);
  }
  std::uint64_t size() override { return size_; }

 private:
  int fd_;
  mode_t kind_ = 0;
  std::uint64_t size_ = 0;
};

}  // namespace tolmark
