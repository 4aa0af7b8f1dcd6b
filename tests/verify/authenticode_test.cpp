// The Authenticode pieces of --verify over the generated fixtures: which
// bytes the image digest covers, the certificate table's entries, nested
// signatures, time stamps, and the status each fixture reaches.

#include "verify/authenticode.hpp"

#include <gtest/gtest.h>
#include <openssl/x509_vfy.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "base/memory_file.hpp"

namespace {

namespace tv = tolmark::verify;
using tv::status;

std::vector<std::byte> read_bytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  // The stream iterator yields char, so the content is gathered as characters first and then
  // copied into bytes. A file that does not open gives an empty vector.
  std::vector<char> chars((std::istreambuf_iterator<char>(in)), {});
  std::vector<std::byte> bytes(chars.size());
  std::memcpy(bytes.data(), chars.data(), chars.size());
  return bytes;
}

using tolmark::memory_file;

std::uint32_t get32(const std::vector<std::byte>& b, std::size_t at) {
  std::uint32_t v = 0;
  // Little-endian: starting at the highest byte, each step shifts the earlier ones up, so 01 02 00
  // 00 reads as 0x201. The caller must leave four bytes from `at`.
  for (int i = 3; i >= 0; --i) v = v << 8 | std::to_integer<std::uint32_t>(b[at + i]);
  return v;
}
// The inverse of get32. It overwrites four bytes in place and never grows the vector.
void put32(std::vector<std::byte>& b, std::size_t at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + i] = std::byte(v >> (8 * i));
}

// Where the fields that the digest leaves out lie, read here on their own.
struct layout {
  // The first two are file offsets of the fields themselves; the last two are the values stored in
  // the directory entry, the certificate table's file offset and size.
  std::size_t checksum_at, directory_at, table_at, table_size;
};
layout layout_of(const std::vector<std::byte>& b) {
  // Offset 60 holds the position of the PE header; its 4-byte signature and the 20-byte file
  // header come before the optional header.
  const std::size_t optional_at = get32(b, 60) + 24;
  const bool pe32_plus = get32(b, optional_at) % 65536 == 0x20B;
  // The data directories start 112 bytes into a PE32+ optional header and 96 into a PE32 one; four
  // entries of 8 bytes precede the certificate table's. With the PE header at 128, the optional
  // header is at 152 and the PE32+ entry at 296.
  const std::size_t directory_at = optional_at + (pe32_plus ? 112 : 96) + 32;
  // The checksum lies 64 bytes into the optional header in both forms.
  return {optional_at + 64, directory_at, get32(b, directory_at), get32(b, directory_at + 4)};
}

tv::store_ptr roots(const std::string& name) {
  std::string error;
  tv::store_ptr store =
      tv::load_roots({std::string(TOLMARK_VERIFY_DIR) + "/roots/" + name}, {}, error);
  // ASSERT_TRUE cannot be used in a function that returns a value, so a failed load is recorded
  // here and the null store still goes back. Callers must keep the returned owner alive while they
  // pass its raw pointer on.
  EXPECT_TRUE(store) << error;
  return store;
}

// Verifies from memory, so a test can alter a copy of a fixture without writing it to disk.
// Without a store the chain is not judged, and an intact signature ends at chain_unchecked.
tv::file_report verify_bytes(const std::vector<std::byte>& bytes, X509_STORE* store = nullptr) {
  memory_file file{bytes};
  return tv::verify_image(file, {store, 0});
}

