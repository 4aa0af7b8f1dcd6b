#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "pe/pe_image.hpp"
#include "pe/refusals.hpp"

namespace tolmark {

// The file's version resource: where its data entry places it and how many
// bytes the image maps from there.
struct version_resource {
  std::uint32_t rva = 0;
  std::uint32_t size = 0;
  std::uint32_t mapped = 0;

  // What GetFileVersionInfoSizeExW reports for it: twice the resource and 4
  // bytes, room the platform keeps for converted text.
  std::uint32_t info_size() const { return 2 * size + 4; }
  // The byte count the fill is given: the whole room, unless the mapping ends
  // inside the resource, when only what it maps is read.
  std::uint32_t fill_size(std::uint32_t room) const;
};

// Nothing when the image has no version resource, or one the platform would
// not hand out (over 64 MiB, or not mapped at all).
std::optional<version_resource> read_version_resource(const pe_image& image,
                                                      const refusals& why = {});

// GetFileVersionInfoExW's copy into `block`, `size` bytes already zero: the
// resource up to `size` bytes (as much of it as the image maps), read from
// the image straight into the block, then the "FE2X" signature where the
// root's wLength says the tree ends, when the block has room for it there.
// Returns the end of what it wrote.
std::size_t fill_version_block(const version_resource& resource, const pe_image& image,
                               std::byte* block, std::uint32_t size);

// VerQueryValueW over the block's VS_VERSIONINFO tree, which the walk never
// leaves: `path` split on backslashes, empty parts skipped, each part matched
// case-insensitively against a child's whole key. On success, the value's
// location inside `tree` and the node's wValueLength.
bool query_version_tree(std::span<const std::byte> tree, std::u16string_view path,
                        const void** value, std::uint32_t* length);

// The same queries of one tree, each node's children listed the first time
// a query passes it and kept for the next: the answers of
// query_version_tree, for one walk of the nodes the queries reach. The
// lists' room is kept from tree to tree.
class version_tree_queries {
 public:
  // Starts over on `tree` (the lists of the last one are forgotten).
  void reset(std::span<const std::byte> tree);
  std::span<const std::byte> tree() const { return tree_; }
  bool query(std::u16string_view path, const void** value, std::uint32_t* length);
  // query() of "\\StringFileInfo\\llllcccc\\name" (lowercase hex), the
  // table's node kept by its language and code page instead of its path.
  bool query_string(std::uint16_t language, std::uint16_t code_page, std::u16string_view name,
                    const void** value, std::uint32_t* length);

  // query_string() of each of `names` under each table of `pairs` (language
  // << 16 | code page) in turn, a name's first answer kept: each table's
  // children walked once for all names. `values`, `lengths` and `found` hold
  // a slot a name.
  void query_strings(const std::uint32_t* pairs, std::size_t pair_count,
                     const std::u16string_view* names, std::size_t name_count, const void** values,
                     std::uint32_t* lengths, bool* found);

  struct node {
    std::uint32_t begin;
    std::uint16_t w_length;
    std::uint16_t w_value_length;
    std::uint32_t key_begin;
    std::uint32_t key_length;  // characters, without the NUL
    std::uint32_t value_begin;
    std::uint32_t children_begin;
    bool keyed;           // false when the key runs out of the block: it matches no part
    std::uint16_t first;  // the key's first character folded, 0 for an empty key
  };

 private:
  struct listing {
    std::uint32_t parent;  // the node's begin
    std::uint32_t first, count;
  };
  const listing& children_of(const node& parent);
  bool key_is(const node& n, std::u16string_view part) const;
  // Moves `current` to its child whose key is `part`; false when none is.
  bool child(node& current, std::u16string_view part);
  // Follows `path`'s parts from `current`; false when one is not found.
  bool descend(node& current, std::u16string_view path);

  std::span<const std::byte> tree_;
  bool wide_ = true, root_read_ = false, has_root_ = false;
  // The root's "StringFileInfo" child, which every table query passes.
  bool strings_read_ = false, has_strings_ = false;
  node strings_{};
  node root_{};
  std::vector<node> children_;
  std::vector<listing> listings_;
  struct table_memo {
    bool known = false, found = false;
    std::uint32_t pair = 0;  // language << 16 | code page
    node at{};
  };
  std::array<table_memo, 4> tables_;
  std::size_t next_table_ = 0;
  bool read_root();
  // The node of the table of `pair` (language << 16 | code page), kept for
  // the next query of the same table; null when the tree has none.
  const node* table(std::uint32_t pair);
  bool answer(node current, std::u16string_view rest, const void** value, std::uint32_t* length);
};

}  // namespace tolmark
