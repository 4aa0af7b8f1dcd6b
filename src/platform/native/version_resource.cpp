#include "platform/native/version_resource.hpp"

#include <algorithm>

#include "pe/byte_reader.hpp"
#include "pe/pe_image.hpp"
#include "pe/pe_resources.hpp"

namespace tolmark {
namespace {

constexpr std::uint32_t max_tree_size = 0xFFFF;  // a VS_VERSIONINFO's wLength is 16 bits

std::uint16_t fold(std::uint16_t c) { return c >= u'A' && c <= u'Z' ? c + 32 : c; }

std::size_t align4(std::size_t v) { return (v + 3) & ~std::size_t{3}; }

// A VS_VERSIONINFO node: wLength, wValueLength, wType (u16 each), szKey
// (UTF-16, NUL-terminated), padding to 32 bits, the value (wValueLength bytes
// for binary data, characters for text), padding, then the children. Offsets
// are from the start of the tree, which is 32-bit aligned.
struct node {
  std::size_t begin;
  std::size_t end;  // begin + wLength, inside the parent
  std::uint16_t value_length;
  std::size_t key_begin;
  std::size_t key_length;  // characters, without the NUL
  std::size_t value_begin;
  std::size_t children_begin;
};

std::optional<node> read_node(const byte_reader& tree, std::size_t begin, std::size_t parent_end) {
  const auto w_length = tree.u16_at(begin);
  const auto w_value_length = tree.u16_at(begin + 2);
  const auto w_type = tree.u16_at(begin + 4);
  if (!w_length || !w_value_length || !w_type || *w_length < 6) return std::nullopt;
  if (*w_length > parent_end - begin) return std::nullopt;  // runs past its parent
  node n{begin, begin + *w_length, *w_value_length, begin + 6, 0, 0, 0};
  std::size_t at = n.key_begin;
  while (true) {
    const auto c = tree.u16_at(at);
    if (!c || at + 2 > n.end) return std::nullopt;  // a key without its terminator
    at += 2;
    if (*c == 0) break;
  }
  n.key_length = (at - 2 - n.key_begin) / 2;
  n.value_begin = align4(at);
  const std::size_t value_bytes = *w_type == 1 ? std::size_t{*w_value_length} * 2 : *w_value_length;
  n.children_begin = align4(n.value_begin + value_bytes);
  return n;
}

bool key_is(const byte_reader& tree, const node& n, std::u16string_view part) {
  if (n.key_length != part.size()) return false;
  for (std::size_t i = 0; i < part.size(); ++i)
    if (fold(*tree.u16_at(n.key_begin + 2 * i)) != fold(part[i])) return false;
  return true;
}

}  // namespace

std::optional<std::vector<std::byte>> read_version_resource(const pe_image& image) {
  const auto data = find_version_resource(image);
  if (!data || !image.contains(data->rva, data->size)) return std::nullopt;
  return image.read_rva(data->rva, std::min(data->size, max_tree_size));
}

bool query_version_tree(std::span<const std::byte> bytes, std::u16string_view path,
                        const void** value, std::uint32_t* length) {
  const byte_reader tree{bytes};
  auto current = read_node(tree, 0, tree.size());
  if (!current) return false;
  std::size_t pos = 0;
  while (pos <= path.size()) {
    const std::size_t cut = std::min(path.find(u'\\', pos), path.size());
    const std::u16string_view part = path.substr(pos, cut - pos);
    pos = cut + 1;
    if (part.empty()) continue;
    // Children, each at the 32-bit boundary after its elder sibling; every
    // step moves forward, and a wLength of 0 ends the list.
    std::optional<node> match;
    for (std::size_t at = current->children_begin; at < current->end;) {
      const auto child = read_node(tree, at, current->end);
      if (!child) break;
      if (key_is(tree, *child, part)) {
        match = child;
        break;
      }
      at = align4(child->end);
    }
    if (!match) return false;
    current = match;
  }
  *value = bytes.data() + std::min(current->value_begin, bytes.size());
  *length = current->value_length;
  return true;
}

}  // namespace tolmark
