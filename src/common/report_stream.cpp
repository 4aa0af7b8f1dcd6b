#include "common/report_stream.hpp"

#include <algorithm>
#include <bit>
#include <cstring>
#include <new>

#include "base/utf16_nul.hpp"
#include "common/markup.hpp"

namespace tolmark {

namespace {
// The longest text a stream holds, as std::u16string could: no report comes
// near it.
constexpr std::size_t max_size = std::size_t{1} << 28;
}  // namespace

bool report_stream::make_room(std::size_t count) noexcept {
  if (failed_) return false;
  if (count <= capacity_ - size_) return true;
  if (count > max_size - size_) {
    failed_ = true;
    return false;
  }
  const std::size_t wanted = std::max(size_ + count, std::min(2 * capacity_, max_size));
  std::unique_ptr<char16_t[]> room{new (std::nothrow) char16_t[wanted]};
  if (!room) {
    failed_ = true;
    return false;
  }
  std::copy_n(data_, size_, room.get());
  heap_room_ = std::move(room);
  data_ = heap_room_.get();
  capacity_ = wanted;
  return true;
}

void report_stream::write_slow(const char16_t* text, std::size_t count) noexcept {
  if (!make_room(count)) return;
  std::copy_n(text, count, data_ + size_);
  size_ += count;
}

std::u16string report_stream::take() noexcept {
  try {
    std::u16string out{data_, size_};
    size_ = 0;
    return out;
  } catch (...) {
    failed_ = true;
    return {};
  }
}

void report_stream::take_into(std::u16string& out) noexcept {
  try {
    out.assign(data_, size_);
    size_ = 0;
  } catch (...) {
    failed_ = true;
    out.clear();
  }
}

bool report_stream::fits_field(std::u16string_view label, std::size_t value_size) const noexcept {
  return !failed_ && label.size() + value_size + 2 <= capacity_ - size_;
}

char16_t* report_stream::put_label(std::u16string_view label) noexcept {
  char16_t* out = data_ + size_;
  *out++ = mark_label;
  std::memcpy(out, label.data(), label.size() * sizeof(char16_t));
  out += label.size();
  *out++ = mark_value;
  size_ += label.size() + 2;
  return out;
}

void report_stream::write_field(std::u16string_view label, std::u16string_view value) noexcept {
  // The usual field fits the room as it is: written at once.
  if (fits_field(label, value.size())) {
    char16_t* const out = put_label(label);
    if (!value.empty()) std::memcpy(out, value.data(), value.size() * sizeof(char16_t));
    size_ += value.size();
    return;
  }
  put(mark_label);
  write(label);
  put(mark_value);
  write(value);
}

void report_stream::write_field_le(std::u16string_view label, const unsigned char* bytes,
                                   std::size_t limit) noexcept {
  const std::size_t n = units_before_nul(bytes, limit);
  char16_t* out;
  if (fits_field(label, n)) {
    out = put_label(label);  // the usual field fits the room as it is
  } else {
    put(mark_label);
    write(label);
    put(mark_value);
    if (!make_room(n)) return;
    out = data_ + size_;
  }
  if (n == 0) return;  // an empty value's bytes may be no pointer at all
  if constexpr (std::endian::native == std::endian::little) {
    std::memcpy(out, bytes, 2 * n);  // UTF-16LE as it lies in memory
  } else {
    for (std::size_t i = 0; i < n; ++i)
      out[i] = static_cast<char16_t>(bytes[2 * i] | bytes[2 * i + 1] << 8);
  }
  size_ += n;
}

}  // namespace tolmark
