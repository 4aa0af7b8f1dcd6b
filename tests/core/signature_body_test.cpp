#include <gtest/gtest.h>

#include "alloc_failure.hpp"
#include "fake_platform.hpp"
#include "producers/signature_body.hpp"

namespace tolmark {
namespace {

using testing::FakePlatform;
using log_lines = std::vector<std::string>;

const std::u16string full_body =
    u"\x0001\nSubject Name:     \x0002"
    u"CN=Subject\x0001\nIssuer Name:      \x0002"
    u"CN=Issuer\x0001\nTime interval:    \x0002"
    u"1/17/2027 13:46:42  -  1/17/2027 0:46:42";

class SignatureBody : public ::testing::Test {
 protected:
  SignatureBody() { fake.signature.present = true; }
  std::u16string body() { return signature_body(fake, *fake.open_report(u"s.exe")); }
  // The release calls, in the order they came.
  log_lines releases() const {
    log_lines out;
    for (const auto& line : fake.log)
      if (line == "free_certificate" || line == "close_store" || line == "close_message")
        out.push_back(line);
    return out;
  }
  FakePlatform fake;
};

TEST_F(SignatureBody, ThreeFieldsThenReleaseInOrder) {
  EXPECT_EQ(body(), full_body);
  EXPECT_EQ(releases(), (log_lines{"free_certificate", "close_store", "close_message"}));
  EXPECT_EQ(fake.log.front(), "crypt_query_object s.exe");
  EXPECT_EQ(fake.log[1], "signer_info 0 null 0");
  EXPECT_EQ(fake.log[2], "signer_info 0 buffer 64");  // the size the first call gave
  EXPECT_EQ(fake.log[3], "find_certificate 3 2");     // issuer and serial from the record
}

TEST_F(SignatureBody, NoSignatureNeedsNoRelease) {
  fake.signature.present = false;
  EXPECT_EQ(body(), u"");
  EXPECT_TRUE(releases().empty());
}

TEST_F(SignatureBody, EachLaterFailureIsAnEmptyBodyWithStoreAndMessageReleased) {
  struct row {
    const char* name;
    void (*fail)(FakePlatform::scripted_signature&);
    std::size_t signer_calls;
  };
  const row rows[] = {
      {"size query", [](auto& s) { s.size_query_ok = false; }, 1},
      {"fill", [](auto& s) { s.fill_ok = false; }, 2},
      {"no matching certificate", [](auto& s) { s.certificate_found = false; }, 2},
  };
  for (const row& r : rows) {
    fake.log.clear();
    fake.signature = {};
    fake.signature.present = true;
    r.fail(fake.signature);
    EXPECT_EQ(body(), u"") << r.name;
    EXPECT_EQ(fake.count("signer_info"), r.signer_calls) << r.name;
    EXPECT_EQ(releases(), (log_lines{"close_store", "close_message"})) << r.name;
  }
}

TEST_F(SignatureBody, RecordSmallerThanItsHeadIsStillReadInsideItsBlock) {
  fake.signature.record_size = 1;
  EXPECT_EQ(body(), full_body);  // the fake fills the head; a short block would overflow
}

TEST_F(SignatureBody, EmptyRenderingsKeepEveryField) {
  fake.signature.subject_text.clear();
  fake.signature.names_render_nothing = true;
  fake.signature.date_text.clear();
  fake.signature.clock_renders = false;
  EXPECT_EQ(body(),
            u"\x0001\nSubject Name:     \x0002\x0001\nIssuer Name:      \x0002"
            u"CN=Issuer"
            u"\x0001\nTime interval:    \x0002   -   ");
}

TEST_F(SignatureBody, TimeTheConversionRefusesIsABlank) {
  fake.signature.times_convert = false;
  EXPECT_TRUE(body().ends_with(u"\x0002   -   "));
  EXPECT_EQ(fake.count("date"), 0u);
}

TEST_F(SignatureBody, ExceptionPassesOnAfterReleasingEverything) {
  for (const char* call : {"signer_info", "find_certificate", "name_to_str"}) {
    fake.log.clear();
    fake.throwing = {call};
    EXPECT_THROW(body(), std::bad_alloc) << call;
    const log_lines expected = std::string(call) == "name_to_str"
                                   ? log_lines{"free_certificate", "close_store", "close_message"}
                                   : log_lines{"close_store", "close_message"};
    EXPECT_EQ(releases(), expected) << call;
  }
}

TEST_F(SignatureBody, EveryAllocationFailureReleasesWhatWasTaken) {
  testing::fail_allocation(std::size_t(-1));
  body();
  const std::size_t total = testing::allocations_seen();
  testing::disarm_allocation_failure();
  for (std::size_t k = 0; k < total; ++k) {
    std::vector<std::string>().swap(fake.log);
    const long live = testing::live_allocations();
    {
      testing::allocation_failure fail(k);
      try {
        body();
      } catch (const std::bad_alloc&) {
      }
    }
    std::vector<std::string>().swap(fake.log);
    EXPECT_EQ(testing::live_allocations(), live) << k;
  }
}

}  // namespace
}  // namespace tolmark