TEST(VerifyFixtures, EachReachesItsStatus) {
  struct row {
    const char* file;
    status with_roots;
    status without_roots;
    const char* algorithm;  // the image digest's, where it matters
  };
  // Each file is verified twice. Roots only matter once the signature itself holds: damage gives
  // the same status in both columns, while an expired or wrongly used certificate is noticed only
  // when there are roots to check against. An empty algorithm skips that comparison.
  const row rows[] = {
      {"verify/v-md5.exe", status::valid, status::chain_unchecked, "MD5"},
      {"verify/v-sha1.exe", status::valid, status::chain_unchecked, "SHA-1"},
      {"verify/v-sha256.exe", status::valid, status::chain_unchecked, "SHA-256"},
      {"verify/v-sha384.exe", status::valid, status::chain_unchecked, "SHA-384"},
      {"verify/v-sha512.exe", status::valid, status::chain_unchecked, "SHA-512"},
      {"verify/v-sha256-64.exe", status::valid, status::chain_unchecked, "SHA-256"},
      {"verify/v-rfc3161.exe", status::valid, status::chain_unchecked, ""},
      {"verify/v-legacy-stamp.exe", status::valid, status::chain_unchecked, ""},
      {"verify/v-nested-stamped.exe", status::valid, status::chain_unchecked, "SHA-1"},
      {"verify/v-two-entries.exe", status::valid, status::chain_unchecked, "SHA-256"},
      {"verify/v-expired-stamped.exe", status::valid, status::chain_unchecked, ""},
      {"verify/v-expired.exe", status::untrusted_chain, status::chain_unchecked, ""},
      {"verify/v-wrong-usage.exe", status::untrusted_chain, status::chain_unchecked, ""},
      {"verify/v-stamp-damaged.exe", status::bad_timestamp, status::bad_timestamp, ""},
      {"verify/v-table-damaged.exe", status::malformed, status::malformed, ""},
      {"verify/v-no-signer-certificate.exe", status::signer_missing, status::signer_missing, ""},
      {"verify/v-signature-damaged.exe", status::bad_signature, status::bad_signature, ""},
      {"verify/v-changed.exe", status::digest_mismatch, status::digest_mismatch, ""},
      {"verify/v-appended.exe", status::digest_mismatch, status::digest_mismatch, ""},
      {"verify/v-unsigned.exe", status::unsigned_file, status::unsigned_file, ""},
      {"signed/sig-garbage.exe", status::malformed, status::malformed, ""},
      {"signed/sig-no-signer.exe", status::malformed, status::malformed, ""},
      {"signed/sig-revision.exe", status::malformed, status::malformed, ""},
      {"signed/sig-past-file.exe", status::malformed, status::malformed, ""},
      {"signed/sig-size-huge.exe", status::malformed, status::malformed, ""},
      {"signed/sig-strip-certs.exe", status::signer_missing, status::signer_missing, ""},
      {"signed/sig-changed.exe", status::digest_mismatch, status::digest_mismatch, ""},
      {"generated/e-lfanew-past-end", status::not_an_image, status::not_an_image, ""},
  };
  const tv::store_ptr root = roots("root.pem");
  for (const row& r : rows) {
    SCOPED_TRACE(r.file);
    // Goes up one folder because the rows also name fixtures in the sibling folders signed and
    // generated.
    const std::string path = std::string(TOLMARK_VERIFY_DIR) + "/../" + r.file;
    const tv::file_report trusted = tv::verify_path(path, {root.get(), 0});
    const tv::file_report plain = tv::verify_path(path, {});
    // Compares names rather than enum values, so a failure prints readable statuses.
    EXPECT_EQ(tv::status_name(trusted.state), tv::status_name(r.with_roots)) << trusted.reason;
    EXPECT_EQ(tv::status_name(plain.state), tv::status_name(r.without_roots)) << plain.reason;
    if (*r.algorithm) {
      // Guards the index below; a failure here ends the whole test, not just this row.
      ASSERT_FALSE(trusted.signatures.empty());
      EXPECT_EQ(trusted.signatures[0].digest.algorithm, r.algorithm);
    }
  }
}

