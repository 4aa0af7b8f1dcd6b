#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "pe/pe_image.hpp"

namespace tolmark {

// The bytes of the file's RT_VERSION resource (VS_VERSIONINFO and all below
// it), at most as many as a VS_VERSIONINFO can span; nothing when the file
// has none. Among several, resource 1 is taken if present, else the first;
// among its languages en-US (0x0409) if present, else the first.
std::optional<std::vector<std::byte>> read_version_resource(const pe_image& image);

// VerQueryValueW over a VS_VERSIONINFO tree: `path` split on backslashes,
// empty parts skipped, each part matched case-insensitively against a
// child's whole key. On success, the value's location inside `tree` and the
// node's wValueLength.
bool query_version_tree(std::span<const std::byte> tree, std::u16string_view path,
                        const void** value, std::uint32_t* length);

}  // namespace tolmark
