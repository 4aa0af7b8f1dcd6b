/*
 * Feeds DER-encoded X.509 names to native_signature::name_text and compares the UTF-16 text that
 * comes back, then checks the platform's time conversion and its en-US date and time forms. Names
 * arrive by two routes: OpenSSL encodes ordinary ones from lists of attributes, and a small DER
 * tree writes those that a normal encoder would refuse or tidy up. Each route has its own table of
 * cases and one parameterized test that runs them. The expected texts list relative names from
 * last to first, the reverse of their encoded order.
 */
#include <gtest/gtest.h>
#include <openssl/asn1.h>
#include <openssl/objects.h>
#include <openssl/x509.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "platform/native/locale_time.hpp"
#include "platform/native/native_platform.hpp"
#include "platform/native/signature_reader.hpp"
#include "sign/der_tree.hpp"

namespace tolmark {
namespace {

// One attribute: its type (a short name or a dotted OID), the string type,
// the value's encoded bytes, and whether it joins the previous attribute's
// relative name.
struct attribute {
  const char* type;
  int string_type;
  std::string bytes;
  bool joins = false;
};

// Takes the attributes in encoding order and passes the finished DER to name_text as a length and
// a pointer, the same form the hand-built cases use.
std::u16string rendered(const std::vector<attribute>& attributes) {
  X509_NAME* name = X509_NAME_new();
  for (const attribute& a : attributes) {
    ASN1_OBJECT* object = OBJ_txt2obj(a.type, 0);
    // Position -1 appends the entry; a set argument of -1 then puts it into the previous entry's
    // relative name, while 0 starts a new one. The explicit length matters for the BMP and
    // universal strings, whose values contain zero octets. OpenSSL copies the type and the value,
    // so the object can be freed straight away.
    X509_NAME_add_entry_by_OBJ(name, object, a.string_type,
                               reinterpret_cast<const unsigned char*>(a.bytes.data()),
                               static_cast<int>(a.bytes.size()), -1, a.joins ? -1 : 0);
    ASN1_OBJECT_free(object);
  }
  // Starting from null makes i2d allocate the buffer itself, so it has to go back through
  // OPENSSL_free, and only once the text has been built from it.
  unsigned char* der = nullptr;
  const int len = i2d_X509_NAME(name, &der);
  X509_NAME_free(name);
  const std::u16string text = native_signature::name_text({static_cast<std::uint32_t>(len), der});
  OPENSSL_free(der);
  return text;
}

struct name_case {
  // Also used as the suffix of the test's name, so it must be unique within the table and keep to
  // letters, digits and underscores.
  const char* name;
  std::vector<attribute> attributes;
  std::u16string text;
};

// GoogleTest finds this by argument-dependent lookup and prints the case's name on failure instead
// of a dump of the struct.
void PrintTo(const name_case& c, std::ostream* os) { *os << c.name; }

class NameText : public ::testing::TestWithParam<name_case> {};

TEST_P(NameText, RendersAsThePlatformDoes) {
  EXPECT_EQ(rendered(GetParam().attributes), GetParam().text);
}

// A value is quoted when it is empty, starts or ends with a blank, or contains a quote, a line
// feed or a semicolon; a space in the middle is not enough, and inner quotes are doubled. In the
// multi-valued case OU is added first, but DER sorts a set by its encoded bytes and 55 04 03 (CN)
// comes before 55 04 0B (OU), giving CN=B + OU=A. The two T61 values hold é as UTF-8 and as a
// single octet, and both must read as é.
INSTANTIATE_TEST_SUITE_P(
    Names, NameText,
    ::testing::Values(
        name_case{"reverse_order_and_keys",
                  {{"C", V_ASN1_PRINTABLESTRING, "US"},
                   {"ST", V_ASN1_UTF8STRING, "Washington"},
                   {"L", V_ASN1_UTF8STRING, "Redmond"},
                   {"O", V_ASN1_UTF8STRING, "Example"},
                   {"OU", V_ASN1_UTF8STRING, "Unit"},
                   {"CN", V_ASN1_UTF8STRING, "Name"}},
                  u"CN=Name, OU=Unit, O=Example, L=Redmond, S=Washington, C=US"},
        name_case{"more_keys",
                  {{"DC", V_ASN1_IA5STRING, "org"},
                   {"street", V_ASN1_UTF8STRING, "Main"},
                   {"title", V_ASN1_UTF8STRING, "Dr"},
                   {"GN", V_ASN1_UTF8STRING, "Ann"},
                   {"initials", V_ASN1_UTF8STRING, "A"},
                   {"SN", V_ASN1_UTF8STRING, "Lee"},
                   {"serialNumber", V_ASN1_PRINTABLESTRING, "42"},
                   {"emailAddress", V_ASN1_IA5STRING, "a@b.c"}},
                  u"E=a@b.c, SERIALNUMBER=42, SN=Lee, I=A, G=Ann, T=Dr, STREET=Main, DC=org"},
        name_case{"unknown_type", {{"1.2.3.4.5", V_ASN1_UTF8STRING, "x"}}, u"OID.1.2.3.4.5=x"},
        name_case{"multi_valued_in_encoded_order",
                  {{"O", V_ASN1_UTF8STRING, "Org"},
                   {"OU", V_ASN1_UTF8STRING, "A"},
                   {"CN", V_ASN1_UTF8STRING, "B", true}},
                  u"CN=B + OU=A, O=Org"},  // in their encoded (sorted) order
        name_case{"quoting",
                  {{"CN", V_ASN1_UTF8STRING, " lead"},
                   {"CN", V_ASN1_UTF8STRING, "trail\t"},
                   {"CN", V_ASN1_UTF8STRING, "say \"hi\""},
                   {"CN", V_ASN1_UTF8STRING, "line\nfeed"},
                   {"CN", V_ASN1_UTF8STRING, "a;b"},
                   {"CN", V_ASN1_UTF8STRING, "in between"},
                   {"CN", V_ASN1_UTF8STRING, ""}},
                  u"CN=\"\", CN=in between, CN=\"a;b\", CN=\"line\nfeed\", CN=\"say \"\"hi\"\"\", "
                  u"CN=\"trail\t\", CN=\" lead\""},
        name_case{"string_types",
                  {{"CN", V_ASN1_BMPSTRING, std::string("\x00\xe9\x20\xac", 4)},
                   {"CN", V_ASN1_UNIVERSALSTRING, std::string("\x00\x01\xf6\x00", 4)},
                   {"CN", V_ASN1_T61STRING, "caf\xc3\xa9"},
                   {"CN", V_ASN1_T61STRING, "caf\xe9"},
                   {"CN", V_ASN1_PRINTABLESTRING, "plain"}},
                  u"CN=plain, CN=caf\u00e9, CN=caf\u00e9, CN=\U0001F600, CN=\u00e9\u20ac"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(NameTextDamage, UndecodableNameIsEmpty) {
  // The sequence claims 5 bytes where 3 follow, and the set inside it claims 127 where 1 follows,
  // so both lengths run past the buffer.
  const std::uint8_t junk[] = {0x30, 0x05, 0x31, 0x7f, 0x00};
  EXPECT_EQ(native_signature::name_text({sizeof junk, junk}), u"");
}

// Names as encoded, for what an encoder would not write: one relative name
// of one attribute a row unless the row says otherwise.
namespace tree = fixtures::der_tree;

// Takes a raw tag so that a case can give the value a type that no name should have, such as the
// integer tag 0x02. From here on the plain name means this function, which hides the struct
// declared earlier.
tree::node attribute(tree::bytes oid, unsigned char tag, tree::bytes value) {
  return {
      0x30, {}, {tree::primitive(0x06, std::move(oid)), tree::primitive(tag, std::move(value))}};
}
const tree::bytes cn = {0x55, 0x04, 0x03};
tree::node relative(std::vector<tree::node> attributes) {
  return {0x31, {}, std::move(attributes)};
}
// The value ends at its first zero octet, so the case that needs zeros in its value calls
// attribute with a list of bytes instead.
tree::node common_name(unsigned char tag, const char* value) {
  return relative({attribute(cn, tag, tree::text(value))});
}

struct encoded_case {
  const char* name;
  tree::bytes der;
  std::u16string text;
};
void PrintTo(const encoded_case& c, std::ostream* os) { *os << c.name; }

// Only the first relative name can be given the indefinite form, and the emptiness test comes
// first because front() on an empty vector is undefined.
tree::bytes name_of(std::vector<tree::node> relatives, bool indefinite_first = false) {
  if (indefinite_first && !relatives.empty()) relatives.front().indefinite = true;
  return tree::encoded({0x30, {}, std::move(relatives)});
}

class EncodedNameText : public ::testing::TestWithParam<encoded_case> {};

TEST_P(EncodedNameText, ReadsAsThePlatformReads) {
  const tree::bytes& der = GetParam().der;
  EXPECT_EQ(native_signature::name_text({static_cast<std::uint32_t>(der.size()), der.data()}),
            GetParam().text);
}

// In E0 80 AF the lead E0 needs a second octet from A0 to BF, so E0 80 becomes one U+FFFD and AF
// another. Among the identifiers, the 0x80 in 55 80 04 03 only adds leading zero bits, leaving
// 2.5.4.3. The arc 90 80 80 80 00 is 16 * 2^28 = 2^32, which wraps to 0 in 32 bits. The first
// subidentifier 81 34 is 128 + 52 = 180, and 180 - 80 gives the arcs 2.100.
INSTANTIATE_TEST_SUITE_P(
    Encoded, EncodedNameText,
    ::testing::Values(
        // Each broken UTF-8 sequence is one U+FFFD, a second octet outside
        // its lead's range taken with the lead.
        encoded_case{"utf8_cut_short",
                     name_of({common_name(0x0C, "a\xE2\x82" "b")}), u"CN=a\uFFFDb"},
        encoded_case{"utf8_overlong", name_of({common_name(0x0C, "a\xE0\x80\xAF" "b")}),
                     u"CN=a\uFFFD\uFFFDb"},
        encoded_case{"utf8_surrogate", name_of({common_name(0x0C, "a\xED\xA0\x80" "b")}),
                     u"CN=a\uFFFD\uFFFDb"},
        encoded_case{"utf8_lead_never_valid", name_of({common_name(0x0C, "a\xC0\x80" "b")}),
                     u"CN=a\uFFFD\uFFFDb"},
        encoded_case{"bmp_odd_octet_dropped",
                     name_of({relative({attribute(cn, 0x1E, {0x00, 'A', 0x00})})}), u"CN=A"},
        encoded_case{"visible_string_is_8_bit", name_of({common_name(0x1A, "caf\xE9")}),
                     u"CN=caf\u00e9"},
        // An empty relative name keeps its separator.
        encoded_case{"empty_relative_name",
                     name_of({relative({}), common_name(0x0C, "A")}), u"CN=A, "},
        // A value of no string type, or a string in pieces, spoils the name.
        encoded_case{"integer_value",
                     name_of({common_name(0x0C, "A"), relative({attribute(cn, 0x02, {5})})}), u""},
        encoded_case{"constructed_string",
                     name_of({relative({tree::node{
                         0x30, {}, {tree::primitive(0x06, cn),
                                    tree::node{0x2C, {}, {tree::primitive(0x0C, tree::text("A"))}}}}})}),
                     u""},
        encoded_case{"name_as_a_set", [] {
                       tree::bytes der = name_of({common_name(0x0C, "A")});
                       // Changing the outer tag from sequence to set after encoding leaves the
                       // length and contents valid, so the tag alone must cause the empty result.
                       der[0] = 0x31;
                       return der;
                     }(),
                     u""},
        // Identifiers: padded subidentifiers, arcs kept in 32 bits, a first
        // subidentifier of more than one octet.
        encoded_case{"identifier_padded",
                     name_of({relative({attribute({0x55, 0x80, 0x04, 0x03}, 0x0C, tree::text("A"))})}),
                     u"CN=A"},
        encoded_case{"arc_past_32_bits",
                     name_of({relative({attribute({0x55, 0x04, 0x03, 0x90, 0x80, 0x80, 0x80, 0x00},
                                                  0x0C, tree::text("A"))})}),
                     u"OID.2.5.4.3.0=A"},
        encoded_case{"first_arcs_in_two_octets",
                     name_of({relative({attribute({0x81, 0x34, 0x03}, 0x0C, tree::text("A"))})}),
                     u"OID.2.100.3=A"},
        // Lengths: bytes after the name are not read; an indefinite relative
        // name ends where its end-of-contents octets say.
        encoded_case{"bytes_after_the_name", [] {
                       tree::bytes der = name_of({common_name(0x0C, "A")});
                       // Adds a complete NULL element after the name. The size passed to name_text
                       // grows by 2, while the length encoded in the name still ends before it.
                       der.push_back(0x05), der.push_back(0x00);
                       return der;
                     }(),
                     u"CN=A"},
        encoded_case{"indefinite_relative_name",
                     name_of({common_name(0x0C, "A"), common_name(0x0C, "B")}, true),
                     u"CN=B, CN=A"},
        encoded_case{"vertical_tab_at_the_start_is_blank",
                     name_of({common_name(0x0C, "\va")}), u"CN=\"\va\""}),
    [](const auto& info) { return std::string(info.param.name); });

// The calendar conversion and the forms of the platform's en-US.
TEST(NativeTimes, UtcCalendarAndTheEnUsForms) {
  NativePlatform platform;
  // 2027-01-17 13:46:42 UTC and 2051-01-01 00:00:00 UTC, as FILETIMEs.
  const auto at = [](long long unix_seconds) {
    // A FILETIME counts 100-nanosecond ticks from 1601, which is 11644473600 seconds before the
    // Unix epoch, with 10000000 ticks to the second. The cast below keeps the low 32 bits and the
    // shift yields the high ones.
    const unsigned long long t = (unix_seconds + 11644473600LL) * 10000000ULL;
    return file_time{static_cast<std::uint32_t>(t), static_cast<std::uint32_t>(t >> 32)};
  };
  system_time c{};
  ASSERT_TRUE(platform.file_time_to_system_time(at(1800193602), &c));
  // The last number is the day of the week counted from Sunday as 0; 17 January 2027 is a Sunday.
  EXPECT_EQ((std::vector<int>{c.w_year, c.w_month, c.w_day, c.w_hour, c.w_minute, c.w_second,
                              c.w_day_of_week}),
            (std::vector<int>{2027, 1, 17, 13, 46, 42, 0}));
  ::setenv("LC_ALL", "C", 1);
  EXPECT_EQ(short_date_text(c), u"1/17/2027");
  // The hour stays on the 24-hour clock and still carries the AM or PM mark.
  EXPECT_EQ(time_24_text(c), u"13:46:42 PM");
  ASSERT_TRUE(platform.file_time_to_system_time(at(2556144000), &c));
  EXPECT_EQ(short_date_text(c), u"1/1/2051");
  // Midnight is hour 0, neither 12 nor padded to two digits.
  EXPECT_EQ(time_24_text(c), u"0:00:00 AM");
  // The high word sets the top bit of the 64-bit time, which makes it negative when read as
  // signed, and the conversion has to refuse it.
  EXPECT_FALSE(platform.file_time_to_system_time({0, 0x80000000}, &c));
  ::unsetenv("LC_ALL");
}

}  // namespace
}  // namespace tolmark