TEST(VerifyFixtures, RootsOfAnotherIssuerTrustNothing) {
  const tv::store_ptr other = roots("other.pem");
  const tv::file_report report =
      tv::verify_path(std::string(TOLMARK_VERIFY_DIR) + "/v-sha256.exe", {other.get(), 0});
  EXPECT_EQ(report.state, status::untrusted_chain);
  EXPECT_EQ(report.code, "root-not-given");
  EXPECT_EQ(report.reason,
            "signature 1: the chain ends at CN=tolmark Verify Root, O=tolmark CA, C=US, which is "
            "not among the roots given (--ca-file, --ca-path) (unable to get local issuer "
            "certificate)");
}

// A path that cannot be read as a file must not be reported as not_an_image, which is kept for
// content that was read.
TEST(VerifyFixtures, DirectoriesAndMissingFilesAreUnreadable) {
  EXPECT_EQ(tv::verify_path(TOLMARK_VERIFY_DIR, {}).state, status::unreadable);
  EXPECT_EQ(tv::verify_path(std::string(TOLMARK_VERIFY_DIR) + "/none.exe", {}).state,
            status::unreadable);
}

TEST(TimeStamps, GiveTheTimeTheChainIsCheckedAt) {
  const tv::store_ptr root = roots("root.pem");
  const auto first = [&](const char* name) {
    const tv::file_report report =
        tv::verify_path(std::string(TOLMARK_VERIFY_DIR) + "/" + name, {root.get(), 0});
    EXPECT_EQ(report.signatures.size(), 1u);
    return report.signatures.empty() ? tv::signature{} : report.signatures[0];
  };
  const tv::signature rfc3161 = first("v-rfc3161.exe");
  ASSERT_EQ(rfc3161.timestamps.size(), 1u);
  EXPECT_EQ(rfc3161.timestamps[0].kind, tv::timestamp_kind::rfc3161);
  EXPECT_TRUE(rfc3161.timestamps[0].verified) << rfc3161.timestamps[0].reason;
  EXPECT_EQ(rfc3161.timestamps[0].signer.signer.subject,
            "CN=tolmark Time Stamper, O=tolmark CA, C=US");
  EXPECT_TRUE(rfc3161.chain.at_timestamp);
  // The stamp's time keeps its fraction of a second as the token writes it;
  // the chain is checked at the second.
  const std::string& time = rfc3161.timestamps[0].time;
  const std::vector<std::byte> bytes =
      read_bytes(std::string(TOLMARK_VERIFY_DIR) + "/v-rfc3161.exe");
  const std::string text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  const std::size_t gen_time = text.find(std::string("\x18") + char(time.size() - 5) + "20");
  ASSERT_NE(gen_time, std::string::npos) << time;
  std::string expected = text.substr(gen_time + 2, time.size() - 5);  // 20270103022708.046Z
  expected = expected.substr(0, 4) + "-" + expected.substr(4, 2) + "-" + expected.substr(6, 2) +
             "T" + expected.substr(8, 2) + ":" + expected.substr(10, 2) + ":" + expected.substr(12);
  EXPECT_EQ(time, expected);
  EXPECT_EQ(rfc3161.chain.checked_at, time.substr(0, 19) + "Z");

  const tv::signature legacy = first("v-legacy-stamp.exe");
  ASSERT_EQ(legacy.timestamps.size(), 1u);
  EXPECT_EQ(legacy.timestamps[0].kind, tv::timestamp_kind::pkcs9);
  EXPECT_TRUE(legacy.timestamps[0].verified) << legacy.timestamps[0].reason;

  // Expired now, valid at its time stamp.
  const tv::signature expired = first("v-expired-stamped.exe");
  EXPECT_EQ(expired.chain.checked_at, "2020-07-01T00:00:00Z");
  EXPECT_EQ(expired.chain.state, tv::chain_state::trusted) << expired.chain.reason;

  const tv::signature unstamped = first("v-sha256.exe");
  EXPECT_TRUE(unstamped.timestamps.empty());
  EXPECT_FALSE(unstamped.chain.at_timestamp);

  const tv::signature damaged = first("v-stamp-damaged.exe");
  ASSERT_EQ(damaged.timestamps.size(), 1u);
  EXPECT_FALSE(damaged.timestamps[0].verified);
  EXPECT_FALSE(damaged.chain.at_timestamp);  // its time is not used
}

