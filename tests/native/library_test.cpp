#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "generated.hpp"
#include "tolmark/tolmark.h"
#include "tolmark/tolmark.hpp"

namespace tolmark {
namespace {

namespace fs = std::filesystem;

std::vector<std::byte> bytes_of(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::vector<char> chars{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  const auto* first = reinterpret_cast<const std::byte*>(chars.data());
  return {first, first + chars.size()};
}

std::vector<std::string> messages(const file_report& r) {
  std::vector<std::string> out;
  for (const reason& x : r.reasons) out.push_back(x.message());
  return out;
}

// Bytes in memory give the report, the reasons and the values that the same
// bytes give as a file; the runtime shim comes with the first report, asked
// for or not.
TEST(Library, BytesInMemoryReportAsTheFileDoes) {
  for (const auto* group : {&fixtures::header_cases(), &fixtures::version_cases(),
                            &fixtures::clr_cases(), &fixtures::signature_cases()})
    for (const auto& c : *group) {
      const fs::path p = fs::path(TOLMARK_GENERATED_DIR) / c.name;
      const std::vector<std::byte> bytes = c.bytes.empty() ? bytes_of(p) : c.bytes;
      const file_report from_memory = report_bytes(bytes.data(), bytes.size());
      EXPECT_EQ(from_memory.text, c.report) << c.name;
      const file_report from_file = report_file(utf16_from_bytes(p.native()).c_str());
      EXPECT_EQ(from_file.text, c.report) << c.name;
      EXPECT_EQ(messages(from_memory), messages(from_file)) << c.name;
      EXPECT_EQ(from_memory.machine, from_file.machine) << c.name;
      EXPECT_EQ(from_memory.not_after, from_file.not_after) << c.name;
    }
}

// One file_report written over file after file, by the name's bytes, holds
// what a fresh report of each file holds: no reason, value or text of the
// file before is left in it, whichever way the files follow each other.
TEST(Library, ReportWrittenOverAnotherIsTheFilesOwn) {
  std::vector<fs::path> paths;
  for (const auto* group : {&fixtures::header_cases(), &fixtures::version_cases(),
                            &fixtures::clr_cases(), &fixtures::signature_cases()})
    for (const auto& c : *group) paths.push_back(fs::path(TOLMARK_GENERATED_DIR) / c.name);
  paths.push_back("/nonexistent/x.exe");
  paths.push_back(TOLMARK_GENERATED_DIR);
  const auto same = [](const file_report& a, const file_report& b) {
    if (a.reasons.size() != b.reasons.size()) return false;
    for (std::size_t i = 0; i < a.reasons.size(); ++i)
      if (a.reasons[i].code != b.reasons[i].code || a.reasons[i].where != b.reasons[i].where ||
          a.reasons[i].offset != b.reasons[i].offset || a.reasons[i].text != b.reasons[i].text)
        return false;
    return a.text == b.text && a.machine == b.machine && a.characteristics == b.characteristics &&
           a.file_version.has_value() == b.file_version.has_value() &&
           a.product_version.has_value() == b.product_version.has_value() &&
           (!a.file_version || a.file_version->build == b.file_version->build) &&
           a.not_before == b.not_before && a.not_after == b.not_after;
  };
  file_report reused;
  for (int pass = 0; pass < 2; ++pass) {
    for (const fs::path& p : paths) {
      report_named(p.c_str(), reused);
      EXPECT_TRUE(same(reused, report_file(utf16_from_bytes(p.native()).c_str()))) << p;
    }
    std::reverse(paths.begin(), paths.end());
  }
}

// The C form of the same: a report described over another is the one a
// fresh tolmark_describe gives, and a call that cannot be done empties it.
TEST(Library, CReportDescribedOverAnotherIsTheFilesOwn) {
  const auto c_form = [](const tolmark_report* r) {
    std::string all = std::to_string(tolmark_report_present(r)) + tolmark_report_text(r);
    for (std::size_t i = 0; i < tolmark_reason_count(r); ++i)
      all += std::string{"|"} + tolmark_reason_message(r, i);
    unsigned short parts[4] = {};
    if (tolmark_report_file_version(r, parts)) all += "|v" + std::to_string(parts[2]);
    return all + "|" + std::to_string(tolmark_section_count(r));
  };
  std::vector<std::string> paths;
  for (const auto* group : {&fixtures::header_cases(), &fixtures::signature_cases()})
    for (const auto& c : *group) paths.push_back(fs::path(TOLMARK_GENERATED_DIR) / c.name);
  paths.push_back("/nonexistent/x.exe");
  tolmark_report* reused = tolmark_describe_bytes("", 0);
  ASSERT_NE(reused, nullptr);
  for (int pass = 0; pass < 2; ++pass) {
    for (const std::string& p : paths) {
      ASSERT_EQ(tolmark_describe_into(reused, p.c_str()), 1) << p;
      tolmark_report* fresh = tolmark_describe(p.c_str());
      EXPECT_EQ(c_form(reused), c_form(fresh)) << p;
      tolmark_report_free(fresh);
    }
    std::reverse(paths.begin(), paths.end());
  }
  EXPECT_EQ(tolmark_describe_into(reused, nullptr), 0);
  EXPECT_EQ(tolmark_reason_count(reused), 0u);
  EXPECT_FALSE(tolmark_report_present(reused));
  EXPECT_EQ(tolmark_describe_into(nullptr, paths[0].c_str()), 0);
  tolmark_report_free(reused);
}

TEST(Library, ValuesAreThoseTheTextsWereWrittenFrom) {
  const fs::path p = fs::path(TOLMARK_GENERATED_DIR) / "sig-plain-32.exe";
  const file_report r = report_file(utf16_from_bytes(p.native()).c_str());
  ASSERT_TRUE(r.has_report());
  EXPECT_EQ(r.machine, std::optional<std::uint16_t>{0x014C});
  EXPECT_EQ(r.characteristics.value_or(0) & 0x2002, 0x0002);
  ASSERT_TRUE(r.file_version);
  EXPECT_EQ((std::array{r.file_version->major, r.file_version->minor, r.file_version->build,
                        r.file_version->revision}),
            (std::array<std::uint16_t, 4>{1, 2, 3, 4}));
  ASSERT_TRUE(r.not_before && r.not_after);
  EXPECT_EQ(iso_8601(*r.not_before), "2027-01-17T13:46:42Z");
  EXPECT_EQ(iso_8601(*r.not_after), "2028-01-17T13:46:42Z");
}

// A report with a part missing says which reader found nothing, why and
// where: the .NET reader names the root without "BSJB" by its address.
TEST(Library, EachMissingPartHasItsReason) {
  struct expected {
    const char* file;
    int code;
    reason_place where;
    std::uint64_t offset;
  };
  const expected cases[] = {
      {"clr-no-bsjb", 45, reason_place::rva, 0x1048},  // TOLMARK_REASON_METADATA_ROOT_UNSIGNED
      {"clr-cli-directory-past-file", 41, reason_place::rva, 0x40000},
      {"pe32-i386-exe", 40, reason_place::none, 0},  // TOLMARK_REASON_NO_CLI_HEADER
      {"sig-revision.exe", 52, reason_place::file_offset, 0x604},
      {"sig-garbage.exe", 53, reason_place::file_offset, 0x608},
  };
  for (const expected& c : cases) {
    const fs::path p = fs::path(TOLMARK_GENERATED_DIR) / c.file;
    const file_report r = report_file(utf16_from_bytes(p.native()).c_str());
    EXPECT_TRUE(r.has_report()) << c.file;
    const auto found = std::find_if(r.reasons.begin(), r.reasons.end(),
                                    [&](const reason& x) { return x.code == c.code; });
    ASSERT_NE(found, r.reasons.end()) << c.file;
    EXPECT_EQ(found->where, c.where) << c.file;
    EXPECT_EQ(found->offset, c.offset) << c.file;
  }
}

// Without a report, the first reason is the verdict; a file that cannot be
// read says so, and so does a name that is a directory.
TEST(Library, NoReportGivesItsVerdict) {
  const file_report missing = report_file(u"/nonexistent/x.exe");
  EXPECT_FALSE(missing.has_report());
  EXPECT_TRUE(missing.unreadable());
  ASSERT_EQ(missing.reasons.size(), 1u);
  EXPECT_EQ(missing.reasons[0].message(), "No such file or directory");
  EXPECT_EQ(missing.reasons[0].where, reason_place::none);

  const file_report directory = report_file(utf16_from_bytes(TOLMARK_GENERATED_DIR).c_str());
  EXPECT_TRUE(directory.unreadable());

  const char text[] = "plain text, long enough to hold what a DOS header would, and more.";
  const file_report not_image = report_bytes(text, sizeof text);
  EXPECT_FALSE(not_image.has_report());
  EXPECT_FALSE(not_image.unreadable());
  ASSERT_EQ(not_image.reasons.size(), 1u);
  EXPECT_EQ(not_image.reasons[0].code, 11);  // TOLMARK_REASON_NO_MZ_SIGNATURE
  EXPECT_EQ(not_image.reasons[0].where, reason_place::file_offset);
  EXPECT_EQ(not_image.reasons[0].offset, 0u);

  EXPECT_FALSE(report_bytes(nullptr, 0).has_report());
}

}  // namespace
}  // namespace tolmark
