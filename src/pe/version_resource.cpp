#include "pe/version_resource.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "base/byte_reader.hpp"
#include "base/utf16_nul.hpp"
#include "pe/pe_resources.hpp"

namespace tolmark {
namespace {

// Keys in UTF-16 (the 32-bit form) unless byte 4 is text: there the 16-bit
// form's key starts, where the 32-bit form has its wType (0 or 1).
bool is_wide(std::span<const std::byte> bytes) {
  return !(bytes.size() > 4 && std::to_integer<std::int8_t>(bytes[4]) >= 0x20);
}

// The next part of a path of backslash-separated keys from `pos`, empty ones
// skipped; an empty view once the path is used up.
std::u16string_view next_part(std::u16string_view path, std::size_t& pos) {
  while (pos <= path.size()) {
    const std::size_t cut = std::min(path.find(u'\\', pos), path.size());
    const std::u16string_view part = path.substr(pos, cut - pos);
    pos = cut + 1;
    if (!part.empty()) return part;
  }
  return {};
}

// No version resource comes near this; the room for a larger one (twice its
// size) would not fit a 32-bit host, and a crafted size must not make a
// reader touch that much memory.
constexpr std::uint32_t max_resource_size = 64u << 20;
constexpr std::string_view signature = "FE2X";

// Whether `text` holds a backslash, eight units tested at once where it has
// that many.
bool has_backslash(std::u16string_view text) {
  std::size_t i = 0;
#if defined(__SSE2__)
  if (text.size() >= 8) {
    const __m128i backslash = _mm_set1_epi16(u'\\');
    const auto at = [&](std::size_t from) {
      const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text.data() + from));
      return _mm_movemask_epi8(_mm_cmpeq_epi16(v, backslash)) != 0;
    };
    for (; i + 8 <= text.size(); i += 8)
      if (at(i)) return true;
    return at(text.size() - 8);  // the last units, tested again with some before them
  }
#endif
  for (; i < text.size(); ++i)
    if (text[i] == u'\\') return true;
  return false;
}

// Whether the `n` bytes at `a` and `b` are the same: a key's few bytes
// compared in place, eight at a time, the last eight over some already
// compared.
bool same_bytes(const void* a, const void* b, std::size_t n) {
  const auto* const x = static_cast<const unsigned char*>(a);
  const auto* const y = static_cast<const unsigned char*>(b);
  if (n < 8) {
    for (std::size_t i = 0; i < n; ++i)
      if (x[i] != y[i]) return false;
    return true;
  }
  const auto word = [](const unsigned char* p) {
    std::uint64_t w;
    std::memcpy(&w, p, 8);
    return w;
  };
  for (std::size_t i = 0; i + 8 < n; i += 8)
    if (word(x + i) != word(y + i)) return false;
  return word(x + n - 8) == word(y + n - 8);
}

std::uint16_t fold(std::uint16_t c) { return c >= u'A' && c <= u'Z' ? c + 32 : c; }

std::size_t align4(std::size_t v) { return (v + 3) & ~std::size_t{3}; }

// A VS_VERSIONINFO node: wLength, wValueLength, wType (u16 each), szKey
// (UTF-16, NUL-terminated), padding to 32 bits, the value (wValueLength
// characters when wType is not 0, bytes otherwise), padding, then the
// children, each at the 32-bit boundary after its elder sibling. The
// platform reads a node's key and value from where the node starts and uses
// wLength only to bound its children and to step to its next sibling.
//
// A tree whose byte 4 is a printable 7-bit character (0x20 to 0x7F, the byte
// compared as a signed char) is taken for the 16-bit layout, as the platform
// takes it: wLength, wValueLength, then szKey in
// 8-bit characters, and a value of wValueLength bytes.
struct node {
  bool wide;
  std::size_t begin;
  std::uint16_t w_length;
  std::uint16_t w_value_length;
  std::size_t key_begin;
  std::size_t key_length;  // characters, without the NUL
  std::size_t value_begin;
  std::size_t children_begin;
};