// Each way a file must not verify, with the code that names its cause;
// with the roots given unless said.
TEST(VerifyFixtures, RefusalsNameTheirCause) {
  struct row {
    const char* file;
    status state;
    const char* code;
    bool strict = false;
  };
  const row rows[] = {
      // The table where the loader maps it, or bytes mapped that nothing signs.
      {"v-table-in-section.exe", status::malformed, "table-overlaps-section"},
      {"v-table-in-section-chosen.exe", status::malformed, "table-overlaps-section"},
      {"v-debian-table-in-section.exe", status::malformed, "table-overlaps-section"},
      {"v-debian-table-in-section-chosen.exe", status::malformed, "table-overlaps-section"},
      {"v-debian-table-between-sections.exe", status::malformed, "table-before-section"},
      {"v-table-in-headers.exe", status::malformed, "table-overlaps-headers"},
      {"v-table-in-overlay.exe", status::digest_mismatch, "digest-mismatch"},
      {"v-table-in-section-tail.exe", status::digest_mismatch, "section-tail-unsigned"},
      // Bytes inside the entry after the message: accepted unless strict.
      {"v-entry-padded.exe", status::valid, ""},
      {"v-entry-padded.exe", status::malformed, "entry-padding", true},
      {"v-overlay.exe", status::valid, ""},
      // Time stamps that do not count, and a signer whose stamp cannot help.
      {"v-stamp-no-usage.exe", status::bad_timestamp, "timestamp-usage"},
      {"v-stamp-by-signer.exe", status::bad_timestamp, "timestamp-usage"},
      {"v-stamp-by-root.exe", status::bad_timestamp, "timestamp-usage"},
      {"v-stamp-not-critical.exe", status::bad_timestamp, "timestamp-usage"},
      // A counter-signature needs the usage too, but not marked critical.
      {"v-legacy-stamp-no-usage.exe", status::bad_timestamp, "timestamp-usage"},
      {"v-legacy-stamp-not-critical.exe", status::valid, ""},
      {"v-lifetime-stamped.exe", status::untrusted_chain, "lifetime-signing-expired"},
      {"v-expired.exe", status::untrusted_chain, "certificate-expired"},
      {"v-wrong-usage.exe", status::untrusted_chain, "wrong-usage"},
  };
  const tv::store_ptr root = roots("root.pem");
  for (const row& r : rows) {
    SCOPED_TRACE(r.file);
    const std::string path = std::string(TOLMARK_VERIFY_DIR) + "/" + r.file;
    if (!std::ifstream(path) && std::string(r.file).starts_with("v-debian")) continue;
    tv::options how{root.get(), 0};
    how.strict = r.strict;
    const tv::file_report report = tv::verify_path(path, how);
    EXPECT_EQ(tv::status_name(report.state), tv::status_name(r.state)) << report.reason;
    EXPECT_EQ(report.code, r.code) << report.reason;
  }
}

TEST(VerifyFixtures, ReasonsSayTheCauseFirst) {
  const tv::store_ptr root = roots("root.pem");
  const auto reason = [&](const char* name) {
    return tv::verify_path(std::string(TOLMARK_VERIFY_DIR) + "/" + name, {root.get(), 0}).reason;
  };
  EXPECT_EQ(reason("v-stamp-by-signer.exe"),
            "signature 1: the time stamp does not verify: the time stamper's certificate "
            "CN=Example Expired Signer, O=Example Software, C=DE is not for time stamping: its "
            "extended key usage does not name it; without it the signer's certificate has "
            "expired: CN=Example Expired Signer, O=Example Software, C=DE expired at "
            "2021-01-01T00:00:00Z (certificate has expired)");
  EXPECT_EQ(reason("v-table-in-section.exe"),
            "the certificate table (1584 bytes at 0x200) overlaps section .rsrc's raw data (1024 "
            "bytes at 0x200)");
}

