#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

namespace tolmark::der {

using bytes = std::span<const std::byte>;

// Identifier octets of the universal types and the context tags that the
// signed message uses.
namespace tag {
inline constexpr std::uint8_t boolean = 0x01, integer = 0x02, bit_string = 0x03,
                              octet_string = 0x04, null = 0x05, oid = 0x06, utf8_string = 0x0C,
                              numeric_string = 0x12, printable_string = 0x13, t61_string = 0x14,
                              videotex_string = 0x15, ia5_string = 0x16, utc_time = 0x17,
                              generalized_time = 0x18, graphic_string = 0x19, visible_string = 0x1A,
                              general_string = 0x1B, universal_string = 0x1C, bmp_string = 0x1E,
                              sequence = 0x30, set = 0x31, octet_string_constructed = 0x24;
constexpr std::uint8_t context(unsigned number) { return static_cast<std::uint8_t>(0x80 | number); }
constexpr std::uint8_t context_constructed(unsigned number) {
  return static_cast<std::uint8_t>(0xA0 | number);
}
}  // namespace tag

// One BER element. `content` excludes the header and, for the indefinite
// form, the end-of-contents octets; `encoding` is the whole element as it
// stands, header included.
struct element {
  std::uint8_t tag;
  bytes content;
  bytes encoding;
  bool definite;  // its length stated, not ended by end-of-contents octets
  bool constructed() const { return (tag & 0x20) != 0; }
};

// The element at the start of `input`, or nothing when it is none: the
// identifier in one octet (tag numbers up to 30), the length short, long in
// one to four octets (a longer form is refused, as the platform refuses it;
// octets beyond the minimum are accepted) or indefinite for a constructed
// element, whose content then runs to the end-of-contents octets. Bytes after
// the element are not looked at.
std::optional<element> read_element(bytes input);

// The elements of a constructed element's content, one after the other.
// A reader that met an element it cannot read stays failed.
class reader {
 public:
  explicit reader(bytes content) : rest_(content) {}
  explicit reader(const element& e) : rest_(e.content) {}

  bool at_end() const { return rest_.empty(); }
  bool failed() const { return failed_; }
  // The next element, or nothing at the end or when it does not parse.
  std::optional<element> next();
  // The next element when its identifier is `tag`; nothing, and nothing
  // consumed, otherwise. Reading failure counts as a mismatch and fails.
  std::optional<element> next_if(std::uint8_t tag);
  // The next element, which must carry `tag`; otherwise the reader fails.
  std::optional<element> expect(std::uint8_t tag);

 private:
  bytes rest_;
  bool failed_ = false;
};

}  // namespace tolmark::der
