#include "common/text_codec.hpp"

#include "common/report_layout.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "common/markup.hpp"

namespace tolmark {
namespace {

// Writes `cp` as UTF-8 at `out`; returns the end. At most 3 bytes for a
// code point of one UTF-16 unit, 4 for one of two.
char* put_utf8(char* out, char32_t cp) {
  if (cp < 0x80) {
    *out++ = static_cast<char>(cp);
  } else if (cp < 0x800) {
    *out++ = static_cast<char>(0xC0 | cp >> 6);
    *out++ = static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    *out++ = static_cast<char>(0xE0 | cp >> 12);
    *out++ = static_cast<char>(0x80 | (cp >> 6 & 0x3F));
    *out++ = static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    *out++ = static_cast<char>(0xF0 | cp >> 18);
    *out++ = static_cast<char>(0x80 | (cp >> 12 & 0x3F));
    *out++ = static_cast<char>(0x80 | (cp >> 6 & 0x3F));
    *out++ = static_cast<char>(0x80 | (cp & 0x3F));
  }
  return out;
}

void append_utf16(std::u16string& out, char32_t cp) {
  if (cp < 0x10000) {
    out += static_cast<char16_t>(cp);
  } else {
    cp -= 0x10000;
    out += static_cast<char16_t>(0xD800 | cp >> 10);
    out += static_cast<char16_t>(0xDC00 | (cp & 0x3FF));
  }
}

bool is_high(char16_t c) { return c >= 0xD800 && c <= 0xDBFF; }
bool is_low(char16_t c) { return c >= 0xDC00 && c <= 0xDFFF; }

// Walks UTF-16 code points; `lone` receives each unpaired surrogate.
template <typename Point, typename Lone>
void each_point(std::u16string_view text, Point&& point, Lone&& lone) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char16_t c = text[i];
    if (is_high(c) && i + 1 < text.size() && is_low(text[i + 1])) {
      point(0x10000 + (char32_t(c - 0xD800) << 10) + (text[i + 1] - 0xDC00));
      ++i;
    } else if (is_high(c) || is_low(c)) {
      lone(c);
    } else {
      point(c);
    }
  }
}

}  // namespace

// UTF-8 as the platform reads it: a lead octet with the continuations its
// form needs is a character; where a sequence breaks off, what it has read
// so far becomes one U+FFFD, and a second octet outside its lead's range
// (overlong, surrogate or beyond U+10FFFF) is taken into that U+FFFD with
// the lead. Returns whether any was.
bool append_utf8_as_platform(std::span<const std::byte> bytes, std::u16string& out) {
  bool replaced = false;
  const auto at = [&](std::size_t i) { return static_cast<std::uint8_t>(bytes[i]); };
  const auto continuation = [](std::uint8_t b) { return (b & 0xC0) == 0x80; };
  std::size_t i = 0;
  while (i < bytes.size()) {
    const std::uint8_t b0 = at(i);
    std::size_t need = 0;
    std::uint8_t low = 0x80, high = 0xBF;
    if (b0 < 0x80) {
      out += static_cast<char16_t>(b0);
      ++i;
      continue;
    }
    if (b0 >= 0xC2 && b0 <= 0xDF)
      need = 1;
    else if (b0 >= 0xE0 && b0 <= 0xEF)
      need = 2, low = b0 == 0xE0 ? 0xA0 : 0x80, high = b0 == 0xED ? 0x9F : 0xBF;
    else if (b0 >= 0xF0 && b0 <= 0xF4)
      need = 3, low = b0 == 0xF0 ? 0x90 : 0x80, high = b0 == 0xF4 ? 0x8F : 0xBF;
    std::size_t used = 1;
    char32_t cp = b0 & (0x3F >> need);
    bool whole = need > 0;
    for (std::size_t k = 1; whole && k <= need; ++k) {
      if (i + k >= bytes.size() || !continuation(at(i + k))) {
        whole = false;
      } else if (k == 1 && (at(i + 1) < low || at(i + 1) > high)) {
        used = 2;
        whole = false;
      } else {
        cp = cp << 6 | (at(i + k) & 0x3F);
        used = k + 1;
      }
    }
    if (!whole) {
      out += u'\uFFFD';
      replaced = true;
      i += used;
      continue;
    }
    append_utf16(out, cp);
    i += used;
  }
  return replaced;
}