TEST(NestedSignatures, TheFileFollowsThePrimaryUnlessAllAreAsked) {
  const tv::store_ptr root = roots("root.pem");
  const std::string path = std::string(TOLMARK_VERIFY_DIR) + "/v-nested-untrusted.exe";
  const tv::file_report primary = tv::verify_path(path, {root.get(), 0});
  EXPECT_EQ(primary.state, status::valid) << primary.reason;
  ASSERT_EQ(primary.signatures.size(), 1u);
  ASSERT_EQ(primary.signatures[0].nested.size(), 1u);
  EXPECT_EQ(primary.signatures[0].nested[0].state, status::untrusted_chain);
  EXPECT_EQ(primary.signatures[0].nested[0].code, "root-not-given");
  EXPECT_EQ(primary.others_failing, std::vector<std::string>{"1.1"});

  tv::options all{root.get(), 0};
  all.all = true;
  const tv::file_report every = tv::verify_path(path, all);
  EXPECT_EQ(every.state, status::untrusted_chain);
  EXPECT_EQ(every.reason.rfind("signature 1.1: the chain ends at CN=Unrelated Root, O=Elsewhere, "
                               "C=US, which is not among the roots given (--ca-file, --ca-path)",
                               0),
            0u)
      << every.reason;
}

TEST(NestedSignatures, ListedUnderTheirParentWithTheirOwnDigest) {
  const tv::file_report report =
      tv::verify_path(std::string(TOLMARK_VERIFY_DIR) + "/v-nested-stamped.exe", {});
  // The nested signature must not appear beside its parent at the top level, hence one signature
  // here and one under it.
  ASSERT_EQ(report.signatures.size(), 1u);
  const tv::signature& parent = report.signatures[0];
  ASSERT_EQ(parent.nested.size(), 1u);
  const tv::signature& child = parent.nested[0];
  EXPECT_EQ(parent.index, "1");
  EXPECT_EQ(child.index, "1.1");
  // The child sits inside its parent's table entry, so its entry number stays 1 while its index
  // gains a level.
  EXPECT_EQ(child.entry, 1u);
  EXPECT_EQ(parent.digest.algorithm, "SHA-1");
  EXPECT_EQ(child.digest.algorithm, "SHA-256");
  // Each signature names its own digest algorithm, so the image is hashed once with SHA-1 for the
  // parent and again with SHA-256 for the child.
  EXPECT_TRUE(child.digest.matches);
  EXPECT_EQ(child.timestamps.size(), 1u);
}

TEST(HashedBytes, AllButTheChecksumTheDirectoryEntryAndTheTable) {
  const std::vector<std::byte> original =
      read_bytes(std::string(TOLMARK_VERIFY_DIR) + "/v-sha256.exe");
  const layout at = layout_of(original);
  ASSERT_EQ(at.table_at + at.table_size, original.size());
  const tv::file_report base = verify_bytes(original);
  ASSERT_EQ(base.state, status::chain_unchecked) << base.reason;
  const std::string digest = base.signatures.at(0).digest.file_digest;

  struct row {
    const char* what;
    std::size_t offset;
    bool counted;
  };
  const row rows[] = {
      {"the first byte", 0 + 2, true},
      {"the byte before the checksum", at.checksum_at - 1, true},
      {"the checksum", at.checksum_at, false},
      {"the checksum's last byte", at.checksum_at + 3, false},
      {"the byte after the checksum", at.checksum_at + 4, true},
      {"the byte before the directory entry", at.directory_at - 1, true},
      {"the byte after the directory entry", at.directory_at + 8, true},
      {"a byte of the first section", 0x400, true},
      {"the last byte before the table", at.table_at - 1, true},
      {"the table's last byte, padding", at.table_at + at.table_size - 1, false},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.what);
    std::vector<std::byte> changed = original;
    changed.at(r.offset) ^= std::byte{0x5A};
    const tv::file_report report = verify_bytes(changed);
    ASSERT_FALSE(report.signatures.empty()) << report.reason;
    EXPECT_EQ(report.signatures[0].digest.file_digest != digest, r.counted);
    // A changed SizeOfHeaders moves the table into the headers: refused too.
    EXPECT_EQ(report.state != status::chain_unchecked, r.counted) << report.reason;
  }

  // Bytes after the table count, and are named.
  std::vector<std::byte> appended = original;
  appended.resize(appended.size() + 16, std::byte{0});
  const tv::file_report report = verify_bytes(appended);
  EXPECT_EQ(report.state, status::digest_mismatch);
  ASSERT_EQ(report.notes.size(), 1u);
  EXPECT_NE(report.notes[0].find("16 bytes follow the certificate table"), std::string::npos);
}

