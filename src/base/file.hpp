#pragma once

#include <cstddef>
#include <cstdint>

namespace tolmark {

// A file opened for reading with deny-none sharing: other processes may go on
// reading and writing it while it is open.
class platform_file {
 public:
  virtual ~platform_file() = default;
  // Reads up to `length` bytes at the absolute `offset`; returns how many
  // were read (0 at or past the end, and on any error).
  virtual std::size_t read_at(std::uint64_t offset, void* buffer, std::size_t length) = 0;
  // The `length` bytes at `offset`, all of them, where the file holds them
  // in memory of its own or can fetch them there as a read would; valid
  // until the file is read again. Null otherwise: the caller reads them.
  virtual const std::byte* view_at(std::uint64_t offset, std::size_t length) {
    (void)offset;
    (void)length;
    return nullptr;
  }
  // The same where the file keeps those bytes for as long as it lives.
  virtual const std::byte* lasting_view(std::uint64_t offset, std::size_t length) {
    (void)offset;
    (void)length;
    return nullptr;
  }
  // The file's size in bytes when it was opened (it may change while open);
  // 0 when it cannot be told.
  virtual std::uint64_t size() = 0;
};

}  // namespace tolmark