std::u16string utf16_from_bytes(std::string_view bytes) {
  // No byte gives more than one unit (a four-byte form gives two), so the
  // room is the input's length, written in place and cut to size at the end.
  std::u16string out(bytes.size(), u'\0');
  char16_t* at = out.data();
  std::size_t i = 0;
  while (i < bytes.size()) {
    const auto b0 = static_cast<std::uint8_t>(bytes[i]);
    if (b0 < 0x80) {
      *at++ = char16_t(b0);
      ++i;
      continue;
    }
    std::size_t need = 0;
    char32_t cp = 0;
    char32_t min = 0;
    if ((b0 & 0xE0) == 0xC0) {
      need = 1, cp = b0 & 0x1F, min = 0x80;
    } else if ((b0 & 0xF0) == 0xE0) {
      need = 2, cp = b0 & 0x0F, min = 0x800;
    } else if ((b0 & 0xF8) == 0xF0) {
      need = 3, cp = b0 & 0x07, min = 0x10000;
    }
    bool ok = need > 0 && bytes.size() - i > need;
    for (std::size_t k = 1; ok && k <= need; ++k) {
      const auto b = static_cast<std::uint8_t>(bytes[i + k]);
      if ((b & 0xC0) != 0x80) ok = false;
      cp = cp << 6 | (b & 0x3F);
    }
    // Overlong forms, surrogates and values past U+10FFFF are not UTF-8.
    if (ok && (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))) ok = false;
    if (ok && cp >= 0x10000) {
      cp -= 0x10000;
      *at++ = static_cast<char16_t>(0xD800 | cp >> 10);
      *at++ = static_cast<char16_t>(0xDC00 | (cp & 0x3FF));
      i += need + 1;
    } else if (ok) {
      *at++ = static_cast<char16_t>(cp);
      i += need + 1;
    } else {
      *at++ = char16_t(0xDC00 + b0);
      ++i;
    }
  }
  out.resize(static_cast<std::size_t>(at - out.data()));
  return out;
}

// Both conversions write into room for the longest form (3 bytes a unit)
// and then cut it to what was written.
void bytes_from_utf16(std::u16string_view text, std::string& out) {
  // The room is sized for the longest form and cut to what was written;
  // a string used again keeps its room, and only what it gains is cleared.
  out.resize(text.size() * 3);
  char* at = out.data();
  // A name is mostly ASCII: its leading run is copied unit for unit.
  std::size_t ascii = 0;
  while (ascii < text.size() && text[ascii] < 0x80) *at++ = static_cast<char>(text[ascii++]);
  each_point(
      text.substr(ascii), [&](char32_t cp) { at = put_utf8(at, cp); },
      [&](char16_t c) {
        if (c >= 0xDC80 && c <= 0xDCFF)
          *at++ = static_cast<char>(c - 0xDC00);
        else
          at = put_utf8(at, 0xFFFD);
      });
  out.resize(static_cast<std::size_t>(at - out.data()));
}

std::string bytes_from_utf16(std::u16string_view text) {
  std::string out;
  bytes_from_utf16(text, out);
  return out;
}

std::string utf8_from_utf16(std::u16string_view text) {
  // Reports are mostly ASCII: the room is reserved for that, and the bytes
  // go out through a small buffer, appended a piece at a time, so that the
  // string is neither cleared first nor grown a byte at a time.
  std::string out;
  out.reserve(text.size());
  char piece[512];
  char* at = piece;
  char* const full = piece + sizeof piece - 4;  // room for one more point
  std::size_t i = 0;
  while (i < text.size()) {
    if (at >= full) {
      out.append(piece, static_cast<std::size_t>(at - piece));
      at = piece;
    }
    // A run of ASCII, as far as the piece has room.
    const std::size_t run_end = std::min(text.size(), i + static_cast<std::size_t>(full - at));
    while (i < run_end && text[i] < 0x80) *at++ = static_cast<char>(text[i++]);
    if (i == run_end) continue;
    const char16_t c = text[i++];
    if (is_high(c) && i < text.size() && is_low(text[i])) {
      at = put_utf8(at, 0x10000 + (char32_t(c - 0xD800) << 10) + (text[i] - 0xDC00));
      ++i;
    } else if (is_high(c) || is_low(c)) {
      at = put_utf8(at, 0xFFFD);
    } else {
      at = put_utf8(at, c);
    }
  }
  out.append(piece, static_cast<std::size_t>(at - piece));
  return out;
}