std::optional<std::uint16_t> key_char(const byte_reader& tree, const node& n, std::size_t i) {
  if (n.wide) return tree.u16_at(n.key_begin + 2 * i);
  if (!tree.fits(n.key_begin + i, 1)) return std::nullopt;
  return std::to_integer<std::uint16_t>(tree.bytes()[n.key_begin + i]);
}

// The node at `begin`, read in the form the queries list it in; a node whose
// header or key runs out of the block is not keyed.
version_tree_queries::node read_listed(std::span<const std::byte> tree, bool wide,
                                       std::size_t begin) {
  const std::byte* const bytes = tree.data();
  const std::size_t size = tree.size();
  const std::size_t head = wide ? 6 : 4;  // wLength, wValueLength and, 32-bit, wType
  version_tree_queries::node n{static_cast<std::uint32_t>(begin), 0, 0, 0, 0, 0, 0, false, 0};
  if (begin > size || size - begin < head) return n;
  const auto u16 = [bytes](std::size_t at) {
    return static_cast<std::uint16_t>(std::to_integer<unsigned>(bytes[at]) |
                                      std::to_integer<unsigned>(bytes[at + 1]) << 8);
  };
  const std::uint16_t w_type = wide ? u16(begin + 4) : 0;
  const std::size_t key_begin = begin + head;
  // The key up to its NUL, which must stand inside the block.
  std::size_t key_length, key_end;
  if (wide) {
    const std::size_t room = (size - key_begin) / 2;  // whole characters left in the block
    key_length = units_before_nul(bytes + key_begin, room);
    if (key_length == room) return n;  // the key runs out of the block
    key_end = key_begin + 2 * (key_length + 1);
  } else {
    const void* const nul = std::memchr(bytes + key_begin, 0, size - key_begin);
    if (!nul) return n;
    key_length = static_cast<std::size_t>(static_cast<const std::byte*>(nul) - (bytes + key_begin));
    key_end = key_begin + key_length + 1;
  }
  n.w_length = u16(begin);
  n.w_value_length = u16(begin + 2);
  n.key_begin = static_cast<std::uint32_t>(key_begin);
  n.key_length = static_cast<std::uint32_t>(key_length);
  const std::size_t value_begin = begin + align4(key_end - begin);
  n.value_begin = static_cast<std::uint32_t>(value_begin);
  const std::size_t value_bytes =
      w_type != 0 ? std::size_t{n.w_value_length} * 2 : n.w_value_length;
  n.children_begin = static_cast<std::uint32_t>(value_begin + align4(value_bytes));
  n.keyed = true;
  if (key_length)
    n.first = fold(wide ? u16(key_begin) : std::to_integer<std::uint16_t>(bytes[key_begin]));
  return n;
}

// The same node in the form the walk from the root keeps; nothing where it
// is not keyed.
std::optional<node> read_node(const byte_reader& tree, bool wide, std::size_t begin) {
  const version_tree_queries::node n = read_listed(tree.bytes(), wide, begin);
  if (!n.keyed) return std::nullopt;
  return node{wide,        n.begin,      n.w_length,    n.w_value_length,
              n.key_begin, n.key_length, n.value_begin, n.children_begin};
}

// Whether the node at `begin` has the key `part`, compared as it is read: a
// sibling whose key differs costs its first differing character.
bool key_at_is(const byte_reader& tree, bool wide, std::size_t begin, std::u16string_view part) {
  const node at{wide, begin, 0, 0, begin + (wide ? 6 : 4), 0, 0, 0};
  for (std::size_t i = 0;; ++i) {
    const auto c = key_char(tree, at, i);
    if (!c) return false;  // the key runs out of the block
    if (i == part.size()) return *c == 0;
    if (fold(*c) != fold(part[i])) return false;
  }
}

