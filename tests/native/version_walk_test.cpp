// The walk that the version query makes of a block, as the DLL checks it
// under Wine before asking: a walk said to stay inside a block cut short must
// find what it finds in the whole tree (it read nothing past the cut), and a
// damaged wLength that sends it past the block is caught.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "pe/version_resource.hpp"
#include "pe_builder.hpp"
#include "platform/win32/version_walk.hpp"

namespace tolmark {
namespace {

using fixtures::binary_value;
using fixtures::dwords;
using fixtures::encode;
using fixtures::text_value;
using fixtures::version_node;

const char16_t* const paths[] = {
    u"\\",
    u"\\VarFileInfo\\Translation",
    u"\\StringFileInfo\\040904b0\\ProductName",
    u"\\StringFileInfo\\040904B0\\comments",
    u"\\StringFileInfo\\040904b0\\LegalTrademarks",  // not there: every sibling is passed
    u"\\StringFileInfo\\040704b0\\FileVersion",
    u"\\StringFileInfo\\040904e4\\ProductName",
    u"\\Missing\\Deeper",
};

std::vector<std::byte> sample_tree() {
  version_node table{u"040904b0"};
  table.children = {text_value(u"CompanyName", u"Example Corp."),
                    text_value(u"ProductName", u"Sample"), text_value(u"Comments", u"")};
  version_node german{u"040704b0"};
  german.children = {text_value(u"FileVersion", u"1.2")};
  version_node strings{u"StringFileInfo"};
  strings.children = {table, german};
  version_node vars{u"VarFileInfo"};
  vars.children = {binary_value(u"Translation", dwords({0x04B00409}))};
  version_node root = binary_value(u"VS_VERSION_INFO", dwords({0xFEEF04BD, 0x10000, 1, 2, 3, 4}));
  root.children = {strings, vars};
  return encode(root);
}

bool inside(const std::vector<std::byte>& block, std::size_t size, const char16_t* path) {
  return version_walk{block.data(), static_cast<std::uint32_t>(size)}.stays_inside(path);
}

std::size_t find_key(const std::vector<std::byte>& tree, std::u16string_view key) {
  for (std::size_t at = 0; at + 2 * key.size() <= tree.size(); at += 2) {
    bool same = true;
    for (std::size_t i = 0; i < key.size() && same; ++i)
      same = std::to_integer<char16_t>(tree[at + 2 * i]) == key[i] &&
             tree[at + 2 * i + 1] == std::byte{0};
    if (same) return at - 6;  // the node starts before wLength, wValueLength and wType
  }
  ADD_FAILURE() << "no such key";
  return 0;
}

void set_u16(std::vector<std::byte>& tree, std::size_t at, std::uint16_t value) {
  tree[at] = static_cast<std::byte>(value & 0xFF);
  tree[at + 1] = static_cast<std::byte>(value >> 8);
}

TEST(VersionWalk, AWholeTreeIsWalkedInside) {
  const std::vector<std::byte> tree = sample_tree();
  for (const char16_t* path : paths) EXPECT_TRUE(inside(tree, tree.size(), path)) << &path - paths;
}

// Cut at every length: where the walk is said to stay inside, the bytes after
// the cut cannot change its answer.
TEST(VersionWalk, AWalkSaidInsideReadsNothingPastTheBlock) {
  const std::vector<std::byte> whole = sample_tree();
  for (std::size_t cut = 0; cut <= whole.size(); ++cut) {
    const std::vector<std::byte> block(whole.begin(), whole.begin() + static_cast<long>(cut));
    for (const char16_t* path : paths) {
      if (!inside(block, cut, path)) continue;
      const void* want_value = nullptr;
      std::uint32_t want_length = 0;
      const bool want = query_version_tree(whole, path, &want_value, &want_length);
      const void* got_value = nullptr;
      std::uint32_t got_length = 0;
      const bool got = query_version_tree(block, path, &got_value, &got_length);
      ASSERT_EQ(got, want) << "cut " << cut << ", path #" << (&path - paths);
      if (want) {
        ASSERT_EQ(got_length, want_length) << "cut " << cut << ", path #" << (&path - paths);
      }
    }
  }
  // A block that ends inside the root's key holds no walk at all.
  EXPECT_FALSE(inside(whole, 20, u"\\"));
}

TEST(VersionWalk, AWLengthPastTheBlockIsCaught) {
  std::vector<std::byte> tree = sample_tree();
  const std::size_t table = find_key(tree, u"040904b0");
  set_u16(tree, table, 0x8000);  // the table's children now run far past the block
  // A name found before the table's true end is found inside; one that is
  // missing steps on past the block.
  EXPECT_TRUE(inside(tree, tree.size(), u"\\StringFileInfo\\040904b0\\ProductName"));
  EXPECT_FALSE(inside(tree, tree.size(), u"\\StringFileInfo\\040904b0\\LegalTrademarks"));
  // A sibling of wLength 0 ends the children where it stands.
  set_u16(tree, find_key(tree, u"040704b0"), 0);
  EXPECT_TRUE(inside(tree, tree.size(), u"\\StringFileInfo\\040904b0\\LegalTrademarks"));
}

TEST(VersionWalk, AKeyThatMatchesOnlyBeyondAsciiIsNotAsked) {
  std::vector<std::byte> tree = sample_tree();
  const std::size_t vars = find_key(tree, u"VarFileInfo");
  set_u16(tree, vars + 6, 0x0176);  // a 'V' beyond ASCII
  EXPECT_FALSE(inside(tree, tree.size(), u"\\VarFileInfo\\Translation"));
  EXPECT_TRUE(inside(tree, tree.size(), u"\\StringFileInfo\\040904b0\\ProductName"));
}

// The 16-bit form (8-bit keys after wLength and wValueLength): its value is
// read too, and must stand in the block.
TEST(VersionWalk, TheSixteenBitFormsValueMustStandInTheBlock) {
  const auto node = [](const std::string& key, std::uint16_t value_length,
                       std::vector<std::byte> rest) {
    std::vector<std::byte> b(4);
    for (const char c : key) b.push_back(static_cast<std::byte>(c));
    b.push_back(std::byte{0});
    while (b.size() % 4) b.push_back(std::byte{0});
    b.insert(b.end(), rest.begin(), rest.end());
    while (b.size() % 4) b.push_back(std::byte{0});
    set_u16(b, 0, static_cast<std::uint16_t>(b.size()));
    set_u16(b, 2, value_length);
    return b;
  };
  std::vector<std::byte> value;
  for (const char c : std::string("Sample")) value.push_back(static_cast<std::byte>(c));
  value.push_back(std::byte{0});
  const auto name = node("ProductName", static_cast<std::uint16_t>(value.size()), value);
  std::vector<std::byte> tree =
      node("VS_VERSION_INFO", 0, node("StringFileInfo", 0, node("040904E4", 0, name)));
  const char16_t* path = u"\\StringFileInfo\\040904e4\\ProductName";
  EXPECT_TRUE(inside(tree, tree.size(), path));
  const std::size_t name_at = tree.size() - name.size();
  set_u16(tree, name_at + 2, 0x4000);  // a value that runs past the block
  EXPECT_FALSE(inside(tree, tree.size(), path));
}

}  // namespace
}  // namespace tolmark
