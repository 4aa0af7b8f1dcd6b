#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "base/memory_file.hpp"
#include "pe/der_reader.hpp"
#include "pe/refusals.hpp"
#include "pe/signed_data.hpp"
#include "platform/native/signature_reader.hpp"
#include "sign/der_tree.hpp"

namespace tolmark {
namespace {

namespace tree = fixtures::der_tree;
using tree::bytes;
using tree::node;

bytes hex(std::string_view text) {
  bytes out;
  for (std::size_t i = 0; i + 1 < text.size(); i += 2)
    out.push_back(
        static_cast<unsigned char>(std::stoul(std::string(text.substr(i, 2)), nullptr, 16)));
  return out;
}

der::bytes span_of(const bytes& b) {
  return {reinterpret_cast<const std::byte*>(b.data()), b.size()};
}

// BER element forms: what is read and how much of the input it takes.
struct element_case {
  const char* name;
  const char* input;
  std::optional<std::size_t> encoding_size;  // nothing: not an element
  std::size_t content_size = 0;
};
void PrintTo(const element_case& c, std::ostream* os) { *os << c.name; }

class DerElement : public ::testing::TestWithParam<element_case> {};

TEST_P(DerElement, ReadsTheFormsThePlatformReads) {
  const element_case& c = GetParam();
  const bytes input = hex(c.input);
  const auto e = der::read_element(span_of(input));
  ASSERT_EQ(e.has_value(), c.encoding_size.has_value());
  if (!e) return;
  EXPECT_EQ(e->encoded_size(), *c.encoding_size);
  EXPECT_EQ(e->content().size(), c.content_size);
}

INSTANTIATE_TEST_SUITE_P(
    Forms, DerElement,
    ::testing::Values(
        element_case{"short", "0403616263ffff", 5, 3},
        element_case{"long_one_octet", "048103616263", 6, 3},
        element_case{"long_four_octets_not_minimal", "04840000000161", 7, 1},
        element_case{"long_five_octets_refused", "0485000000000161", std::nullopt},
        element_case{"length_past_the_input", "040561", std::nullopt},
        element_case{"indefinite_to_its_end_of_contents", "3080308002010100000201020000ff", 14, 10},
        element_case{"indefinite_primitive_refused", "0480610000", std::nullopt},
        element_case{"indefinite_without_end", "3080020101", std::nullopt},
        element_case{"identifier_0x1f_is_one_octet", "1f0161ff", 3, 1},
        element_case{"zero_identifier_and_length_outside_an_indefinite_length", "0000", 2, 0}),
    [](const auto& info) { return std::string(info.param.name); });

// Validity times: the FILETIME the platform takes, or none.
struct time_case {
  const char* name;
  std::uint8_t tag;
  const char* text;
  std::optional<long long> unix_seconds;
  int milliseconds = 0;
};
void PrintTo(const time_case& c, std::ostream* os) { *os << c.name; }

class ValidityTime : public ::testing::TestWithParam<time_case> {};

TEST_P(ValidityTime, DecodesAsThePlatformOrNotAtAll) {
  const time_case& c = GetParam();
  const bytes text(c.text, c.text + std::strlen(c.text));
  const auto t = native_signature::decode_time(c.tag, span_of(text));
  ASSERT_EQ(t.has_value(), c.unix_seconds.has_value());
  if (!t) return;
  const std::uint64_t want =
      static_cast<std::uint64_t>(*c.unix_seconds + 11644473600LL) * 10000000ULL +
      static_cast<std::uint64_t>(c.milliseconds) * 10000ULL;
  EXPECT_EQ(std::uint64_t{t->dw_high_date_time} << 32 | t->dw_low_date_time, want);
}

constexpr std::uint8_t utc = der::tag::utc_time, general = der::tag::generalized_time;
INSTANTIATE_TEST_SUITE_P(
    Times, ValidityTime,
    ::testing::Values(
        time_case{"utc", utc, "270117134642Z", 1800193602},
        time_case{"utc_without_seconds", utc, "2701171346Z", 1800193560},
        time_case{"utc_without_zone_is_utc", utc, "270117134642", 1800193602},
        time_case{"utc_offset_is_local_time", utc, "270117144642+0100", 1800193602},
        time_case{"utc_year_50_is_1950", utc, "500101000000Z", -631152000},
        time_case{"utc_year_49_is_2049", utc, "491231235959Z", 2524607999},
        time_case{"generalized_with_fraction", general, "20270117134642.5Z", 1800193602, 500},
        time_case{"generalized_first_instant", general, "16010101000000Z", -11644473600},
        time_case{"leap_day", general, "20280229000000Z", 1835395200},
        time_case{"no_leap_day", utc, "270229000000Z", std::nullopt},
        time_case{"month_13", utc, "271317134642Z", std::nullopt},
        time_case{"day_32", utc, "270132134642Z", std::nullopt},
        time_case{"hour_24", utc, "270117244642Z", std::nullopt},
        time_case{"second_60", utc, "270117134660Z", std::nullopt},
        time_case{"junk_after_minutes", utc, "27011713464XZ", std::nullopt},
        time_case{"junk_after_zone", utc, "270117134642Zjunk", std::nullopt},
        time_case{"offset_out_of_range", utc, "270117134642+2400", std::nullopt},
        time_case{"generalized_without_seconds", general, "202701171346Z", std::nullopt},
        time_case{"before_1601", general, "16001231235959Z", std::nullopt},
        time_case{"offset_before_1601", general, "16010101000000+0100", std::nullopt},
        time_case{"empty", utc, "", std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

// What the signature calls give for a file, in the order a report makes them.
enum class outcome { no_message, no_signer, no_certificate, certificate };

outcome signature_of(const bytes& file, std::u16string* subject = nullptr) {
  namespace sig = native_signature;
  memory_file f{std::as_bytes(std::span{file})};
  store_handle store = nullptr;
  message_handle message = nullptr;
  if (!sig::query_embedded(f, &store, &message)) return outcome::no_message;
  outcome result = outcome::no_signer;
  std::uint32_t size = 0;
  if (sig::signer_info_param(message, 0, nullptr, &size)) {
    std::vector<std::uint8_t> record(size);
    sig::signer_info_param(message, 0, record.data(), &size);
    signer_info head{};
    std::memcpy(&head, record.data(), sizeof head);
    result = outcome::no_certificate;
    if (const certificate_handle c = sig::find_subject(store, head.issuer, head.serial_number)) {
      result = outcome::certificate;
      if (subject) *subject = sig::name_text(sig::fields_of(c).subject);
      sig::free_certificate(c);
    }
  }
  sig::close_store(store);
  sig::close_message(message);
  return result;
}

std::uint32_t get32(const bytes& b, std::size_t at) {
  return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | std::uint32_t{b[at + 3]} << 24;
}
void set32(bytes& b, std::size_t at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + i] = static_cast<unsigned char>(v >> (8 * i));
}

// The signed fixture, its data directory 4 and its message.
struct signed_image {
  bytes file;
  std::size_t directory;
  std::uint32_t table;
  node message;
};

const signed_image& plain() {
  static const signed_image image = [] {
    std::ifstream in(std::filesystem::path(TOLMARK_GENERATED_DIR) / "sig-plain-32.exe",
                     std::ios::binary);
    signed_image s{bytes((std::istreambuf_iterator<char>(in)), {}), 0, 0, {}};
    const std::uint32_t e_lfanew = get32(s.file, 60);
    s.directory = e_lfanew + 24 + 96 + 8 * 4;
    s.table = get32(s.file, s.directory);
    s.message = tree::parse_one(s.file, s.table + 8, s.table + get32(s.file, s.table));
    return s;
  }();
  return image;
}

// The fixture with `message` as its table's only entry.
bytes with_message(const node& message) {
  const signed_image& s = plain();
  bytes file(s.file.begin(), s.file.begin() + s.table);
  const bytes der = tree::encoded(message);
  file.resize(file.size() + 8);
  set32(file, s.table, static_cast<std::uint32_t>(8 + der.size()));
  file[s.table + 4] = 0x00, file[s.table + 5] = 0x02, file[s.table + 6] = 0x02;
  file.insert(file.end(), der.begin(), der.end());
  while (file.size() % 8) file.push_back(0);
  set32(file, s.directory + 4, static_cast<std::uint32_t>(file.size() - s.table));
  return file;
}

node& signed_data(node& m) { return m[1][0]; }
node& leaf(node& m) { return signed_data(m)[3][0]; }
node& tbs(node& m) { return leaf(m)[0]; }
node& signer(node& m) { return signed_data(m)[4][0]; }

node algorithm(bytes oid) {
  return node{0x30, {}, {tree::primitive(0x06, std::move(oid)), tree::primitive(0x05, {})}, false};
}
// A revocation list as the platform reads it; its signature is not checked.
node revocation_list(const node& issuer) {
  const node sha256_rsa = algorithm(hex("2a864886f70d01010b"));
  node tbs_list{0x30, {}, {sha256_rsa, issuer, tree::primitive(0x17, tree::text("270117134642Z"))}};
  return node{0x30, {}, {tbs_list, sha256_rsa, tree::primitive(0x03, {0x00})}};
}

// The message rules a fixture file does not show.
struct message_case {
  const char* name;
  std::function<void(node&)> change;
  outcome result;
};
void PrintTo(const message_case& c, std::ostream* os) { *os << c.name; }

class SignedMessage : public ::testing::TestWithParam<message_case> {};

TEST_P(SignedMessage, DecodesAsThePlatformDecodes) {
  node m = plain().message;
  GetParam().change(m);
  EXPECT_EQ(signature_of(with_message(m)), GetParam().result);
}

INSTANTIATE_TEST_SUITE_P(
    Rules, SignedMessage,
    ::testing::Values(
        message_case{"as_signed", [](node&) {}, outcome::certificate},
        // Revocation lists: one that decodes changes nothing; one that does
        // not leaves the store without certificates.
        message_case{
            "revocation_list",
            [](node& m) {
              auto& fields = signed_data(m).children;
              fields.insert(fields.begin() + 4, node{0xA1, {}, {revocation_list(tbs(m)[3])}});
            },
            outcome::certificate},
        message_case{"revocation_list_that_does_not_decode",
                     [](node& m) {
                       auto& fields = signed_data(m).children;
                       fields.insert(
                           fields.begin() + 4,
                           node{0xA1, {}, {node{0x30, {}, {tree::primitive(0x02, {1})}}}});
                     },
                     outcome::no_certificate},
        // Serial numbers compare by value; a signer named by its key
        // identifier names no certificate.
        message_case{"negative_serial_padded",
                     [](node& m) {
                       tbs(m)[1].content = {0xF0, 0x00};
                       signer(m)[1][1].content = {0xFF, 0xF0, 0x00};
                     },
                     outcome::certificate},
        message_case{"signer_by_key_identifier",
                     [](node& m) {
                       signer(m)[1] = tree::primitive(0x80, {1, 2, 3});
                     },
                     outcome::no_certificate},
        // Every signer decodes; the first is the one the report reads.
        message_case{"second_signer",
                     [](node& m) { signed_data(m)[4].children.push_back(signer(m)); },
                     outcome::certificate},
        message_case{"second_signer_that_does_not_decode",
                     [](node& m) {
                       signed_data(m)[4].children.push_back(node{0x30, {}, {}});
                     },
                     outcome::no_message},
        message_case{"no_signer", [](node& m) { signed_data(m)[4].children.clear(); },
                     outcome::no_signer},
        // Stated lengths where the platform copies the encoding.
        message_case{"certificate_indefinite", [](node& m) { leaf(m).indefinite = true; },
                     outcome::certificate},
        message_case{"certificate_indefinite_in_an_indefinite_set",
                     [](node& m) { leaf(m).indefinite = signed_data(m)[3].indefinite = true; },
                     outcome::no_message},
        message_case{"to_be_signed_indefinite", [](node& m) { tbs(m).indefinite = true; },
                     outcome::no_message},
        message_case{"issuer_indefinite", [](node& m) { tbs(m)[3].indefinite = true; },
                     outcome::no_message},
        // Digest algorithms the platform hashes with, and one it does not.
        message_case{"digest_sha1", [](node& m) { signer(m)[2][0].content = hex("2b0e03021a"); },
                     outcome::certificate},
        message_case{"digest_sha224",
                     [](node& m) { signer(m)[2][0].content = hex("608648016503040204"); },
                     outcome::no_message},
        // Fields as the grammar has them.
        message_case{"field_after_the_signers",
                     [](node& m) { signed_data(m).children.push_back(tree::primitive(0x05, {})); },
                     outcome::no_message},
        message_case{"signature_bit_string_empty", [](node& m) { leaf(m)[2].content.clear(); },
                     outcome::no_message},
        message_case{"key_not_decoded", [](node& m) { tbs(m)[6][1].content[1] ^= 0xFF; },
                     outcome::certificate},
        // The certificate's version is read whatever its identifier, and an
        // identifier is one octet: 0x1F opens no longer tag.
        // Parameters are any element: 00 00 in a stated length is one.
        message_case{"signature_parameters_00_00",
                     [](node& m) { signer(m)[4][1] = tree::primitive(0x00, {}); },
                     outcome::certificate},
        message_case{"certificate_version_identifier_0x1f",
                     [](node& m) { tbs(m)[0][0].tag = 0x1F; }, outcome::certificate},
        message_case{"version_in_five_octets",
                     [](node& m) {
                       signer(m)[0].content = {0, 0, 0, 0, 1};
                     },
                     outcome::no_message},
        message_case{"version_empty", [](node& m) { signer(m)[0].content.clear(); },
                     outcome::certificate},
        message_case{"unsigned_attributes_not_attributes",
                     [](node& m) {
                       signer(m).children.push_back(
                           node{0xA1, {}, {tree::primitive(0x04, tree::text("zz"))}});
                     },
                     outcome::no_message},
        message_case{"data_content_not_an_octet_string",
                     [](node& m) { signed_data(m)[2][0].content = hex("2a864886f70d010701"); },
                     outcome::no_message},
        message_case{"element_after_the_extensions",
                     [](node& m) {
                       tbs(m)[7].children.push_back(node{0x30, {}, {}});
                     },
                     outcome::certificate},
        message_case{"validity_with_three_times",
                     [](node& m) { tbs(m)[4].children.push_back(tbs(m)[4][0]); },
                     outcome::no_message}),
    [](const auto& info) { return std::string(info.param.name); });

// The certificate's version is read from its wrapper's start to the end of
// the to-be-signed part: an INTEGER that runs past the wrapper, into the
// serial number after it, is read.
TEST(SignedMessage, CertificateVersionMayRunPastItsWrapper) {
  node m = plain().message;
  // A wrapper [0] of three octets, 02 02 02: an INTEGER of two octets, one
  // of them the wrapper's. Built primitive, made constructed once encoded.
  tbs(m)[0] = tree::primitive(0x80, {0x02, 0x02, 0x02});
  bytes file = with_message(m);
  const bytes wrapper = hex("800302020202");  // the wrapper and the serial's tag
  const auto at = std::search(file.begin(), file.end(), wrapper.begin(), wrapper.end());
  ASSERT_NE(at, file.end());
  *at = 0xA0;
  EXPECT_EQ(signature_of(file), outcome::certificate);
}

// An entry that cuts off the end-of-contents octets of an indefinite outer
// ContentInfo: the outer element's alone may be missing, in part or whole.
TEST(SignedMessage, OuterEndOfContentsMayBeCutOff) {
  node m = plain().message;
  m.indefinite = m[1].indefinite = true;  // the message then ends 00 00 00 00
  const bytes whole = with_message(m);
  const std::uint32_t table = plain().table;
  for (const auto& [cut, result] : {std::pair{0u, outcome::certificate},
                                    {1u, outcome::certificate},
                                    {2u, outcome::certificate},
                                    {3u, outcome::no_message}}) {
    bytes file = whole;
    set32(file, table, get32(file, table) - cut);
    EXPECT_EQ(signature_of(file), result) << cut << " octets cut";
  }
}

// A content [0] whose stated length runs on past its ContentInfo into the
// entry's padding is read, as far as the entry goes, and no farther.
TEST(SignedMessage, ContentMayRunIntoTheEntrysPadding) {
  const signed_image& s = plain();
  bytes base = with_message(s.message);
  base.resize(base.size() + 8);  // eight octets of padding more, counted in the entry
  const auto entry = static_cast<std::uint32_t>(base.size() - s.table);
  set32(base, s.table, entry);
  set32(base, s.directory + 4, entry);
  const std::size_t message = s.table + 8, wrapper = message + 15;
  ASSERT_EQ(base[message + 1], 0x82);
  ASSERT_EQ(base[wrapper], 0xA0);
  ASSERT_EQ(base[wrapper + 1], 0x82);
  const unsigned info = 4 + (base[message + 2] << 8 | base[message + 3]);
  const unsigned after = entry - 8 - info;  // the entry's octets after the ContentInfo
  const unsigned length = base[wrapper + 2] << 8 | base[wrapper + 3];
  for (const auto& [more, result] : {std::pair{0u, outcome::certificate},
                                     {1u, outcome::certificate},
                                     {after, outcome::certificate},
                                     {after + 1, outcome::no_message}}) {
    bytes file = base;
    file[wrapper + 2] = static_cast<std::uint8_t>((length + more) >> 8);
    file[wrapper + 3] = static_cast<std::uint8_t>(length + more);
    EXPECT_EQ(signature_of(file), result) << more << " octets past the ContentInfo";
  }
}

// The certificate table's entry 0, as the platform finds and frames it.
struct table_case {
  const char* name;
  std::function<void(bytes&, std::size_t directory, std::uint32_t table)> change;
  outcome result;
};
void PrintTo(const table_case& c, std::ostream* os) { *os << c.name; }

class CertificateTable : public ::testing::TestWithParam<table_case> {};

TEST_P(CertificateTable, EntryZeroInsideTheTableAndTheFile) {
  bytes file = plain().file;
  GetParam().change(file, plain().directory, plain().table);
  EXPECT_EQ(signature_of(file), GetParam().result);
}

INSTANTIATE_TEST_SUITE_P(
    Entries, CertificateTable,
    ::testing::Values(
        table_case{"as_signed", [](bytes&, std::size_t, std::uint32_t) {}, outcome::certificate},
        table_case{
            "entry_past_the_table",
            [](bytes& f, std::size_t d, std::uint32_t) { set32(f, d + 4, get32(f, d + 4) - 8); },
            outcome::no_message},
        table_case{"entry_without_a_message",
                   [](bytes& f, std::size_t, std::uint32_t t) { set32(f, t, 8); },
                   outcome::no_message},
        table_case{"entry_cutting_the_message",
                   [](bytes& f, std::size_t, std::uint32_t t) { set32(f, t, get32(f, t) - 100); },
                   outcome::no_message},
        table_case{
            "table_past_the_file",
            [](bytes& f, std::size_t d, std::uint32_t) { set32(f, d + 4, get32(f, d + 4) + 8); },
            outcome::no_message},
        table_case{"table_at_an_odd_offset",
                   [](bytes& f, std::size_t d, std::uint32_t t) {
                     f.insert(f.begin() + t, 0x00);
                     set32(f, d, t + 1);
                   },
                   outcome::certificate},
        // MZ, e_lfanew, PE, Magic and the directory count lead to the
        // directory: a count of 4 or less does not list it; the optional
        // header's stated size and the section count do not matter.
        table_case{"directory_count_0",
                   [](bytes& f, std::size_t d, std::uint32_t) { set32(f, d - 8 * 4 - 4, 0); },
                   outcome::no_message},
        table_case{"directory_count_4",
                   [](bytes& f, std::size_t d, std::uint32_t) { set32(f, d - 8 * 4 - 4, 4); },
                   outcome::no_message},
        table_case{"directory_count_5",
                   [](bytes& f, std::size_t d, std::uint32_t) { set32(f, d - 8 * 4 - 4, 5); },
                   outcome::certificate},
        table_case{
            "directory_count_past_16",
            [](bytes& f, std::size_t d, std::uint32_t) { set32(f, d - 8 * 4 - 4, 0x80000000); },
            outcome::certificate},
        table_case{"optional_header_without_directories",
                   [](bytes& f, std::size_t, std::uint32_t) {
                     const std::uint32_t e_lfanew = get32(f, 60);
                     f[e_lfanew + 20] = 0, f[e_lfanew + 21] = 0;
                   },
                   outcome::certificate},
        table_case{"sections_65535",
                   [](bytes& f, std::size_t, std::uint32_t) {
                     const std::uint32_t e_lfanew = get32(f, 60);
                     f[e_lfanew + 6] = 0xFF, f[e_lfanew + 7] = 0xFF;
                   },
                   outcome::certificate},
        table_case{"magic_of_the_other_layout",
                   [](bytes& f, std::size_t, std::uint32_t) {
                     const std::uint32_t e_lfanew = get32(f, 60);
                     f[e_lfanew + 24] = 0x0B, f[e_lfanew + 25] = 0x02;
                   },
                   outcome::no_message}),
    [](const auto& info) { return std::string(info.param.name); });

// Each refusal names its check and where in the file it failed.
TEST(SignatureRefusals, NameTheCheckAndTheOffset) {
  const auto reasons_for = [](const bytes& file) {
    std::vector<refusal> found;
    memory_file f{std::as_bytes(std::span{file})};
    store_handle store = nullptr;
    message_handle message = nullptr;
    EXPECT_FALSE(native_signature::query_embedded(f, &store, &message, refusals{&found}));
    std::vector<std::string> reasons;
    for (const refusal& r : found) reasons.push_back(r.message());
    return reasons;
  };
  node m = plain().message;
  tbs(m)[4][1].content = tree::text("281317134642Z");
  const bytes bad_time = with_message(m);
  const auto time_at =
      std::search(bad_time.begin(), bad_time.end(), std::begin("281317"), std::end("281317") - 1) -
      bad_time.begin() - 2;
  char expected[128];
  std::snprintf(expected, sizeof expected, "time that does not parse at 0x%llx",
                static_cast<unsigned long long>(time_at));
  EXPECT_EQ(reasons_for(bad_time), std::vector<std::string>{expected});

  bytes revised = plain().file;
  revised[plain().table + 4] = 0x00, revised[plain().table + 5] = 0x01;
  std::snprintf(expected, sizeof expected, "certificate entry 0: wRevision not 2.0 at 0x%x",
                plain().table + 4);
  EXPECT_EQ(reasons_for(revised), std::vector<std::string>{expected});

  bytes unlisted = plain().file;
  const std::size_t count_at = plain().directory - 8 * 4 - 4;
  set32(unlisted, count_at, 3);
  std::snprintf(expected, sizeof expected,
                "the certificate table's directory entry is not listed (NumberOfRvaAndSizes 3) "
                "at 0x%zx",
                count_at);
  EXPECT_EQ(reasons_for(unlisted), std::vector<std::string>{expected});
}

}  // namespace
}  // namespace tolmark
