// A VS_VERSIONINFO tree as it comes, with the queries the reader makes; the
// first bytes of the input choose the path. The kept lists of
// version_tree_queries must give the same answers.
#include <cstdint>
#include <string>
#include <string_view>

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
  // All names at once under a list of tables answer as each name asked of
  // each table in turn.
  static const std::uint32_t tables[] = {0x040904E4, 0x040904B0, 0x040704B0, 0x040904B0};
  static const std::u16string_view names[] = {u"ProductName", u"productname", u"CompanyName",
                                              u"x\\y", u""};
  constexpr std::size_t count = sizeof names / sizeof *names;
  const void* values[count];
  std::uint32_t lengths[count];
  bool batch_found[count];
  kept.query_strings(tables, sizeof tables / sizeof *tables, names, count, values, lengths,
                     batch_found);
  for (std::size_t n = 0; n < count; ++n) {
    const void* one_value = nullptr;
    std::uint32_t one_length = 0;
    bool one = false;
    for (const std::uint32_t pair : tables)
      if ((one = kept.query_string(static_cast<std::uint16_t>(pair >> 16),
                                   static_cast<std::uint16_t>(pair), names[n], &one_value,
                                   &one_length)))
        break;
    if (one != batch_found[n] || (one && (one_value != values[n] || one_length != lengths[n])))
      __builtin_trap();
  }
  return 0;
}
