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
  // The file's size in bytes when it was opened (it may change while open);
  // 0 when it cannot be told.
  virtual std::uint64_t size() = 0;
};

}  // namespace tolmark
