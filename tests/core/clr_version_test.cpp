#include <gtest/gtest.h>

#include "fake_platform.hpp"
#include "producers/clr_version.hpp"
#include "report/module_state.hpp"

namespace tolmark {
namespace {

using testing::FakePlatform;
using answer = FakePlatform::version_answer;

struct shim_case {
  const char* name;
  std::vector<answer> answers;
  std::u16string text;
  std::size_t calls;
};

void PrintTo(const shim_case& c, std::ostream* os) { *os << c.name; }

class ClrVersion : public ::testing::TestWithParam<shim_case> {
 protected:
  void SetUp() override {
    fake.library = &fake;
    fake.entry = &fake;
    module_notify(fake, dll_process_attach);
    fake.log.clear();
  }
  void TearDown() override { module_notify(fake, dll_process_detach); }
  FakePlatform fake;
};

constexpr hresult e_fail = static_cast<hresult>(0x80004005);

TEST_P(ClrVersion, FollowsTheTwoCalls) {
  fake.version_answers = GetParam().answers;
  EXPECT_EQ(clr_version_text(fake, *fake.open_report(u"a.exe"), shim_get_file_version),
            GetParam().text);
  EXPECT_EQ(fake.count("get_file_version"), GetParam().calls);
}

INSTANTIATE_TEST_SUITE_P(
    Shim, ClrVersion,
    ::testing::Values(
        shim_case{"native_image_leaves_length_zero", {{e_fail, 0, u""}}, u"", 1},
        shim_case{"failed_size_query_with_length_still_fetches",
                  {{e_fail, 11, u""}, {s_ok, 11, u"v4.0.30319"}},
                  u"v4.0.30319",
                  2},
        shim_case{"successful_size_query_too",
                  {{s_ok, 11, u""}, {s_ok, 11, u"v2.0.50727"}},
                  u"v2.0.50727",
                  2},
        shim_case{"second_call_failing", {{e_fail, 11, u""}, {e_fail, 11, u"v4.0.30319"}}, u"", 2},
        shim_case{"second_call_s_false_counts_as_failure",
                  {{e_fail, 11, u""}, {1, 11, u"v4.0.30319"}},
                  u"",
                  2},
        shim_case{"partial_fill_ends_at_first_nul",
                  {{e_fail, 11, u""}, {s_ok, 11, std::u16string(u"v4\0garbage", 10)}},
                  u"v4",
                  2},
        shim_case{"fill_without_terminator_keeps_every_character",
                  {{e_fail, 3, u""}, {s_ok, 3, u"v12"}},
                  u"v12",
                  2},
        shim_case{"second_call_writing_nothing", {{e_fail, 5, u""}, {s_ok, 5, u""}}, u"", 2}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ClrVersion, SecondCallGetsABufferOfTheReportedLength) {
  fake.version_answers = {{e_fail, 11, u""}, {s_ok, 11, u"v4.0.30319"}};
  clr_version_text(fake, *fake.open_report(u"a.exe"), shim_get_file_version);
  EXPECT_EQ(fake.log, (std::vector<std::string>{"get_file_version a.exe null 0",
                                                "get_file_version a.exe buffer 11"}));
}

TEST(ClrVersionWithoutShim, GivesNothingAndCallsNothing) {
  FakePlatform fake;  // load_library answers null
  module_notify(fake, dll_process_attach);
  EXPECT_EQ(clr_version_text(fake, *fake.open_report(u"a.exe"), shim_get_file_version), u"");
  EXPECT_EQ(fake.count("get_file_version"), 0u);
  module_notify(fake, dll_process_detach);
}

}  // namespace
}  // namespace tolmark
