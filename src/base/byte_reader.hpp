#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

namespace tolmark {

// Bounds-checked little-endian reads over untrusted bytes. Every read gives
// nothing rather than stepping outside the span; values are assembled byte by
// byte, never by laying a structure over the bytes.
class byte_reader {
 public:
  byte_reader() = default;
  explicit byte_reader(std::span<const std::byte> bytes) : bytes_(bytes) {}
  byte_reader(const void* data, std::size_t size)
      : bytes_(static_cast<const std::byte*>(data), size) {}

  std::size_t size() const { return bytes_.size(); }
  std::span<const std::byte> bytes() const { return bytes_; }
  const std::byte* data() const { return bytes_.data(); }

  std::optional<std::uint16_t> u16_at(std::size_t off) const {
    if (!fits(off, 2)) return std::nullopt;
    return static_cast<std::uint16_t>(b(off) | b(off + 1) << 8);
  }
  std::optional<std::uint32_t> u32_at(std::size_t off) const {
    if (!fits(off, 4)) return std::nullopt;
    return b(off) | b(off + 1) << 8 | b(off + 2) << 16 | std::uint32_t{b(off + 3)} << 24;
  }
  std::optional<std::int32_t> i32_at(std::size_t off) const {
    auto v = u32_at(off);
    if (!v) return std::nullopt;
    return static_cast<std::int32_t>(*v);
  }
  // The `len` bytes at `off` as a reader of their own, which cannot see the
  // bytes around them.
  std::optional<byte_reader> child(std::size_t off, std::size_t len) const {
    if (!fits(off, len)) return std::nullopt;
    return byte_reader{bytes_.subspan(off, len)};
  }
  bool fits(std::size_t off, std::size_t len) const {
    return off <= bytes_.size() && len <= bytes_.size() - off;  // never off + len
  }

 private:
  std::uint32_t b(std::size_t off) const { return static_cast<std::uint8_t>(bytes_[off]); }
  std::span<const std::byte> bytes_;
};

// Field reads for a group of fields read together: a read outside the bytes
// gives 0 and latches the failure, so the group is checked once, with ok(),
// before any of its values is used.
class field_reader {
 public:
  explicit field_reader(const byte_reader& bytes) : bytes_(bytes) {}
  std::uint16_t u16(std::size_t off) { return take(bytes_.u16_at(off)); }
  std::uint32_t u32(std::size_t off) { return take(bytes_.u32_at(off)); }
  bool ok() const { return ok_; }

 private:
  template <typename T>
  T take(std::optional<T> value) {
    if (!value) ok_ = false;
    return value.value_or(T{0});
  }
  byte_reader bytes_;
  bool ok_ = true;
};

}  // namespace tolmark
