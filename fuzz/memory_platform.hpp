#pragma once

#include <algorithm>
#include <cstring>
#include <memory>
#include <span>

#include "base/memory_file.hpp"
#include "platform/native/native_platform.hpp"

namespace tolmark::fuzzing {

// The native platform with every file it opens being the fuzzer's input.
class memory_platform final : public NativePlatform {
 public:
  explicit memory_platform(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}
  std::unique_ptr<platform_file> open_shared(const char16_t*) override {
    return std::make_unique<memory_file>(std::as_bytes(bytes_));
  }

 private:
  std::span<const std::uint8_t> bytes_;
};

}  // namespace tolmark::fuzzing