void append_escaped_line(std::u16string_view text, std::string& out) {
  static constexpr char hex[] = "0123456789abcdef";
  // Mostly printable ASCII: room for that is reserved, and the bytes go out
  // through a small buffer a piece at a time. Where the processor can test
  // sixteen or eight code units together, a group's printable units are
  // stored whole and the write moves on past them, so that a unit to escape
  // costs no more than its own escape.
  out.reserve(out.size() + text.size() + 16);
  char piece[512];
  char* at = piece;
  // Room after `full` for a group of eight stored, seven of them kept and
  // the longest escape after them.
  char* const full = piece + sizeof piece - 16;
  const char16_t* const units = text.data();
  const std::size_t size = text.size();
  std::size_t i = 0;
  const auto escape = [&](char16_t c) {
    if (c < 0x20) {
      // The markup and the other control characters, the usual escapes,
      // from a table: "\\u00" and two hex digits.
      static constexpr auto controls = [] {
        std::array<std::array<char, 8>, 32> t{};
        for (std::size_t i = 0; i < t.size(); ++i)
          t[i] = {'\\', 'u', '0', '0', hex[i >> 4], hex[i & 0xF], 0, 0};
        return t;
      }();
      std::memcpy(at, controls[c].data(), 8);  // room for 8 after `full`
      at += 6;
    } else if (c == u'\\') {
      at[0] = '\\';
      at[1] = '\\';
      at += 2;
    } else {
      at[0] = '\\';
      at[1] = 'u';
      at[2] = hex[c >> 12 & 0xF];
      at[3] = hex[c >> 8 & 0xF];
      at[4] = hex[c >> 4 & 0xF];
      at[5] = hex[c & 0xF];
      at += 6;
    }
  };
#if defined(__SSE2__)
  const __m128i below = _mm_set1_epi16(0x20);
  const __m128i above = _mm_set1_epi16(0x7E);
  const __m128i backslash = _mm_set1_epi16(u'\\');
  // Signed comparisons: a unit of 0x8000 and above is below 0x20.
  const auto to_escape = [&](__m128i v) {
    return _mm_or_si128(_mm_or_si128(_mm_cmplt_epi16(v, below), _mm_cmpgt_epi16(v, above)),
                        _mm_cmpeq_epi16(v, backslash));
  };
  // A byte, compared as signed: from 0x80 on it is below 0x20 too.
  const __m128i below8 = _mm_set1_epi8(0x20);
  const __m128i del8 = _mm_set1_epi8(0x7F);
  const __m128i backslash8 = _mm_set1_epi8('\\');
  const auto byte_to_escape = [&](__m128i v) {
    return _mm_or_si128(_mm_or_si128(_mm_cmplt_epi8(v, below8), _mm_cmpeq_epi8(v, del8)),
                        _mm_cmpeq_epi8(v, backslash8));
  };
  {
    // Sixteen units at a time, their bytes packed once: the printable runs
    // between the units to escape are copied out of the packed bytes, one
    // unit to escape after another, so that the loop turns once a group
    // however many it holds. Room after `full16` for sixteen escapes and a
    // group stored after them.
    char* const full16 = piece + sizeof piece - 128;
    alignas(16) char packed[32] = {};
    while (i + 16 <= size) {
      if (at > full16) {
        out.append(piece, static_cast<std::size_t>(at - piece));
        at = piece;
      }
      const __m128i low = _mm_loadu_si128(reinterpret_cast<const __m128i*>(units + i));
      const __m128i high = _mm_loadu_si128(reinterpret_cast<const __m128i*>(units + i + 8));
      // Packed with saturation, a unit past 0xFF becomes 0xFF and one from
      // 0x8000 on (negative to the packing) 0: both bytes to escape, as the
      // unit is, so the bytes alone are tested.
      const __m128i bytes = _mm_packus_epi16(low, high);
      unsigned mask = static_cast<unsigned>(_mm_movemask_epi8(byte_to_escape(bytes)));
      if (mask == 0) {
        _mm_storeu_si128(reinterpret_cast<__m128i*>(at), bytes);
        at += 16;
        i += 16;
        continue;
      }
      _mm_store_si128(reinterpret_cast<__m128i*>(packed), bytes);
      unsigned from = 0;
      do {
        const auto bad = static_cast<unsigned>(__builtin_ctz(mask));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(at),
                         _mm_loadu_si128(reinterpret_cast<const __m128i*>(packed + from)));
        at += bad - from;
        escape(units[i + bad]);
        from = bad + 1;
        mask &= mask - 1;
      } while (mask != 0);
      _mm_storeu_si128(reinterpret_cast<__m128i*>(at),
                       _mm_loadu_si128(reinterpret_cast<const __m128i*>(packed + from)));
      at += 16 - from;
      i += 16;
    }
  }
  while (i + 8 <= size) {
    if (at > full) {
      out.append(piece, static_cast<std::size_t>(at - piece));
      at = piece;
    }
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(units + i));
    const __m128i bad = to_escape(v);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(at), _mm_packus_epi16(v, v));
    const unsigned mask = static_cast<unsigned>(_mm_movemask_epi8(bad));
    if (mask == 0) {
      i += 8;
      at += 8;
      continue;
    }
    // Two mask bits a unit: the printable units before the first to escape
    // are already in place.
    const auto good = static_cast<std::size_t>(__builtin_ctz(mask)) / 2;
    i += good;
    at += good;
    escape(units[i++]);
  }
#endif
  for (; i < size; ++i) {
    if (at > full) {
      out.append(piece, static_cast<std::size_t>(at - piece));
      at = piece;
    }
    const char16_t c = units[i];
    if (c >= 0x20 && c <= 0x7E && c != u'\\')
      *at++ = static_cast<char>(c);
    else
      escape(c);
  }
  out.append(piece, static_cast<std::size_t>(at - piece));
}

std::string escaped_line(std::u16string_view text) {
  std::string out;
  append_escaped_line(text, out);
  return out;
}

std::u16string rendered_text(std::u16string_view report) {
  return readable_layout(layout_of(report));
}

}  // namespace tolmark
