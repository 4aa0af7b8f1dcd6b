// A VS_VERSIONINFO tree as it comes, with the queries the reader makes; the
// first bytes of the input choose the path.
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
  if (tolmark::query_version_tree(tree, path, &value, &length)) {
    const auto* at = static_cast<const std::byte*>(value);
    if (at < tree.data() || at > tree.data() + tree.size()) __builtin_trap();
  }
  return 0;
}