// The child of `parent` whose key is `part`: the children run from after the
// parent's value to the end its wLength gives; a child's wLength of 0 ends
// the list, as does the end of the block.
std::optional<node> find_child(const byte_reader& tree, const node& parent,
                               std::u16string_view part) {
  const std::size_t end = parent.begin + parent.w_length;
  for (std::size_t at = parent.children_begin; at < end;) {
    const auto w_length = tree.u16_at(at);
    if (!w_length) return std::nullopt;
    if (key_at_is(tree, parent.wide, at, part)) return read_node(tree, parent.wide, at);
    if (*w_length == 0) return std::nullopt;
    at += align4(*w_length);
  }
  return std::nullopt;
}

}  // namespace

std::uint32_t version_resource::fill_size(std::uint32_t room) const {
  return mapped < size ? std::min(room, mapped) : room;
}

std::optional<version_resource> read_version_resource(const pe_image& image, const refusals& why) {
  if (!image.mappable(why)) return std::nullopt;
  const auto data = find_version_resource(image, why);
  if (!data) return std::nullopt;
  if (data->size > max_resource_size)
    return why.refuse_rva(refusal_code::version_resource_too_large, "version resource over 64 MiB",
                          data->rva + 4),
           std::nullopt;
  const std::uint32_t mapped = image.mapped_from(data->rva);
  if (mapped == 0)
    return why.refuse_rva(refusal_code::resource_not_mapped, "version resource not mapped",
                          data->rva),
           std::nullopt;
  return version_resource{data->rva, data->size, mapped};
}

std::size_t fill_version_block(const version_resource& resource, const pe_image& image,
                               std::byte* block, std::uint32_t size) {
  // All of it is mapped from its address (read_version_resource found it
  // so), so the read cannot fail; zero past the raw data, as mapped.
  const std::size_t copied = std::min<std::size_t>({size, resource.size, resource.mapped});
  if (copied != 0 && !image.read_rva_into(resource.rva, static_cast<std::uint32_t>(copied), block))
    return 0;
  const std::uint32_t w_length = copied >= 2 ? std::to_integer<std::uint32_t>(block[0]) |
                                                   std::to_integer<std::uint32_t>(block[1]) << 8
                                             : 0;
  if (std::uint64_t{w_length} + signature.size() > size) return copied;
  std::memcpy(block + w_length, signature.data(), signature.size());
  return std::max<std::size_t>(copied, std::size_t{w_length} + signature.size());
}

bool query_version_tree(std::span<const std::byte> bytes, std::u16string_view path,
                        const void** value, std::uint32_t* length) {
  const byte_reader tree{bytes};
  auto current = read_node(tree, is_wide(bytes), 0);
  if (!current) return false;
  std::size_t pos = 0;
  for (std::u16string_view part; !(part = next_part(path, pos)).empty();) {
    current = find_child(tree, *current, part);
    if (!current) return false;
  }
  *value = bytes.data() + std::min(current->value_begin, bytes.size());
  *length = current->w_value_length;
  return true;
}

void version_tree_queries::reset(std::span<const std::byte> tree) {
  tree_ = tree;
  root_read_ = has_root_ = false;
  strings_read_ = has_strings_ = false;
  for (table_memo& m : tables_) m.known = false;
  children_.clear();
  listings_.clear();
}

// find_child's walk of the children, for every key at once.
const version_tree_queries::listing& version_tree_queries::children_of(const node& parent) {
  for (const listing& l : listings_)
    if (l.parent == parent.begin) return l;
  const byte_reader tree{tree_};
  listing l{parent.begin, static_cast<std::uint32_t>(children_.size()), 0};
  const std::size_t end = std::size_t{parent.begin} + parent.w_length;
  for (std::size_t at = parent.children_begin; at < end;) {
    const auto w_length = tree.u16_at(at);
    if (!w_length) break;
    children_.push_back(read_listed(tree_, wide_, at));
    ++l.count;
    if (*w_length == 0) break;
    at += align4(*w_length);
  }
  listings_.push_back(l);
  return listings_.back();
}

