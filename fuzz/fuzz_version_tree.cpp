// A VS_VERSIONINFO tree as it comes, with the queries the reader makes; the
// first bytes of the input choose the path. The kept lists of
// version_tree_queries must give the same answers.
#include <string>

#include "common/text_codec.hpp"
#include "pe/version_resource.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const char16_t* const paths[] = {u"\\",
                                          u"\\VarFileInfo\\Translation",
                                          u"\\StringFileInfo\\040904b0\\ProductName",
                                          u"\\StringFileInfo\\040904E4\\CompanyName",
                                          u"\\\\StringFileInfo\\\\\\x",
                                          u"\\StringFileInfo\\040704b0\\OriginalFilename\\deeper"};
  if (size < 1) return 0;
  const char16_t* path = paths[data[0] % (sizeof paths / sizeof *paths)];
  std::span<const std::byte> tree{reinterpret_cast<const std::byte*>(data + 1), size - 1};
  const void* value = nullptr;
  std::uint32_t length = 0;
  const bool found = tolmark::query_version_tree(tree, path, &value, &length);
  if (found) {
    const auto* at = static_cast<const std::byte*>(value);
    if (at < tree.data() || at > tree.data() + tree.size()) __builtin_trap();
  }
  // The kept lists answer as the walk from the root, on their first query
  // and on one after the others have been listed.
  static tolmark::version_tree_queries kept;
  kept.reset(tree);
  for (int round = 0; round < 2; ++round) {
    const void* kept_value = nullptr;
    std::uint32_t kept_length = 0;
    const bool kept_found = kept.query(path, &kept_value, &kept_length);
    if (kept_found != found || (found && (kept_value != value || kept_length != length)))
      __builtin_trap();
    for (const char16_t* other : paths) kept.query(other, &kept_value, &kept_length);
  }
  return 0;
}
