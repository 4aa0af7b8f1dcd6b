#pragma once

#include <algorithm>
#include <array>
#include <cstring>

#include "platform/file.hpp"

namespace tolmark {

// A file whose first page is read once, on the first read that lies inside
// it, and then serves every read of the headers: the readers of one report
// ask for many small pieces of it.
class head_paged_file : public platform_file {
 public:
  std::size_t read_at(std::uint64_t offset, void* buffer, std::size_t length) final {
    if (offset < head_.size() && length <= head_.size() - offset) {
      if (!head_valid_) {
        head_size_ = read_raw(0, head_.data(), head_.size());
        head_valid_ = true;
      }
      const std::size_t n =
          offset < head_size_ ? std::min<std::size_t>(length, head_size_ - offset) : 0;
      std::memcpy(buffer, head_.data() + offset, n);
      return n;
    }
    return read_raw(offset, buffer, length);
  }

 protected:
  // The platform's own read: up to `length` bytes at `offset`, how many came.
  virtual std::size_t read_raw(std::uint64_t offset, void* buffer, std::size_t length) = 0;

 private:
  std::array<std::byte, 4096> head_;
  std::size_t head_size_ = 0;
  bool head_valid_ = false;
};

}  // namespace tolmark
