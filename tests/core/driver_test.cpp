#include <gtest/gtest.h>

#include "alloc_failure.hpp"
#include "fake_platform.hpp"
#include "generated.hpp"
#include "report/module_state.hpp"
#include "report/report.hpp"

namespace tolmark {
namespace {

using testing::FakePlatform;

const std::u16string exe_path = u"C:\\app.exe";
const std::u16string header = fixtures::header_cases().front().report;

// The texts a host sees, written out rather than built from the code's own
// constants, so that a changed constant shows here.
const std::u16string error_text = u"some bug inside tolmark";

std::u16string clr_section(std::u16string_view version) {
  return u"\x0004\n[.NET]\x0001\nCLR Version:      \x0002" + std::u16string{version};
}

// A fake with one plain executable and a shim that is loaded, with nothing
// scripted for it unless a test adds answers.
class Driver : public ::testing::Test {
 protected:
  void SetUp() override {
    fake.files[exe_path] = fixtures::header_cases().front().bytes;
    fake.library = &fake;
    fake.entry = &fake;
    module_notify(fake, dll_process_attach);
  }
  void TearDown() override { module_notify(fake, dll_process_detach); }
  void shim_answers(std::u16string_view version) {
    const auto length = static_cast<std::uint32_t>(version.size() + 1);
    fake.version_answers = {{-1, length, u""}, {s_ok, length, std::u16string{version}}};
  }
  std::u16string report() { return build_report(fake, exe_path.c_str()); }
  // A version block that holds nothing the queries find, and a signature.
  void with_version_and_signature() {
    fake.version_block.resize(64);
    fake.signature.present = true;
  }
  FakePlatform fake;
};

TEST_F(Driver, PlainExecutableIsTheHeaderBlockAlone) { EXPECT_EQ(report(), header); }

TEST_F(Driver, RuntimeSectionFollowsTheHeader) {
  shim_answers(u"v4.0.30319");
  EXPECT_EQ(report(), header + clr_section(u"v4.0.30319"));
}

TEST_F(Driver, EmptyHeaderBlockStopsTheReportBeforeAnyOtherProducer) {
  fake.files[exe_path] = fixtures::header_cases().back().bytes;  // fails the probe
  fake.files[exe_path][0] = std::byte{0};
  shim_answers(u"v4.0.30319");
  fake.log.clear();
  EXPECT_EQ(report(), u"");
  EXPECT_EQ(fake.count("get_file_version"), 0u);
}

// Every producer of a full report reads through the one file the report
// opened; none opens it again.
TEST_F(Driver, AFullReportOpensTheFileOnce) {
  with_version_and_signature();
  shim_answers(u"v4.0.30319");
  ASSERT_NE(report().find(u"[SignatureInfo]"), std::u16string::npos);
  EXPECT_EQ(fake.count("open "), 1u);
}

TEST_F(Driver, MissingFileHasNoReport) { EXPECT_EQ(build_report(fake, u"C:\\missing.exe"), u""); }

TEST_F(Driver, ExceptionInTheHeaderProducerIsTheErrorTextAlone) {
  fake.throwing = {"open"};
  EXPECT_EQ(report(), error_text);
}

TEST_F(Driver, ExceptionInTheRuntimeProducerContinuesTheHeaderBlock) {
  fake.throwing = {"get_file_version"};
  EXPECT_EQ(report(), header + error_text);
}

TEST_F(Driver, SectionsStandInTheirOrderWhicheverArePresent) {
  with_version_and_signature();
  const std::u16string version = u"\x0004\n[StringFileInfo]\x0004\n[FixedFileInfo]";
  const std::u16string signature = u"\x0004\n[SignatureInfo]\x0001\nSubject Name:     \x0002";
  shim_answers(u"v4.0.30319");
  const std::u16string all = report();
  EXPECT_EQ(all.substr(0, header.size() + clr_section(u"v4.0.30319").size() + version.size() +
                              signature.size()),
            header + clr_section(u"v4.0.30319") + version + signature);
  fake.signature.present = false;
  EXPECT_EQ(report(), header + version);  // no runtime section and no signature
}

TEST_F(Driver, ExceptionInTheSignatureProducerFollowsEverySectionBeforeIt) {
  with_version_and_signature();
  fake.throwing = {"find_certificate"};
  EXPECT_EQ(report(), header + u"\x0004\n[StringFileInfo]\x0004\n[FixedFileInfo]" + error_text);
}

// Fails each allocation of a full report in turn. Whatever fails, the driver
// returns normally with what the report held when the failure came, then the
// error text when a producer raised it, or nothing more when the stream's own
// write failed; and every allocation is released.
TEST_F(Driver, EveryAllocationFailureGivesAPrefixOrThePrefixAndTheErrorText) {
  with_version_and_signature();
  shim_answers(u"v2.0.50727");
  const std::u16string full = report();
  ASSERT_TRUE(full.starts_with(header + clr_section(u"v2.0.50727")));
  testing::fail_allocation(std::size_t(-1));
  shim_answers(u"v2.0.50727");
  report();
  const std::size_t total = testing::allocations_seen();
  testing::disarm_allocation_failure();
  ASSERT_GT(total, 3u);

  bool saw_error_text = false;
  for (std::size_t k = 0; k < total; ++k) {
    std::vector<FakePlatform::version_answer>().swap(fake.version_answers);
    std::vector<std::string>().swap(fake.log);
    const long live_before = testing::live_allocations();
    {
      shim_answers(u"v2.0.50727");
      std::u16string got;
      {
        testing::allocation_failure fail(k);
        got = report();
      }
      std::u16string_view kept = got;
      if (kept.ends_with(error_text)) {
        kept.remove_suffix(std::u16string_view{error_text}.size());
        saw_error_text = true;
      }
      EXPECT_TRUE(std::u16string_view{full}.starts_with(kept)) << "allocation " << k;
      EXPECT_NE(got, full) << "allocation " << k << " failed without a trace";
    }
    std::vector<FakePlatform::version_answer>().swap(fake.version_answers);
    std::vector<std::string>().swap(fake.log);
    EXPECT_EQ(testing::live_allocations(), live_before) << "allocation " << k;
  }
  EXPECT_TRUE(saw_error_text);
}

}  // namespace
}  // namespace tolmark
