// The native platform's queries keep the children lists of the nodes they
// pass; they must answer as the walk from the root does, for whole trees
// and for every one-byte damage of one, one object reused from tree to tree;
// the string queries answer as the paths they stand for.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <iterator>
#include <string>
#include <vector>

#include "common/text_codec.hpp"
#include "pe/version_resource.hpp"
#include "pe_builder.hpp"

namespace tolmark {
namespace {

using fixtures::binary_value;
using fixtures::dwords;
using fixtures::encode;
using fixtures::text_value;
using fixtures::version_node;

const char16_t* const paths[] = {
    u"\\",
    u"",
    u"\\VarFileInfo\\Translation",
    u"\\varfileinfo\\\\TRANSLATION\\",
    u"\\StringFileInfo\\040904b0\\ProductName",
    u"\\StringFileInfo\\040904B0\\productname",
    u"\\StringFileInfo\\040904e4\\ProductName",
    u"\\StringFileInfo\\040904b0\\CompanyName",
    u"\\StringFileInfo\\040904b0\\Comments",
    u"\\StringFileInfo\\040904b0\\Product",
    u"\\StringFileInfo\\040904b0\\ProductNameX",
    u"\\StringFileInfo\\040704b0\\FileVersion",
    u"\\StringFileInfo\\040704b0\\FileVersion\\deeper",
    u"\\StringFileInfo",
    u"\\StringFileInfo\\040904b0",
};

// String queries by language, code page and name, each asked as the path it
// stands for: the tables' nodes are kept by their pair, not their path.
struct string_query {
  std::uint16_t language, code_page;
  const char16_t* name;
  const char16_t* path;
};
const string_query string_queries[] = {
    {0x0409, 0x04B0, u"ProductName", u"\\StringFileInfo\\040904b0\\ProductName"},
    {0x0409, 0x04B0, u"productname", u"\\StringFileInfo\\040904b0\\productname"},
    {0x0409, 0x04E4, u"ProductName", u"\\StringFileInfo\\040904e4\\ProductName"},
    {0x0409, 0x04B0, u"Comments", u"\\StringFileInfo\\040904b0\\Comments"},
    {0x0407, 0x04B0, u"FileVersion", u"\\StringFileInfo\\040704b0\\FileVersion"},
    {0x0407, 0x04B0, u"FileVersion\\deeper", u"\\StringFileInfo\\040704b0\\FileVersion\\deeper"},
    {0xABCD, 0xEF01, u"ProductName", u"\\StringFileInfo\\abcdef01\\ProductName"},
    {0x0409, 0x04B0, u"", u"\\StringFileInfo\\040904b0\\"},
};

std::vector<std::byte> sample_tree() {
  version_node table{u"040904b0"};
  table.children = {
      text_value(u"CompanyName", u"Example Corp."), text_value(u"ProductName", u"Sample"),
      text_value(u"ProductName", u"Second of the same key"), text_value(u"Comments", u"")};
  version_node german{u"040704b0"};
  german.children = {text_value(u"FileVersion", u"1.2")};
  version_node strings{u"StringFileInfo"};
  strings.children = {table, german};
  version_node vars{u"VarFileInfo"};
  vars.children = {binary_value(u"Translation", dwords({0x04B00409, 0x04B00407}))};
  version_node root = binary_value(u"VS_VERSION_INFO", dwords({0xFEEF04BD, 0x10000, 1, 2, 3, 4}));
  root.children = {strings, vars};
  return encode(root);
}

// The 16-bit layout: 8-bit keys, no wType.
std::vector<std::byte> narrow_tree() {
  const auto node = [](const std::string& key, std::uint16_t value_length,
                       std::vector<std::byte> rest) {
    std::vector<std::byte> b(4);
    for (const char c : key) b.push_back(static_cast<std::byte>(c));
    b.push_back(std::byte{0});
    while (b.size() % 4) b.push_back(std::byte{0});
    b.insert(b.end(), rest.begin(), rest.end());
    while (b.size() % 4) b.push_back(std::byte{0});
    b[0] = std::byte(b.size() & 0xFF);
    b[1] = std::byte(b.size() >> 8);
    b[2] = std::byte(value_length & 0xFF);
    b[3] = std::byte(value_length >> 8);
    return b;
  };
  const std::string text = "Sample";
  std::vector<std::byte> value;
  for (const char c : text) value.push_back(static_cast<std::byte>(c));
  value.push_back(std::byte{0});
  const auto name = node("ProductName", static_cast<std::uint16_t>(value.size()), value);
  const auto table = node("040904E4", 0, name);
  const auto strings = node("StringFileInfo", 0, table);
  return node("VS_VERSION_INFO", 0, strings);
}

void expect_same_answers(version_tree_queries& kept, const std::vector<std::byte>& tree,
                         const std::string& what) {
  kept.reset(tree);
  // Twice over, so that the second round runs on the kept lists.
  for (int round = 0; round < 2; ++round) {
    for (const char16_t* path : paths) {
      const void* want_value = nullptr;
      std::uint32_t want_length = 0;
      const bool want = query_version_tree(tree, path, &want_value, &want_length);
      const void* got_value = nullptr;
      std::uint32_t got_length = 0;
      const bool got = kept.query(path, &got_value, &got_length);
      ASSERT_EQ(got, want) << what << ", path #" << (&path - paths);
      if (want) {
        ASSERT_EQ(got_value, want_value) << what;
        ASSERT_EQ(got_length, want_length) << what;
      }
    }
    for (const string_query& q : string_queries) {
      const void* want_value = nullptr;
      std::uint32_t want_length = 0;
      const bool want = query_version_tree(tree, q.path, &want_value, &want_length);
      const void* got_value = nullptr;
      std::uint32_t got_length = 0;
      const bool got = kept.query_string(q.language, q.code_page, q.name, &got_value, &got_length);
      ASSERT_EQ(got, want) << what << ", string query #" << (&q - string_queries);
      if (want) {
        ASSERT_EQ(got_value, want_value) << what;
        ASSERT_EQ(got_length, want_length) << what;
      }
    }
    // All names at once under a list of tables: each name's answer is the
    // walk's under the first table that has it.
    static const std::uint32_t tables[] = {0xABCDEF01, 0x040904E4, 0x040904B0, 0x040704B0,
                                           0x040904B0};
    static const std::u16string_view names[] = {u"ProductName", u"productname",         u"Comments",
                                                u"FileVersion", u"FileVersion\\deeper", u"",
                                                u"CompanyName"};
    constexpr std::size_t name_count = std::size(names);
    const void* values[name_count];
    std::uint32_t lengths[name_count];
    bool found[name_count];
    kept.query_strings(tables, std::size(tables), names, name_count, values, lengths, found);
    for (std::size_t n = 0; n < name_count; ++n) {
      bool want = false;
      const void* want_value = nullptr;
      std::uint32_t want_length = 0;
      for (const std::uint32_t pair : tables) {
        char table[9];
        std::snprintf(table, sizeof table, "%08x", static_cast<unsigned>(pair));
        const std::u16string path =
            u"\\StringFileInfo\\" + utf16_from_bytes(table) + u"\\" + std::u16string{names[n]};
        if ((want = query_version_tree(tree, path, &want_value, &want_length))) break;
      }
      ASSERT_EQ(found[n], want) << what << ", name #" << n << " of the batch";
      if (want) {
        ASSERT_EQ(values[n], want_value) << what << ", name #" << n << " of the batch";
        ASSERT_EQ(lengths[n], want_length) << what << ", name #" << n << " of the batch";
      }
    }
  }
}

TEST(VersionTreeQueries, AnswerAsTheWalkFromTheRoot) {
  version_tree_queries kept;
  const std::vector<std::byte> whole = sample_tree();
  {
    SCOPED_TRACE("whole tree");
    expect_same_answers(kept, whole, "whole");
    const void* value = nullptr;
    std::uint32_t length = 0;
    ASSERT_TRUE(kept.query(u"\\StringFileInfo\\040904b0\\ProductName", &value, &length));
    EXPECT_EQ(std::u16string(static_cast<const char16_t*>(value)), u"Sample");  // the first
  }
  expect_same_answers(kept, narrow_tree(), "16-bit layout");
  for (std::size_t cut = 0; cut <= whole.size(); cut += 2)
    expect_same_answers(kept, {whole.begin(), whole.begin() + static_cast<long>(cut)},
                        "cut at " + std::to_string(cut));
}

TEST(VersionTreeQueries, AnswerAsTheWalkFromTheRootForEveryDamagedByte) {
  version_tree_queries kept;
  for (const std::vector<std::byte>& tree : {sample_tree(), narrow_tree()}) {
    for (std::size_t at = 0; at < tree.size(); ++at) {
      for (const unsigned change : {0x00u, 0xFFu, 0x20u, 0x04u}) {
        std::vector<std::byte> damaged = tree;
        damaged[at] = change == 0x20u || change == 0x04u
                          ? static_cast<std::byte>(std::to_integer<unsigned>(tree[at]) ^ change)
                          : static_cast<std::byte>(change);
        expect_same_answers(kept, damaged,
                            "byte " + std::to_string(at) + " changed by " + std::to_string(change));
        if (testing::Test::HasFatalFailure()) return;
      }
    }
  }
}

}  // namespace
}  // namespace tolmark