bool version_tree_queries::key_is(const node& n, std::u16string_view part) const {
  if (!n.keyed || n.key_length != part.size()) return false;
  const std::byte* key = tree_.data() + n.key_begin;  // read whole by read_node
  // Keys nearly always match as spelt: those bytes are compared at once
  // where UTF-16 units lie in memory as the tree stores them.
  if constexpr (std::endian::native == std::endian::little)
    if (wide_ && same_bytes(key, part.data(), 2 * part.size())) return true;
  for (std::size_t i = 0; i < part.size(); ++i) {
    const std::uint16_t c =
        wide_ ? static_cast<std::uint16_t>(std::to_integer<unsigned>(key[2 * i]) |
                                           std::to_integer<unsigned>(key[2 * i + 1]) << 8)
              : std::to_integer<std::uint16_t>(key[i]);
    if (fold(c) != fold(part[i])) return false;
  }
  return true;
}

bool version_tree_queries::child(node& current, std::u16string_view part) {
  const listing& l = children_of(current);
  const std::uint16_t first = fold(part[0]);  // a part is never empty here
  for (std::uint32_t i = 0; i < l.count; ++i) {
    const node& c = children_[l.first + i];
    if (c.key_length == part.size() && c.first == first && key_is(c, part)) {
      current = c;
      return true;
    }
  }
  return false;
}

bool version_tree_queries::descend(node& current, std::u16string_view path) {
  // A path of one part, as a value's name is, needs no splitting.
  if (!path.empty() && !has_backslash(path)) return child(current, path);
  std::size_t pos = 0;
  for (std::u16string_view part; !(part = next_part(path, pos)).empty();)
    if (!child(current, part)) return false;
  return true;
}

bool version_tree_queries::read_root() {
  if (!root_read_) {
    root_read_ = true;
    wide_ = is_wide(tree_);
    root_ = read_listed(tree_, wide_, 0);
    has_root_ = root_.keyed;
  }
  return has_root_;
}

bool version_tree_queries::answer(node current, std::u16string_view rest, const void** value,
                                  std::uint32_t* length) {
  if (!descend(current, rest)) return false;
  *value = tree_.data() + std::min<std::size_t>(current.value_begin, tree_.size());
  *length = current.w_value_length;
  return true;
}

const version_tree_queries::node* version_tree_queries::table(std::uint32_t pair) {
  if (!read_root()) return nullptr;
  table_memo* memo = nullptr;
  for (table_memo& m : tables_)
    if (m.known && m.pair == pair) {
      memo = &m;
      break;
    }
  if (!memo) {
    memo = &tables_[next_table_];
    next_table_ = (next_table_ + 1) % tables_.size();
    // "StringFileInfo\\llllcccc" from the root, its first part looked up
    // once for every table.
    if (!strings_read_) {
      strings_read_ = true;
      strings_ = root_;
      has_strings_ = child(strings_, u"StringFileInfo");
    }
    // Spelt as files spell it, in capitals, so that the key nearly always
    // compares whole; a key in small letters still matches, folded.
    static constexpr char hex[] = "0123456789ABCDEF";
    char16_t key[8];
    for (int i = 0; i < 8; ++i) key[i] = static_cast<char16_t>(hex[pair >> (28 - 4 * i) & 0xF]);
    memo->pair = pair;
    memo->at = strings_;
    memo->found = has_strings_ && child(memo->at, std::u16string_view{key, 8});
    memo->known = true;
  }
  return memo->found ? &memo->at : nullptr;
}

bool version_tree_queries::query_string(std::uint16_t language, std::uint16_t code_page,
                                        std::u16string_view name, const void** value,
                                        std::uint32_t* length) {
  const node* const at = table(std::uint32_t{language} << 16 | code_page);
  return at && answer(*at, name, value, length);
}

