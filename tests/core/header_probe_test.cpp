#include <gtest/gtest.h>
#include <algorithm>

#include "fake_platform.hpp"
#include "generated.hpp"
#include "producers/exe_header.hpp"

namespace tolmark {
namespace {

using testing::FakePlatform;

class HeaderCase : public ::testing::TestWithParam<fixtures::generated_file> {};

TEST_P(HeaderCase, BlockIsAllOrNothing) {
  FakePlatform fake;
  fake.files[u"f"] = GetParam().bytes;
  EXPECT_EQ(exe_header_block(*fake.open_report(u"f")), GetParam().report);
}

INSTANTIATE_TEST_SUITE_P(Generated, HeaderCase, ::testing::ValuesIn(fixtures::header_cases()),
                         [](const auto& info) {
                           std::string name = info.param.name;
                           for (char& c : name)
                             if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
                           return name;
                         });

TEST(HeaderProbe, ReadsTheDosHeaderThenTheNtHeadersAndNothingElse) {
  FakePlatform fake;
  fake.files[u"f"] = fixtures::header_cases().front().bytes;
  ASSERT_FALSE(exe_header_block(*fake.open_report(u"f")).empty());
  EXPECT_EQ(fake.log, (std::vector<std::string>{"open f", "read 0 64", "read 128 264"}));
}

TEST(HeaderProbe, StopsReadingAtABadDosSignature) {
  FakePlatform fake;
  fake.files[u"f"] = std::vector<std::byte>(4096, std::byte{'Z'});
  EXPECT_EQ(exe_header_block(*fake.open_report(u"f")), u"");
  EXPECT_EQ(fake.log, (std::vector<std::string>{"open f", "read 0 64"}));
}

TEST(HeaderProbe, FileThatDoesNotOpenHasNoBlock) {
  FakePlatform fake;
  EXPECT_EQ(exe_header_block(*fake.open_report(u"missing")), u"");
}

TEST(HeaderProbe, ExceptionWhileReadingIsCaughtAsNoBlock) {
  FakePlatform fake;
  fake.files[u"f"] = fixtures::header_cases().front().bytes;
  fake.throwing = {"read"};
  EXPECT_EQ(exe_header_block(*fake.open_report(u"f")), u"");
}

}  // namespace
}  // namespace tolmark

namespace tolmark {
namespace {

// The probe's verdict on a file it refuses: one reason, naming the check, the
// place it looked (none for a file too short to have one) and, for a person,
// what it found.
TEST(HeaderProbe, EachRefusalGivesItsCheckAndPlace) {
  using place = refusal::place;
  struct expected {
    const char* name;
    refusal_code code;
    place where;
    std::uint64_t offset;
    const char* message;
  };
  const expected cases[] = {
      {"empty", refusal_code::dos_header_short, place::none, 0, "empty"},
      {"shorter-than-dos-header", refusal_code::dos_header_short, place::none, 0,
       "too short for the DOS header (63 of 64 bytes)"},
      {"dos-signature-swapped", refusal_code::no_mz_signature, place::file_offset, 0,
       "no MZ signature at 0x0"},
      {"e-lfanew-negative", refusal_code::e_lfanew_negative, place::file_offset, 60,
       "e_lfanew is negative (-16) at 0x3c"},
      {"e-lfanew-past-end", refusal_code::nt_headers_short, place::file_offset, 0x80,
       "no room for the NT headers at 0x80"},
      {"nt-cut-to-23-bytes", refusal_code::nt_headers_short, place::file_offset, 0x80,
       "no room for the NT headers at 0x80"},
      {"pe-signature-high-bytes", refusal_code::no_image_signature, place::file_offset, 0x80,
       "no PE, NE or LE signature at 0x80"},
      {"machine-arm64", refusal_code::machine_not_described, place::file_offset, 0x84,
       "machine 0xAA64 (ARM64) is not I386, IA64 or AMD64 at 0x84"},
      {"machine-zero", refusal_code::machine_not_described, place::file_offset, 0x84,
       "machine 0x0000 is not I386, IA64 or AMD64 at 0x84"},
  };
  for (const expected& c : cases) {
    const auto found =
        std::find_if(fixtures::header_cases().begin(), fixtures::header_cases().end(),
                     [&](const auto& f) { return f.name == c.name; });
    ASSERT_NE(found, fixtures::header_cases().end()) << c.name;
    FakePlatform fake;
    fake.files[u"f"] = found->bytes;
    std::vector<refusal> reasons;
    const auto context = fake.open_report(u"f");
    context->keep_reasons(&reasons);
    EXPECT_EQ(exe_header_block(*context), u"") << c.name;
    ASSERT_EQ(reasons.size(), 1u) << c.name;
    EXPECT_EQ(reasons[0].code, c.code) << c.name;
    EXPECT_EQ(reasons[0].where, c.where) << c.name;
    EXPECT_EQ(reasons[0].offset, c.offset) << c.name;
    EXPECT_EQ(reasons[0].message(), c.message) << c.name;
  }
}

// An image the probe accepts gives no reason at all.
TEST(HeaderProbe, AcceptedImageGivesNoReason) {
  FakePlatform fake;
  fake.files[u"f"] = fixtures::header_cases().front().bytes;
  std::vector<refusal> reasons;
  const auto context = fake.open_report(u"f");
  context->keep_reasons(&reasons);
  EXPECT_NE(exe_header_block(*context), u"");
  EXPECT_TRUE(reasons.empty());
}

}  // namespace
}  // namespace tolmark
