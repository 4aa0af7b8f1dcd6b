#include <gtest/gtest.h>

#include "alloc_failure.hpp"
#include "block_count.hpp"
#include "common/markup.hpp"
#include "fake_platform.hpp"
#include "producers/version_blocks.hpp"

namespace tolmark {
namespace {

using testing::FakePlatform;

// A block whose bytes the scripted queries point into: a Translation array at
// 0, a fixed record at 16, and text values from 80 on.
class VersionBlocks : public ::testing::Test {
 protected:
  VersionBlocks() { fake.version_block.resize(256); }

  void translation(std::initializer_list<std::uint16_t> words, std::uint32_t length) {
    std::size_t at = 0;
    for (std::uint16_t w : words) put16(at, w), at += 2;
    fake.version_values[u"\\VarFileInfo\\Translation"] = {0, length};
  }
  void fixed(std::uint32_t signature, std::uint32_t length) {
    const std::uint32_t fields[] = {signature, 0x10000, 0x00010002, 0x00030004, 0x0000FFFF, 0};
    for (std::size_t i = 0; i < 6; ++i) put32(16 + 4 * i, fields[i]);
    fake.version_values[u"\\"] = {16, length};
  }
  // A text value at `offset`; `length` as the query reports it.
  void text(std::u16string path, std::size_t offset, std::u16string_view chars,
            std::uint32_t length) {
    for (std::size_t i = 0; i < chars.size(); ++i) put16(offset + 2 * i, chars[i]);
    fake.version_values[u"\\StringFileInfo\\" + path] = {offset, length};
  }
  std::u16string run() {
    report_stream out;
    append_version_blocks(out, fake, *fake.open_report(u"f.exe"));
    return out.take();
  }
  std::size_t queries_for(const std::string& name) const {
    std::size_t n = 0;
    for (const auto& line : fake.log)
      if (line.rfind("version_query \\StringFileInfo\\", 0) == 0 && line.ends_with("\\" + name))
        ++n;
    return n;
  }
  void put16(std::size_t at, std::uint16_t v) {
    fake.version_block[at] = std::byte(v & 0xFF);
    fake.version_block[at + 1] = std::byte(v >> 8);
  }
  void put32(std::size_t at, std::uint32_t v) {
    put16(at, static_cast<std::uint16_t>(v));
    put16(at + 2, static_cast<std::uint16_t>(v >> 16));
  }
  FakePlatform fake;
};

const std::u16string string_header = u"\x0004\n[StringFileInfo]";
const std::u16string fixed_header = u"\x0004\n[FixedFileInfo]";
const std::u16string fixed_fields =
    u"\x0001\nFileVersion:      \x0002"
    u"1.2.3.4\x0001\nProductVersion:   \x0002"
    u"0.65535.0.0";

// Every count of digits a part can have, at each of the four places.
TEST_F(VersionBlocks, FixedVersionsWriteEachPartInDecimal) {
  const struct {
    std::uint32_t ms, ls;
    std::u16string_view shown;
  } cases[] = {
      {0x00000009, 0x000A0063, u"0.9.10.99"},
      {0x006403E7, 0x03E8270F, u"100.999.1000.9999"},
      {0x2710FFFF, 0xFFFF0000, u"10000.65535.65535.0"},
      {0x00650203, 0x04D20BB8, u"101.515.1234.3000"},
  };
  translation({0x0409, 0x04B0}, 4);
  for (const auto& c : cases) {
    fixed(0xFEEF04BD, 52);
    put32(16 + 8, c.ms);
    put32(16 + 12, c.ls);
    const std::u16string report = run();
    const std::u16string want =
        std::u16string{u"\x0001\nFileVersion:      \x0002"} + std::u16string{c.shown} + u"\x0001";
    EXPECT_NE(report.find(want), std::u16string::npos)
        << std::string(c.shown.begin(), c.shown.end());
  }
}

TEST_F(VersionBlocks, SizeAndReadCallsPassTheFlagsAndTheHandle) {
  translation({0x0409, 0x04B0}, 4);
  fixed(0xFEEF04BD, 52);
  run();
  ASSERT_GE(fake.log.size(), 2u);
  EXPECT_EQ(fake.log[0], "version_size 2 f.exe 0");
  EXPECT_EQ(fake.log[1], "version_read 2 f.exe 7 256");
}

TEST_F(VersionBlocks, NoVersionInformationOrAFailedReadWritesNothing) {
  fake.version_block.clear();
  EXPECT_EQ(run(), u"");
  EXPECT_EQ(fake.count("version_read"), 0u);
  fake.version_block.resize(64);
  fake.version_read_fails = true;
  EXPECT_EQ(run(), u"");
  EXPECT_EQ(fake.count("version_query"), 0u);
}

TEST_F(VersionBlocks, WithoutTranslationNoStringIsLookedUp) {
  text(u"040904b0\\ProductName", 80, u"X", 2);
  fixed(0xFEEF04BD, 52);
  EXPECT_EQ(run(), string_header + fixed_header + fixed_fields);
  EXPECT_EQ(queries_for("ProductName"), 0u);
}

TEST_F(VersionBlocks, QueryOrderIsEntryZeroTheTwoFixedPairsThenTheOtherEntries) {
  translation({0x0407, 0x04B0, 0x0410, 0x04B0, 0x0411, 0x03A4}, 12);
  text(u"041103a4\\Comments", 80, u"last", 5);
  run();
  std::vector<std::string> comments;
  for (const auto& line : fake.log)
    if (line.ends_with("\\Comments")) comments.push_back(line.substr(30, 8));
  EXPECT_EQ(comments,
            (std::vector<std::string>{"040704b0", "040904e4", "040904b0", "041004b0", "041103a4"}));
  // A name that is nowhere costs count + 2 queries, and the next is still tried.
  EXPECT_EQ(queries_for("ProductName"), 5u);
  EXPECT_EQ(queries_for("FileDescription"), 5u);
}

TEST_F(VersionBlocks, ALongTranslationIsTriedToItsLastEntry) {
  translation({0x0401, 0x04B0, 0x0402, 0x04B0, 0x0403, 0x04B0, 0x0404, 0x04B0, 0x0405, 0x04B0,
               0x0406, 0x04B0, 0x0407, 0x04B0, 0x0408, 0x04B0, 0x0409, 0x04B0, 0x040A, 0x04B0},
              40);
  text(u"040a04b0\\Comments", 80, u"last", 5);
  EXPECT_EQ(run(), string_header +
                       u"\x0001\nComments:         \x0002"
                       u"last" +
                       fixed_header);
  EXPECT_EQ(queries_for("ProductName"), 12u);  // ten entries and the two fixed pairs
}

TEST_F(VersionBlocks, PairsAlreadyTriedAreTriedAgainInTheirPlace) {
  translation({0x0409, 0x04E4}, 4);
  run();
  EXPECT_EQ(queries_for("ProductName"), 3u);  // 040904e4, 040904e4, 040904b0
}

TEST_F(VersionBlocks, TranslationOfTwoBytesLeavesTheFixedPairsOnly) {
  translation({0x0407}, 2);
  text(u"040904b0\\CompanyName", 80, u"Co", 3);
  EXPECT_EQ(run(), string_header +
                       u"\x0001\nCompanyName:      \x0002"
                       u"Co" +
                       fixed_header);
  EXPECT_EQ(queries_for("ProductName"), 2u);
}

TEST_F(VersionBlocks, TextEndsAtTheFirstNulTheReportedLengthOrTheBlock) {
  translation({0x0409, 0x04B0}, 4);
  text(u"040904b0\\ProductName", 80, std::u16string(u"ab\0cd", 5), 6);  // first NUL
  text(u"040904b0\\CompanyName", 100, u"abcdef", 3);                    // reported length
  text(u"040904b0\\FileVersion", 120, u"", 0);                          // empty value
  text(u"040904b0\\Comments", 250, u"xyz", 40);  // claims more than the block holds
  EXPECT_EQ(run(), string_header +
                       u"\x0001\nProductName:      \x0002"
                       u"ab" +
                       u"\x0001\nCompanyName:      \x0002"
                       u"abc" +
                       u"\x0001\nFileVersion:      \x0002" + u"\x0001\nComments:         \x0002" +
                       u"xyz" + fixed_header);
}

TEST_F(VersionBlocks, TranslationClaimingMoreThanTheBlockIsCutToIt) {
  translation({0x0409, 0x04B0}, 0xFFFFFFF0);
  text(u"040904b0\\ProductName", 80, u"P", 2);
  run();
  // 256 bytes hold 64 entries: entry 0, two fixed pairs, then 63 more.
  EXPECT_EQ(queries_for("ProductName"), 1u);
  EXPECT_EQ(queries_for("CompanyName"), 66u);
}

TEST_F(VersionBlocks, FixedRecordNeedsItsSignatureAndTwentyFourBytesInTheBlock) {
  struct row {
    std::uint32_t signature;
    std::uint32_t length;
    std::size_t offset;
    bool shown;
  };
  for (const row r : {row{0xFEEF04BD, 52, 16, true}, row{0xFEEF04BD, 24, 16, true},
                      row{0xFEEF04BD, 23, 16, false}, row{0xFEEF04BD, 0, 16, false},
                      row{0, 52, 16, false}, row{0xFEEF04BD, 52, 240, false}}) {
    fake.version_values.clear();
    fixed(r.signature, r.length);
    fake.version_values[u"\\"].offset = r.offset;
    if (r.offset != 16) fake.version_block[240] = std::byte{0xBD};
    EXPECT_EQ(run(), string_header + fixed_header + (r.shown ? fixed_fields : u""))
        << r.signature << " " << r.length << " " << r.offset;
  }
}

TEST_F(VersionBlocks, AnExceptionPassesOnAndKeepsWhatWasWritten) {
  translation({0x0409, 0x04B0}, 4);
  fake.throwing = {"version_query"};
  report_stream out;
  EXPECT_THROW(append_version_blocks(out, fake, *fake.open_report(u"f.exe")), std::bad_alloc);
  EXPECT_EQ(out.take(), string_header);
}

TEST_F(VersionBlocks, BlockIsReleasedWhenAnAllocationFails) {
  translation({0x0409, 0x04B0}, 4);
  text(u"040904b0\\ProductName", 80, u"a long product name, longer than any small string", 51);
  const long before = testing::live_allocations();
  const long blocks_before = testing::live_blocks();
  for (std::size_t k = 0; k < 8; ++k) {
    std::vector<std::string>().swap(fake.log);
    const long live = testing::live_allocations();
    {
      report_stream out;
      testing::allocation_failure fail(k);
      try {
        append_version_blocks(out, fake, *fake.open_report(u"f.exe"));
      } catch (const std::bad_alloc&) {
      }
    }
    std::vector<std::string>().swap(fake.log);
    EXPECT_EQ(testing::live_allocations(), live) << k;
    EXPECT_EQ(testing::live_blocks(), blocks_before) << k;
  }
  EXPECT_EQ(testing::live_allocations(), before);
}

}  // namespace
}  // namespace tolmark
