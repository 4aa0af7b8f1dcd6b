#include "platform/native/der_reader.hpp"

namespace tolmark::der {
namespace {

// Nested indefinite lengths deeper than this are damage; the limit keeps the
// search for their ends off the stack's edge.
constexpr int max_indefinite_depth = 32;

std::uint8_t octet(bytes b, std::size_t at) { return static_cast<std::uint8_t>(b[at]); }

std::optional<element> read_at_depth(bytes input, int depth);

// The content of an indefinite-length element: the elements that follow the
// header, up to the end-of-contents octets (a zero identifier and a zero
// length). Returns the content's size; the octets follow it.
std::optional<std::size_t> indefinite_content(bytes after_header, int depth) {
  std::size_t at = 0;
  for (;;) {
    const bytes rest = after_header.subspan(at);
    if (rest.size() >= 2 && octet(rest, 0) == 0 && octet(rest, 1) == 0) return at;
    const auto inner = read_at_depth(rest, depth);
    if (!inner) return std::nullopt;
    at += inner->encoding.size();
  }
}

// Identifier octet; length octets: short (0-127), long (0x81-0x84 and that
// many octets, big-endian) or indefinite (0x80).
std::optional<element> read_at_depth(bytes input, int depth) {
  if (input.size() < 2) return std::nullopt;
  const std::uint8_t identifier = octet(input, 0);
  if ((identifier & 0x1F) == 0x1F) return std::nullopt;              // tag numbers above 30
  if (identifier == 0 && octet(input, 1) == 0) return std::nullopt;  // end-of-contents, misplaced
  const std::uint8_t first = octet(input, 1);
  std::size_t header = 2;
  std::size_t length = 0;
  if (first == 0x80) {
    if ((identifier & 0x20) == 0 || depth >= max_indefinite_depth) return std::nullopt;
    const auto size = indefinite_content(input.subspan(2), depth + 1);
    if (!size) return std::nullopt;
    return element{identifier, input.subspan(2, *size), input.first(2 + *size + 2), false};
  }
  if (first < 0x80) {
    length = first;
  } else {
    const std::size_t count = first & 0x7F;
    if (count > 4 || input.size() - 2 < count) return std::nullopt;
    std::uint64_t value = 0;
    for (std::size_t i = 0; i < count; ++i) value = value << 8 | octet(input, 2 + i);
    header += count;
    if (value > input.size() - header) return std::nullopt;
    length = static_cast<std::size_t>(value);
  }
  if (length > input.size() - header) return std::nullopt;
  return element{identifier, input.subspan(header, length), input.first(header + length), true};
}

}  // namespace

std::optional<element> read_element(bytes input) { return read_at_depth(input, 0); }

std::optional<element> reader::next() {
  if (failed_ || rest_.empty()) return std::nullopt;
  const auto e = read_element(rest_);
  if (!e) {
    failed_ = true;
    return std::nullopt;
  }
  rest_ = rest_.subspan(e->encoding.size());
  return e;
}

std::optional<element> reader::next_if(std::uint8_t wanted) {
  if (failed_ || rest_.empty() || octet(rest_, 0) != wanted) return std::nullopt;
  return next();
}

std::optional<element> reader::expect(std::uint8_t wanted) {
  auto e = next_if(wanted);
  if (!e) failed_ = true;
  return e;
}

}  // namespace tolmark::der