void version_tree_queries::query_strings(const std::uint32_t* pairs, std::size_t pair_count,
                                         const std::u16string_view* names, std::size_t name_count,
                                         const void** values, std::uint32_t* lengths, bool* found) {
  std::fill_n(found, name_count, false);
  std::size_t left = name_count;
  // Each name measured once, and known to be a path of its own or not.
  struct asked {
    std::u16string_view name;
    std::uint16_t first;  // folded, as a node keeps its key's first character
    bool path;            // empty, or with a backslash: walked part by part
  };
  constexpr std::size_t most = 16;
  std::array<asked, most> few;
  std::vector<asked> many(name_count > most ? name_count : 0);
  asked* const list = many.empty() ? few.data() : many.data();
  for (std::size_t n = 0; n < name_count; ++n) {
    const std::u16string_view name = names[n];
    const bool path = name.empty() || has_backslash(name);
    list[n] = {name, path ? std::uint16_t{0} : fold(name[0]), path};
  }
  // The plain names by the shape of their key, its length and folded first
  // character, a bit a name (at most 32 of them; more are asked one by one).
  if (name_count > 32) {
    for (std::size_t n = 0; n < name_count; ++n)
      for (std::size_t t = 0; t < pair_count && !found[n]; ++t)
        found[n] =
            query_string(static_cast<std::uint16_t>(pairs[t] >> 16),
                         static_cast<std::uint16_t>(pairs[t]), names[n], &values[n], &lengths[n]);
    return;
  }
  const auto shape = [](std::size_t length, std::uint16_t first) {
    return (length * 7 + first) & 63;
  };
  std::array<std::uint32_t, 64> by_shape{};
  for (std::size_t n = 0; n < name_count; ++n)
    if (!list[n].path) by_shape[shape(list[n].name.size(), list[n].first)] |= 1u << n;
  const byte_reader tree{tree_};
  // The tables walked: one named twice in the list answers nothing new.
  std::array<std::uint32_t, most> walked;
  std::size_t walked_count = 0;
  for (std::size_t t = 0; t < pair_count && left > 0; ++t) {
    const node* const at = table(pairs[t]);
    if (!at || std::find(walked.begin(), walked.begin() + walked_count, at->begin) !=
                   walked.begin() + walked_count)
      continue;
    if (walked_count < walked.size()) walked[walked_count++] = at->begin;
    // A name that is a path of its own is walked part by part.
    for (std::size_t n = 0; n < name_count; ++n)
      if (!found[n] && list[n].path && answer(*at, list[n].name, &values[n], &lengths[n])) {
        found[n] = true;
        --left;
      }
    // The table's children in one walk, as children_of() lists them: each
    // is matched against every name still looked for, and the first child
    // that a name matches answers it, as child() would.
    const std::size_t end = std::size_t{at->begin} + at->w_length;
    for (std::size_t pos = at->children_begin; pos < end && left > 0;) {
      const auto w_length = tree.u16_at(pos);
      if (!w_length) break;
      const node c = read_listed(tree_, wide_, pos);
      // Only names of the key's length and first character can match it.
      for (std::uint32_t candidates = by_shape[shape(c.key_length, c.first)]; candidates != 0;
           candidates &= candidates - 1) {
        const auto n = static_cast<std::size_t>(__builtin_ctz(candidates));
        if (found[n] || c.key_length != list[n].name.size() || c.first != list[n].first ||
            !key_is(c, list[n].name))
          continue;
        found[n] = true;
        values[n] = tree_.data() + std::min<std::size_t>(c.value_begin, tree_.size());
        lengths[n] = c.w_value_length;
        --left;
      }
      if (*w_length == 0) break;
      pos += align4(*w_length);
    }
  }
}

bool version_tree_queries::query(std::u16string_view path, const void** value,
                                 std::uint32_t* length) {
  // Walked from the root each time, on the children listed by earlier
  // queries: a report asks few paths, the string tables being asked by
  // query_strings().
  return read_root() && answer(root_, path, value, length);
}

}  // namespace tolmark
