#include <gtest/gtest.h>

#include "exe/exe_header.hpp"
#include "fake_platform.hpp"
#include "generated.hpp"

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
