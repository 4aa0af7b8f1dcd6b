#include "pe/der_reader.hpp"

namespace tolmark::der::detail {
namespace {

// Nested indefinite lengths deeper than this are damage; the limit keeps the
// search for their ends off the stack's edge.
constexpr int max_indefinite_depth = 32;

}  // namespace

// An indefinite length: the content is the elements that follow the header,
// up to the end-of-contents octets (a zero identifier and a zero length).
element read_indefinite(bytes input, int depth) {
  if ((octet(input, 0) & 0x20) == 0 || depth >= max_indefinite_depth) return {};
  const bytes after_header = input.subspan(2);
  std::size_t at = 0;
  for (;;) {
    const bytes rest = after_header.subspan(at);
    if (rest.size() >= 2 && octet(rest, 0) == 0 && octet(rest, 1) == 0)
      return element{after_header.first(at), octet(input, 0), 2, false};
    const auto inner = read_element(rest, depth + 1);
    if (!inner) return {};
    at += inner->encoded_size();
  }
}

}  // namespace tolmark::der::detail