// Verification reads the DOS and NT headers once, as a report does: one read
// at 0 and one at e_lfanew, whatever their sizes, the digest included.
TEST(HashedBytes, TheHeadersAreReadOnce) {
  struct counting_file final : tolmark::platform_file {
    explicit counting_file(const std::vector<std::byte>& bytes) : inner{bytes} {}
    std::size_t read_at(std::uint64_t offset, void* buffer, std::size_t length) override {
      offsets.push_back(offset);
      return inner.read_at(offset, buffer, length);
    }
    std::uint64_t size() override { return inner.size(); }
    memory_file inner;
    std::vector<std::uint64_t> offsets;
  };
  for (const char* name : {"v-sha256.exe", "v-sha256-64.exe", "v-nested-stamped.exe",
                           "v-two-entries.exe", "v-unsigned.exe"}) {
    SCOPED_TRACE(name);
    const std::vector<std::byte> bytes = read_bytes(std::string(TOLMARK_VERIFY_DIR) + "/" + name);
    counting_file file{bytes};
    const tv::file_report report = tv::verify_image(file, {});
    EXPECT_TRUE(report.state <= status::chain_unchecked || report.state == status::unsigned_file)
        << report.reason;
    const std::uint64_t e_lfanew = get32(bytes, 60);
    EXPECT_EQ(std::count(file.offsets.begin(), file.offsets.end(), 0u), 1);
    EXPECT_EQ(std::count(file.offsets.begin(), file.offsets.end(), e_lfanew), 1);
    // The bytes taken from the headers' reading hash as the file holds them.
    for (const tv::signature& s : report.signatures) EXPECT_TRUE(s.digest.matches) << s.index;
  }
}

