#pragma once

#include <algorithm>
#include <cstring>
#include <span>

#include "base/file.hpp"

namespace tolmark {

// Bytes in memory read as a file; the bytes must outlive it.
class memory_file final : public platform_file {
 public:
  explicit memory_file(std::span<const std::byte> bytes) : bytes_(bytes) {}
  std::size_t read_at(std::uint64_t offset, void* buffer, std::size_t length) override {
    if (length == 0 || offset >= bytes_.size()) return 0;
    const std::size_t n = std::min<std::uint64_t>(length, bytes_.size() - offset);
    std::memcpy(buffer, bytes_.data() + offset, n);
    return n;
  }
  const std::byte* view_at(std::uint64_t offset, std::size_t length) override {
    if (offset > bytes_.size() || length > bytes_.size() - offset) return nullptr;
    return bytes_.data() + offset;
  }
  const std::byte* lasting_view(std::uint64_t offset, std::size_t length) override {
    return view_at(offset, length);
  }
  std::uint64_t size() override { return bytes_.size(); }

 private:
  std::span<const std::byte> bytes_;
};

}  // namespace tolmark
