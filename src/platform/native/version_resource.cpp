#include "platform/native/version_resource.hpp"

#include <algorithm>

#include "common/byte_reader.hpp"
#include "common/pe_image.hpp"

namespace tolmark {
namespace {

constexpr std::size_t resource_directory = 2;
constexpr std::uint32_t rt_version = 16;
constexpr std::uint32_t vs_version_info = 1;
constexpr std::uint16_t en_us = 0x0409;
constexpr std::uint32_t subdirectory_bit = 0x80000000;
constexpr std::uint32_t max_tree_size = 0xFFFF;  // a VS_VERSIONINFO's wLength is 16 bits
// More entries than any real directory holds; a larger count is damage.
constexpr std::uint32_t max_entries = 4096;

struct directory_entry {
  std::uint32_t name;  // an ID unless the high bit is set
  std::uint32_t offset;
};

// IMAGE_RESOURCE_DIRECTORY: 16 bytes, NumberOfNamedEntries (u16 at 12) and
// NumberOfIdEntries (u16 at 14), followed by that many 8-byte entries (Name
// or ID, OffsetToData), named ones first. Offsets count from the start of
// the resource section.
std::optional<std::vector<directory_entry>> read_directory(const pe_image& image,
                                                           std::uint32_t base,
                                                           std::uint32_t offset) {
  if (offset > UINT32_MAX - base - 16) return std::nullopt;
  const auto header = image.read_rva(base + offset, 16);
  if (!header) return std::nullopt;
  const byte_reader h{*header};
  const std::uint32_t count = std::uint32_t{*h.u16_at(12)} + *h.u16_at(14);
  if (count == 0 || count > max_entries) return std::nullopt;
  const auto table = image.read_rva(base + offset + 16, count * 8);
  if (!table) return std::nullopt;
  const byte_reader t{*table};
  std::vector<directory_entry> entries(count);
  for (std::uint32_t i = 0; i < count; ++i) entries[i] = {*t.u32_at(8 * i), *t.u32_at(8 * i + 4)};
  return entries;
}

// The subdirectory of the entry with ID `id`, or of the first entry when `id`
// is not given or not found and `fallback` allows it.
std::optional<directory_entry> pick(const std::vector<directory_entry>& entries,
                                    std::optional<std::uint32_t> id, bool fallback) {
  for (const directory_entry& e : entries)
    if (id && e.name == *id) return e;
  if (fallback) return entries.front();
  return std::nullopt;
}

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

std::optional<std::vector<std::byte>> read_version_resource(platform_file& file) {
  const auto image = pe_image::read(file);
  if (!image) return std::nullopt;
  const auto resources = image->data_directory(resource_directory);
  if (!resources) return std::nullopt;
  const std::uint32_t base = resources->rva;

  // Type, name and language: three levels, each a subdirectory but the last,
  // which names the data entry. The walk has a fixed depth, so a tree that
  // points back into itself cannot make it loop.
  const auto types = read_directory(*image, base, 0);
  if (!types) return std::nullopt;
  const auto type = pick(*types, rt_version, false);
  if (!type || !(type->offset & subdirectory_bit)) return std::nullopt;
  const auto names = read_directory(*image, base, type->offset & ~subdirectory_bit);
  if (!names) return std::nullopt;
  const auto name = pick(*names, vs_version_info, true);
  if (!(name->offset & subdirectory_bit)) return std::nullopt;
  const auto languages = read_directory(*image, base, name->offset & ~subdirectory_bit);
  if (!languages) return std::nullopt;
  const auto language = pick(*languages, en_us, true);
  if (language->offset & subdirectory_bit) return std::nullopt;

  // IMAGE_RESOURCE_DATA_ENTRY: OffsetToData (an RVA), Size, CodePage.
  if (language->offset > UINT32_MAX - base - 16) return std::nullopt;
  const auto data_entry = image->read_rva(base + language->offset, 16);
  if (!data_entry) return std::nullopt;
  const byte_reader entry{*data_entry};
  const std::uint32_t size = std::min(*entry.u32_at(4), max_tree_size);
  if (size == 0) return std::nullopt;
  return image->read_rva(*entry.u32_at(0), size);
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