// The format's reading over layouts made up for the purpose: a 0x400-byte
// header (checksum at 0xD8, directory entry at 0x128), sections given as
// {raw pointer, raw size, virtual size}.
TEST(HashedBytes, TheFormatsReadingAndWhereTheTableMayStand) {
  struct section {
    std::uint32_t pointer, size, virtual_size;
  };
  struct row {
    const char* what;
    std::vector<section> sections;
    std::uint64_t file_size, table_at, table_size;
    std::vector<tv::hashed_range> ranges;
    const char* fault;  // the code, "" for none
    const char* note;   // part of a note, "" for none
    std::uint32_t section_alignment = 0x1000;
    std::uint32_t size_of_headers = 0x400;
  };
  const std::vector<tv::hashed_range> head{{0, 0xD8}, {0xDC, 0x128}, {0x130, 0x400}};
  const auto with = [&](std::vector<tv::hashed_range> more) {
    std::vector<tv::hashed_range> all = head;
    all.insert(all.end(), more.begin(), more.end());
    return all;
  };
  const row rows[] = {
      {"end to end, the table last",
       {{0x400, 0x200, 0x200}, {0x600, 0x200, 0x200}},
       0x900,
       0x800,
       0x100,
       with({{0x400, 0x600}, {0x600, 0x800}}),
       "",
       ""},
      {"data after the last section",
       {{0x400, 0x200, 0x200}},
       0x900,
       0x800,
       0x100,
       with({{0x400, 0x600}, {0x600, 0x800}}),
       "",
       ""},
      {"raw data out of address order",
       {{0x600, 0x200, 0x200}, {0x400, 0x200, 0x200}},
       0x900,
       0x800,
       0x100,
       with({{0x400, 0x600}, {0x600, 0x800}}),
       "",
       ""},
      {"bytes after the table, read in its place",
       {{0x400, 0x200, 0x200}},
       0x700,
       0x600,
       0x80,
       with({{0x400, 0x600}, {0x600, 0x680}}),
       "",
       ""},
      {"a gap between sections",
       {{0x400, 0x200, 0x200}, {0x800, 0x200, 0x200}},
       0xB00,
       0xA00,
       0x100,
       with({{0x400, 0x600}, {0x800, 0xA00}}),
       "",
       "512 bytes at 0x600 between"},
      {"overlapping raw data",
       {{0x400, 0x400, 0x400}, {0x600, 0x200, 0x200}},
       0x900,
       0x800,
       0x100,
       with({{0x400, 0x800}, {0x600, 0x800}}),
       "",
       "overlaps section a's by 512 bytes"},
      {"the table in the headers",
       {{0x400, 0x200, 0x200}},
       0x600,
       0x300,
       0x100,
       {},
       "table-overlaps-headers",
       ""},
      {"the table in a section",
       {{0x400, 0x400, 0x400}},
       0x800,
       0x600,
       0x100,
       {},
       "table-overlaps-section",
       ""},
      {"the table between sections",
       {{0x400, 0x200, 0x200}, {0x700, 0x200, 0x200}},
       0x900,
       0x600,
       0x100,
       {},
       "table-before-section",
       ""},
      {"the table in a section's last sector",
       {{0x400, 0x1F8, 0x1F8}},
       0x700,
       0x5F8,
       0x108,
       {},
       "section-tail-unsigned",
       ""},
      {"a section's last sector past its pages, not mapped",
       {{0x400, 0x11F8, 0x1000}},
       0x1700,
       0x15F8,
       0x108,
       with({{0x400, 0x15F8}}),
       "",
       ""},
      {"unsigned bytes before a section in its first sector",
       {{0x400, 0x200, 0x200}, {0x680, 0x180, 0x180}},
       0x900,
       0x800,
       0x100,
       {},
       "section-head-unsigned",
       "128 bytes at 0x600"},
      {"headers ending inside a sector before a gap",
       {{0x400, 0x200, 0x200}},
       0x700,
       0x600,
       0x100,
       {},
       "headers-unsigned",
       "256 bytes at 0x300",
       0x1000,
       0x300},
      {"a flat image's gap",
       {{0x400, 0x200, 0x200}, {0x800, 0x200, 0x200}},
       0xB00,
       0xA00,
       0x100,
       {},
       "flat-mapped-unsigned",
       "",
       0x200},
      {"a flat image end to end",
       {{0x400, 0x200, 0x200}, {0x600, 0x200, 0x200}},
       0x900,
       0x800,
       0x100,
       with({{0x400, 0x600}, {0x600, 0x800}}),
       "",
       "",
       0x200},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.what);
    tv::image_layout l;
    l.file_size = r.file_size;
    l.checksum_at = 0xD8;
    l.directory_at = 0x128;
    l.size_of_headers = r.size_of_headers;
    l.section_alignment = r.section_alignment;
    l.size_of_image = 0x800;
    l.table_at = static_cast<std::uint32_t>(r.table_at);
    l.table_size = static_cast<std::uint32_t>(r.table_size);
    char name = 'a';
    for (const section& s : r.sections)
      l.sections.push_back({std::string(1, name++), s.virtual_size, 0, s.size, s.pointer});
    const tv::digest_plan plan = tv::plan_digest(l);
    const auto& fault = plan.misplaced ? plan.misplaced : plan.unsigned_mapped;
    EXPECT_EQ(fault ? fault->code : "", r.fault) << (fault ? fault->text : "");
    if (!*r.fault) {
      ASSERT_EQ(plan.ranges.size(), r.ranges.size());
      for (std::size_t i = 0; i < r.ranges.size(); ++i) {
        EXPECT_EQ(plan.ranges[i].begin, r.ranges[i].begin) << i;
        EXPECT_EQ(plan.ranges[i].end, r.ranges[i].end) << i;
      }
    }
    std::string notes = fault ? fault->text : "";
    for (const std::string& n : plan.notes) notes += "\n" + n;
    EXPECT_NE(notes.find(r.note), std::string::npos) << notes;
  }
}

