#pragma once

#include <cstddef>
#include <cstring>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace tolmark {

// How many 16-bit units at `units` stand before the first zero one, looking
// at `limit` units at most (`limit` when none of them is zero). The units are
// read unaligned, eight at a time where the processor can; a zero unit is
// zero in either byte order.
inline std::size_t units_before_nul(const void* units, std::size_t limit) {
  const auto* const bytes = static_cast<const unsigned char*>(units);
  std::size_t n = 0;
#if defined(__SSE2__)
  const __m128i zero = _mm_setzero_si128();
  for (; n + 8 <= limit; n += 8) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes + 2 * n));
    if (const auto nul = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi16(v, zero))))
      return n + static_cast<std::size_t>(__builtin_ctz(nul)) / 2;
  }
#endif
  while (n < limit && (bytes[2 * n] | bytes[2 * n + 1]) != 0) ++n;
  return n;
}

}  // namespace tolmark
