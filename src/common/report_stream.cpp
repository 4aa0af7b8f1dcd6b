#include "common/report_stream.hpp"

#include <algorithm>
#include <bit>
#include <cstring>
#include <new>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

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

void report_stream::write_field(std::u16string_view label, std::u16string_view value) noexcept {
  put(mark_label);
  write(label);
  put(mark_value);
  write(value);
}

void report_stream::write_field_le(std::u16string_view label, const unsigned char* bytes,
                                   std::size_t limit) noexcept {
  put(mark_label);
  write(label);
  put(mark_value);
  std::size_t n = 0;
#if defined(__SSE2__)
  // Eight characters tested for the NUL at once, as far as `limit` allows.
  const __m128i zero = _mm_setzero_si128();
  while (n + 8 <= limit) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes + 2 * n));
    const auto nul = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi16(v, zero)));
    if (nul != 0) {
      n += static_cast<std::size_t>(__builtin_ctz(nul)) / 2;
      limit = n;
      break;
    }
    n += 8;
  }
#endif
  while (n < limit && (bytes[2 * n] | bytes[2 * n + 1])) ++n;
  if (!make_room(n)) return;
  char16_t* const out = data_ + size_;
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
