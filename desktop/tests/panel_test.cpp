// The panel's content over the build's fixtures: the groups in order, the
// versions shown once or twice, the verdict for each kind of signed file,
// and the roots taken from the user's configuration.

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <tolmark/tolmark.hpp>

#include "../common/panel.hpp"
#include "scratch.hpp"

namespace tolmark::desktop {
namespace {

const std::string fixtures = TOLMARK_FIXTURES_DIR;

class Panel : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    ::setenv("TOLMARK_DESKTOP_VERIFY_MODULE", TOLMARK_VERIFY_MODULE_FILE, 1);
    ::setenv("XDG_CONFIG_HOME", "/nonexistent", 1);
    attach();
  }
  static void TearDownTestSuite() { detach(); }
};

const panel_group* group(const panel_content& c, const std::string& title) {
  for (const panel_group& g : c.groups)
    if (g.title == title) return &g;
  return nullptr;
}

std::vector<std::string> values(const panel_content& c, const std::string& title,
                                const std::string& label) {
  std::vector<std::string> found;
  if (const panel_group* g = group(c, title))
    for (const panel_field& f : g->fields)
      if (f.label + f.label_suffix == label) found.push_back(f.value);
  return found;
}

TEST_F(Panel, ProgramFirstVersionsOnceWhenTheyAgree) {
  const panel_content c = panel_of(fixtures + "/signed/sig-plain-32.exe");
  ASSERT_TRUE(c.described);
  std::vector<std::string> titles;
  for (const panel_group& g : c.groups) titles.push_back(g.title);
  EXPECT_EQ(titles, (std::vector<std::string>{"Program", "Signature", "Header"}));
  EXPECT_EQ(c.groups[0].fields[0].label, "Product name");
  // FileVersion "1.2.3.4" agrees with the fixed one: once. ProductVersion
  // "2.0" differs from the fixed 0.65535.65535.0: both.
  EXPECT_EQ(values(c, "Program", "File version"), std::vector<std::string>{"1.2.3.4"});
  EXPECT_TRUE(values(c, "Program", "File version (numeric)").empty());
  EXPECT_EQ(values(c, "Program", "Product version (numeric)"),
            std::vector<std::string>{"0.65535.65535.0"});
  for (const panel_group& g : c.groups)
    for (const panel_field& f : g.fields) EXPECT_FALSE(f.value.empty()) << f.label;
  // The validity as time values.
  const panel_group* s = group(c, "Signature");
  ASSERT_NE(s, nullptr);
  bool timed = false;
  for (const panel_field& f : s->fields)
    if (f.label == "Valid from") timed = f.times == std::vector<std::int64_t>{1800193602};
  EXPECT_TRUE(timed) << readable_text(c);
}

TEST_F(Panel, TheVerdictOfEachKindOfFile) {
  struct row {
    const char* file;
    const char* verdict;  // empty: no signature group
    std::size_t signatures;
  };
  for (const row& r : {
           row{"verify/v-sha256.exe", "intact — signer not checked against trusted roots", 1},
           row{"verify/v-changed.exe", "changed after signing", 1},
           row{"verify/v-expired.exe", "expired", 1},
           row{"verify/v-expired-stamped.exe", "intact — signer not checked against trusted roots",
               1},
           row{"verify/v-two-entries.exe", "intact — signer not checked against trusted roots", 2},
           row{"verify/v-signature-damaged.exe", "signature does not verify", 1},
           row{"signed/sig-garbage.exe", "malformed", 0},
           row{"verify/v-unsigned.exe", "", 0},
       }) {
    SCOPED_TRACE(r.file);
    const panel_content c = panel_of(fixtures + "/" + r.file);
    ASSERT_TRUE(c.described);
    if (*r.verdict == '\0') {
      EXPECT_EQ(group(c, "Signature"), nullptr) << readable_text(c);
      continue;
    }
    EXPECT_EQ(values(c, "Signature", "Signature"), std::vector<std::string>{r.verdict})
        << readable_text(c);
    EXPECT_EQ(values(c, "Signature", "Signed by").size(), r.signatures) << readable_text(c);
  }
}

TEST_F(Panel, ASignerOutsideItsValidityNow) {
  // sig-plain-32's signer is valid from 2027-01-17 to 2028-01-17 and has no
  // time stamp.
  struct row {
    std::int64_t now;
    const char* verdict;
  };
  for (const row& r :
       {row{1798761600 /* 2027-01-01 */, "not yet valid"},
        row{1811808000 /* 2027-06-01 */, "intact — signer not checked against trusted roots"},
        row{1861920000 /* 2029-01-01 */, "expired"}}) {
    panel_options how;
    how.now = r.now;
    const panel_content c = panel_of(fixtures + "/signed/sig-plain-32.exe", how);
    EXPECT_EQ(values(c, "Signature", "Signature"), std::vector<std::string>{r.verdict}) << r.now;
  }
}

TEST_F(Panel, RootsFromTheUsersConfiguration) {
  const testing::scratch_dir config;
  std::filesystem::create_directories(config.path() / "tolmark");
  std::filesystem::copy_file(fixtures + "/verify/roots/root.pem",
                             config.path() / "tolmark/trusted-roots.pem");
  ::setenv("XDG_CONFIG_HOME", config.path().c_str(), 1);
  EXPECT_EQ(trusted_roots_file(), (config.path() / "tolmark/trusted-roots.pem").string());
  const panel_content trusted = panel_of(fixtures + "/verify/v-sha256.exe");
  std::filesystem::copy_file(fixtures + "/verify/roots/other.pem",
                             config.path() / "tolmark/trusted-roots.pem",
                             std::filesystem::copy_options::overwrite_existing);
  const panel_content other = panel_of(fixtures + "/verify/v-sha256.exe");
  ::setenv("XDG_CONFIG_HOME", "/nonexistent", 1);
  EXPECT_EQ(values(trusted, "Signature", "Signature"),
            std::vector<std::string>{"intact — signer trusted"});
  EXPECT_EQ(values(other, "Signature", "Signature"),
            std::vector<std::string>{"intact — signer not trusted"});
}

TEST_F(Panel, WithoutTheVerifierTheReportsSignerIsShownUnverified) {
  panel_options how;
  how.verify = false;
  const panel_content c = panel_of(fixtures + "/verify/v-changed.exe", how);
  EXPECT_EQ(values(c, "Signature", "Signature"), std::vector<std::string>{"not verified"});
  EXPECT_EQ(values(c, "Signature", "Signed by").size(), 1u);
  EXPECT_EQ(values(c, "Signature", "Valid from").size(), 1u) << readable_text(c);
}

TEST_F(Panel, AClosedDialogsReadBeginsNoVerification) {
  std::atomic<bool> closed{true};
  panel_options how;
  how.cancelled = &closed;
  const panel_content c = panel_of(fixtures + "/verify/v-changed.exe", how);
  EXPECT_EQ(values(c, "Signature", "Signature"), std::vector<std::string>{"not verified"});
}

TEST_F(Panel, FilesWithoutAReportGetNoPanel) {
  const testing::scratch_dir dir;
  const auto text = dir.write("notes.txt", {std::byte{'M'}, std::byte{'Z'}, std::byte{'\n'}});
  EXPECT_FALSE(panel_of(text.string()).described);
  EXPECT_FALSE(panel_of((dir.path() / "gone.exe").string()).described);
}

}  // namespace
}  // namespace tolmark::desktop
