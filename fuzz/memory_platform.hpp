#pragma once

#include <algorithm>
#include <cstring>
#include <memory>
#include <span>

#include "platform/native/native_platform.hpp"

namespace tolmark::fuzzing {

// The fuzzer's input as a file.
class memory_file final : public platform_file {
 public:
  explicit memory_file(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}
  std::uint64_t size() override { return bytes_.size(); }
  std::size_t read_at(std::uint64_t offset, void* buffer, std::size_t length) override {
    if (length == 0 || offset >= bytes_.size()) return 0;
    const std::size_t n = std::min<std::uint64_t>(length, bytes_.size() - offset);
    std::memcpy(buffer, bytes_.data() + offset, n);
    return n;
  }

 private:
  std::span<const std::uint8_t> bytes_;
};

// The native platform with every file it opens being the fuzzer's input.
class memory_platform final : public NativePlatform {
 public:
  explicit memory_platform(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}
  std::unique_ptr<platform_file> open_shared(const char16_t*) override {
    return std::make_unique<memory_file>(bytes_);
  }

 private:
  std::span<const std::uint8_t> bytes_;
};

}  // namespace tolmark::fuzzing
