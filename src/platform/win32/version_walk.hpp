#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace tolmark {

// Whether the version services' walk of `path` in a block of `size` bytes
// reads only inside it. The walk is the one the version query makes: from
// the root, each part of the path (split on backslashes, empty parts
// skipped) is looked for among the children of the node found so far, from
// the first child after the node's key and value, each child's key compared
// with the part, wLength stepping to the next sibling, until the end that the
// parent's wLength gives or a child of wLength 0. Nothing in it checks a
// wLength against the block, so a damaged one sends the walk past the block
// into whatever memory follows it. The 32-bit form keys its nodes in UTF-16
// behind wLength, wValueLength and wType; the 16-bit form, which a printable
// byte 4 tells, in 8-bit characters behind wLength and wValueLength, and its
// value is read to be converted. A key that compares equal only when
// characters beyond ASCII are folded is not told apart here: such a walk is
// not asked for either.
class version_walk {
 public:
  version_walk(const void* block, std::uint32_t size)
      : bytes_(static_cast<const unsigned char*>(block)),
        size_(size),
        wide_(!(size > 4 && static_cast<signed char>(bytes_[4]) >= 0x20)) {}

  bool stays_inside(const char16_t* path) const {
    node current{};
    if (!read_node(0, current)) return false;
    const char16_t* p = path;
    while (*p) {
      if (*p == u'\\') {
        ++p;
        continue;
      }
      const char16_t* end = p;
      while (*end && *end != u'\\') ++end;
      const std::u16string_view part(p, static_cast<std::size_t>(end - p));
      p = end;
      bool found = false;
      const std::size_t children_end = current.begin + current.w_length;
      for (std::size_t at = current.children_begin; at < children_end;) {
        if (!fits(at, 2)) return false;
        const key_match match = compare_key(at, part);
        if (match == key_match::outside || match == key_match::unknown) return false;
        if (match == key_match::equal) {
          if (!read_node(at, current)) return false;
          found = true;
          break;
        }
        const std::size_t w_length = u16(at);
        if (w_length == 0) break;
        at += align4(w_length);
      }
      if (!found) return true;  // the walk ends inside the block, finding nothing
    }
    // The 16-bit form's value is read to be converted.
    return wide_ || fits(current.value_begin, current.w_value_length);
  }

 private:
  struct node {
    std::size_t begin;
    std::size_t w_length;
    std::size_t w_value_length;
    std::size_t value_begin;
    std::size_t children_begin;
  };
  enum class key_match { equal, differs, outside, unknown };

  bool fits(std::size_t at, std::size_t length) const {
    return at <= size_ && length <= size_ - at;
  }
  std::size_t u16(std::size_t at) const { return bytes_[at] | std::size_t{bytes_[at + 1]} << 8; }
  std::size_t key_begin(std::size_t begin) const { return begin + (wide_ ? 6 : 4); }
  // Key character `i` of the node at `begin`, or -1 outside the block.
  long key_char(std::size_t begin, std::size_t i) const {
    const std::size_t at = key_begin(begin) + i * (wide_ ? 2 : 1);
    if (!fits(at, wide_ ? 2 : 1)) return -1;
    return static_cast<long>(wide_ ? u16(at) : bytes_[at]);
  }
  static long fold(long c) { return c >= 'A' && c <= 'Z' ? c + 32 : c; }
  static std::size_t align4(std::size_t v) { return (v + 3) & ~std::size_t{3}; }

  // The key compared with `part` as far as the comparison reads it: up to
  // the first character that differs, its NUL, or one past the part.
  key_match compare_key(std::size_t begin, std::u16string_view part) const {
    for (std::size_t i = 0;; ++i) {
      const long c = key_char(begin, i);
      if (c < 0) return key_match::outside;
      if (i == part.size()) return c == 0 ? key_match::equal : key_match::differs;
      if (fold(c) == fold(part[i])) continue;
      if (c >= 0x80) return key_match::unknown;
      return key_match::differs;
    }
  }

  // The node's head and its whole key, which the walk reads to find the
  // value and the children after it.
  bool read_node(std::size_t begin, node& out) const {
    if (!fits(begin, wide_ ? 6 : 4)) return false;
    std::size_t length = 0;
    for (;; ++length) {
      const long c = key_char(begin, length);
      if (c < 0) return false;
      if (c == 0) break;
    }
    const std::size_t w_type = wide_ ? u16(begin + 4) : 0;
    const std::size_t key_end = key_begin(begin) + (length + 1) * (wide_ ? 2 : 1);
    out.begin = begin;
    out.w_length = u16(begin);
    out.w_value_length = u16(begin + 2);
    out.value_begin = begin + align4(key_end - begin);
    const std::size_t value_bytes = w_type != 0 ? out.w_value_length * 2 : out.w_value_length;
    out.children_begin = out.value_begin + align4(value_bytes);
    return true;
  }

  const unsigned char* bytes_;
  std::size_t size_;
  bool wide_;
};

}  // namespace tolmark
