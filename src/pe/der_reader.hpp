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

// One BER element, or none (false): `content()` excludes the header and,
// for the indefinite form, the end-of-contents octets; `encoding()` is the
// whole element as it stands, header included. Sixteen bytes, so that one is
// passed and returned in registers: hundreds are read for one message. It
// reads as an optional does (`if (e)`, `e->tag`, `*e`).
struct element {
  const std::byte* data = nullptr;  // the content's first octet
  std::uint32_t size = 0;           // the content's length
  std::uint8_t tag = 0;
  std::uint8_t header = 0;  // the identifier and length octets: 2 to 6
  bool definite = false;    // its length stated, not ended by end-of-contents octets
  bool valid = false;

  element() = default;
  element(bytes content, std::uint8_t tag_, std::uint8_t header_, bool definite_)
      : data(content.data()),
        size(static_cast<std::uint32_t>(content.size())),
        tag(tag_),
        header(header_),
        definite(definite_),
        valid(true) {}

  explicit operator bool() const { return valid; }
  bool has_value() const { return valid; }
  const element* operator->() const { return this; }
  const element& operator*() const { return *this; }

  bytes content() const { return {data, size}; }
  bool constructed() const { return (tag & 0x20) != 0; }
  std::size_t encoded_size() const { return std::size_t{header} + size + (definite ? 0 : 2); }
  bytes encoding() const { return {data - header, encoded_size()}; }
};

namespace detail {
inline std::uint8_t octet(bytes b, std::size_t at) { return static_cast<std::uint8_t>(b[at]); }
// The element at the start of `input`, whose length octet is 0x80.
element read_indefinite(bytes input, int depth);
// The element at the start of `input`, at `depth` of nested indefinite
// lengths: the identifier and a stated length read here. Inlined where it
// is read: a message is hundreds of elements.
[[gnu::always_inline]] inline element read_element(bytes input, int depth) {
  if (input.size() < 2) return {};
  const std::uint8_t identifier = octet(input, 0);
  const std::uint8_t first = octet(input, 1);
  if (first == 0x80) return read_indefinite(input, depth);
  std::size_t header = 2;
  std::size_t length = first;
  if (first > 0x80) {
    const std::size_t count = first & 0x7F;
    if (count > 4 || input.size() - 2 < count) return {};
    std::uint64_t value = 0;
    for (std::size_t i = 0; i < count; ++i) value = value << 8 | octet(input, 2 + i);
    header += count;
    if (value > input.size() - header) return {};
    length = static_cast<std::size_t>(value);
  }
  if (length > input.size() - header) return {};
  return element{input.subspan(header, length), identifier, static_cast<std::uint8_t>(header),
                 true};
}
}  // namespace detail

// The element at the start of `input`, or nothing when it is none: the
// identifier is one octet, as the platform's decoder takes it (0x1F, which
// would open a tag number above 30 in BER, is read as a tag of its own and
// matches none that a field wants; an ANY or a version read whatever its
// tag takes it as it stands; so is 0x00: outside an indefinite length, where
// they would end it, the octets 00 00 are an element of no content), the
// length short, long in
// one to four octets (a longer form is refused, as the platform refuses it;
// octets beyond the minimum are accepted) or indefinite for a constructed
// element, whose content then runs to the end-of-contents octets. Bytes after
// the element are not looked at.
inline element read_element(bytes input) { return detail::read_element(input, 0); }

// The elements of a constructed element's content, one after the other.
// A reader that met an element it cannot read stays failed.
class reader {
 public:
  explicit reader(bytes content) : rest_(content) {}
  explicit reader(const element& e) : rest_(e.content()) {}

  bool at_end() const { return rest_.empty(); }
  bytes rest() const { return rest_; }
  bool failed() const { return failed_; }
  // The next element, or nothing at the end or when it does not parse.
  [[gnu::always_inline]] element next() {
    if (failed_ || rest_.empty()) return {};
    auto e = detail::read_element(rest_, 0);
    if (e)
      rest_ = rest_.subspan(e.encoded_size());
    else
      failed_ = true;
    return e;
  }
  // The next element when its identifier is `tag`; nothing, and nothing
  // consumed, otherwise. Reading failure counts as a mismatch and fails.
  element next_if(std::uint8_t tag) {
    if (failed_ || rest_.empty() || detail::octet(rest_, 0) != tag) return {};
    return next();
  }
  // The next element, which must carry `tag`; otherwise the reader fails.
  element expect(std::uint8_t tag) {
    auto e = next_if(tag);
    if (!e) failed_ = true;
    return e;
  }
  // The content of the next element, which must carry `tag`, as `expect`
  // reads it; a length in short form, as nearly all are, read here.
  [[gnu::always_inline]] std::optional<bytes> expect_content(std::uint8_t tag) {
    if (!failed_ && rest_.size() >= 2 && detail::octet(rest_, 0) == tag) {
      const std::size_t length = detail::octet(rest_, 1);
      if (length < 0x80 && length <= rest_.size() - 2) {
        const bytes content = rest_.subspan(2, length);
        rest_ = rest_.subspan(2 + length);
        return content;
      }
    }
    const auto e = expect(tag);
    if (!e) return std::nullopt;
    return e.content();
  }

 private:
  bytes rest_;
  bool failed_ = false;
};

}  // namespace tolmark::der