TEST(CertificateTable, EveryEntryInOrderAndItsDamage) {
  const std::vector<std::byte> original =
      read_bytes(std::string(TOLMARK_VERIFY_DIR) + "/v-two-entries.exe");
  const layout at = layout_of(original);
  const std::size_t second = at.table_at + ((get32(original, at.table_at) + 7) & ~7u);
  ASSERT_LT(second, original.size());

  const tv::file_report both = verify_bytes(original);
  ASSERT_EQ(both.signatures.size(), 2u);
  EXPECT_EQ(both.signatures[0].index, "1");
  EXPECT_EQ(both.signatures[1].index, "2");
  EXPECT_EQ(both.signatures[1].entry, 2u);
  EXPECT_EQ(both.signatures[0].digest.algorithm, "SHA-256");
  EXPECT_EQ(both.signatures[1].digest.algorithm, "SHA-1");
  EXPECT_EQ(both.state, status::chain_unchecked);

  // The first entry decides; the others are listed, and count under --all.
  struct row {
    const char* what;
    void (*change)(std::vector<std::byte>&, const layout&, std::size_t second);
    status file, all;
    std::size_t signatures;
    const char* reason;  // part of the file's reason under --all
  };
  const row rows[] = {
      {"the second entry's revision",
       [](auto& b, auto&, std::size_t s) { b[s + 5] = std::byte{1}; }, status::chain_unchecked,
       status::malformed, 2, "signature 2: the entry has revision"},
      {"the second entry's type", [](auto& b, auto&, std::size_t s) { b[s + 6] = std::byte{1}; },
       status::chain_unchecked, status::malformed, 2, "type 1"},
      {"the first entry's length past the table",
       [](auto& b, const layout& l, std::size_t) { put32(b, l.table_at, l.table_size + 8); },
       status::malformed, status::malformed, 0, "claims"},
      {"zero padding after the last entry",
       [](auto& b, const layout& l, std::size_t) {
         b.resize(b.size() + 16, std::byte{0});
         put32(b, l.directory_at + 4, l.table_size + 16);
       },
       status::chain_unchecked, status::chain_unchecked, 2, ""},
      {"a partial entry after the last",
       [](auto& b, const layout& l, std::size_t) {
         b.resize(b.size() + 8, std::byte{0x41});
         put32(b, l.directory_at + 4, l.table_size + 8);
       },
       status::chain_unchecked, status::malformed, 2, "claims"},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.what);
    std::vector<std::byte> changed = original;
    r.change(changed, at, second);
    memory_file file{changed};
    const tv::file_report report = verify_bytes(changed);
    tv::options all;
    all.all = true;
    const tv::file_report every = tv::verify_image(file, all);
    EXPECT_EQ(tv::status_name(report.state), tv::status_name(r.file)) << report.reason;
    EXPECT_EQ(tv::status_name(every.state), tv::status_name(r.all)) << every.reason;
    EXPECT_EQ(report.signatures.size(), r.signatures);
    EXPECT_NE(every.reason.find(r.reason), std::string::npos) << every.reason;
    // The first entry's signature stands whatever happens after it.
    if (r.signatures > 0) {
      EXPECT_EQ(report.signatures[0].state, status::chain_unchecked);
    }
  }
}

}  // namespace
