#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "pe/pe_image.hpp"
#include "pe/refusals.hpp"

namespace tolmark {

// The file's version resource: where its data entry places it, how many
// bytes the image maps from there, and those bytes (all of the resource,
// unless the mapping ends first), when asked for.
struct version_resource {
  std::uint32_t rva = 0;
  std::uint32_t size = 0;
  std::uint32_t mapped = 0;
  std::vector<std::byte> bytes;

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
                                                      const refusals& why = {},
                                                      bool with_bytes = true);

// GetFileVersionInfoExW's copy into `block`, `size` bytes already zero: the
// resource up to `size` bytes, then the "FE2X" signature where the root's
// wLength says the tree ends, when the block has room for it there.
void fill_version_block(const version_resource& resource, std::byte* block, std::uint32_t size);

// VerQueryValueW over the block's VS_VERSIONINFO tree, which the walk never
// leaves: `path` split on backslashes, empty parts skipped, each part matched
// case-insensitively against a child's whole key. On success, the value's
// location inside `tree` and the node's wValueLength.
bool query_version_tree(std::span<const std::byte> tree, std::u16string_view path,
                        const void** value, std::uint32_t* length);

}  // namespace tolmark
