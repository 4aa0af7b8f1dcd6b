#include "pe/signed_data.hpp"

#include <algorithm>
#include <array>
#include <initializer_list>

namespace tolmark::native_signature {
namespace {

using der::element;
using der::reader;
namespace tag = der::tag;

std::uint8_t octet(der::bytes b, std::size_t at) { return static_cast<std::uint8_t>(b[at]); }

// The platform copies some elements as they are encoded, and takes only a
// stated length there: names, a certificate's to-be-signed part and its
// explicit version and extensions wrappers, the digest algorithms' set, each
// attribute, and each item of a set whose own length is not stated.
bool copied(const element& e) { return e && e->definite; }

// Why a certificate or signer does not decode, where a reason more telling
// than that is known, and where in the message.
struct reason {
  const char* what = nullptr;
  const std::byte* at = nullptr;
};
bool item_of(const element& set, const element& item) { return set.definite || item.definite; }

bool equals(der::bytes b, std::initializer_list<std::uint8_t> want) {
  return b.size() == want.size() &&
         std::equal(want.begin(), want.end(), b.begin(),
                    [](std::uint8_t w, std::byte c) { return static_cast<std::uint8_t>(c) == w; });
}

// The content octets of the object identifiers that are compared here.
constexpr std::initializer_list<std::uint8_t> oid_signed_data = {0x2A, 0x86, 0x48, 0x86, 0xF7,
                                                                 0x0D, 0x01, 0x07, 0x02};
constexpr std::initializer_list<std::uint8_t> oid_data = {0x2A, 0x86, 0x48, 0x86, 0xF7,
                                                          0x0D, 0x01, 0x07, 0x01};

// An OBJECT IDENTIFIER: primitive, its last octet ending a subidentifier.
// The platform takes an empty one where an algorithm is named.
std::optional<der::bytes> object_identifier(reader& r, bool may_be_empty) {
  const auto content = r.expect_content(tag::oid);
  if (!content) return std::nullopt;
  if (content->empty() ? !may_be_empty : (octet(*content, content->size() - 1) & 0x80))
    return std::nullopt;
  return content;
}

// An INTEGER the platform reads into 32 bits: up to four content octets,
// none at all read as 0; the value sign-extended.
std::optional<std::uint32_t> small_integer(reader& r) {
  const auto content = r.expect_content(tag::integer);
  if (!content || content->size() > 4) return std::nullopt;
  std::uint32_t value = 0;
  if (!content->empty() && (octet(*content, 0) & 0x80)) value = 0xFFFFFFFFu;
  for (std::byte b : *content) value = value << 8 | static_cast<std::uint8_t>(b);
  return value;
}

// An INTEGER kept as its octets (a serial number): at least one.
std::optional<der::bytes> large_integer(reader& r) {
  const auto content = r.expect_content(tag::integer);
  if (!content || content->empty()) return std::nullopt;
  return content;
}

// AlgorithmIdentifier ::= SEQUENCE { algorithm OBJECT IDENTIFIER,
//                                    parameters ANY OPTIONAL }
std::optional<der::bytes> algorithm(reader& r) {
  const auto e = r.expect(tag::sequence);
  if (!e) return std::nullopt;
  reader fields{*e};
  const auto oid = object_identifier(fields, true);
  if (!oid) return std::nullopt;
  fields.next();  // the parameters, whatever they are
  return fields.at_end() && !fields.failed() ? oid : std::nullopt;
}

// BIT STRING: primitive, with at least its unused-bits octet.
bool bit_string(const element& e) { return e && !e->content().empty(); }

// Time ::= UTCTime | GeneralizedTime, primitive.
std::optional<file_time> time_of(reader& r, reason& why) {
  const auto e = r.next();
  if (!e || (e->tag != tag::utc_time && e->tag != tag::generalized_time)) return std::nullopt;
  const auto time = decode_time(e->tag, e->content());
  if (!time) why = {"time that does not parse", e->encoding().data()};
  return time;
}

// Extension ::= SEQUENCE { extnID OBJECT IDENTIFIER, critical BOOLEAN
//                          DEFAULT FALSE, extnValue OCTET STRING }
// The value is not decoded.
bool extensions(const element& list) {
  if (list.tag != tag::sequence) return false;
  reader items{list};
  while (!items.at_end()) {
    const auto extension = items.expect(tag::sequence);
    if (!extension) return false;
    reader fields{*extension};
    if (!object_identifier(fields, true)) return false;
    if (const auto critical = fields.next_if(tag::boolean);
        critical && critical->content().size() != 1)
      return false;
    if (!fields.expect_content(tag::octet_string) || !fields.at_end()) return false;
  }
  return !items.failed();
}

// The [n] EXPLICIT wrapper of a certificate's or list's extensions: the
// platform reads the first element inside and no further.
bool explicit_extensions(reader& r, unsigned number) {
  const auto wrapper = r.next_if(tag::context_constructed(number));
  if (!wrapper) return !r.failed();
  if (number == 3 && !wrapper->definite) return false;
  reader inside{*wrapper};
  const auto list = inside.next();
  return list && extensions(*list);
}

// Certificate ::= SEQUENCE { tbsCertificate, signatureAlgorithm, signature BIT STRING }
// TBSCertificate ::= SEQUENCE {
//   version [0] EXPLICIT INTEGER DEFAULT v1, serialNumber INTEGER,
//   signature AlgorithmIdentifier, issuer Name,
//   validity SEQUENCE { notBefore Time, notAfter Time }, subject Name,
//   subjectPublicKeyInfo SEQUENCE { algorithm AlgorithmIdentifier, subjectPublicKey BIT STRING },
//   issuerUniqueID [1] IMPLICIT BIT STRING OPTIONAL,
//   subjectUniqueID [2] IMPLICIT BIT STRING OPTIONAL,
//   extensions [3] EXPLICIT Extensions OPTIONAL }
// The names are kept as encoded, whatever they hold; the key is not decoded.
std::optional<certificate_record> certificate(const element& e, reason& why) {
  if (e.tag != tag::sequence) return std::nullopt;
  reader outer{e};
  const auto tbs = outer.expect(tag::sequence);
  if (!copied(tbs) || !algorithm(outer) || !bit_string(outer.expect(tag::bit_string)) ||
      !outer.at_end())
    return std::nullopt;

  reader fields{*tbs};
  // The version: the platform reads the element that starts the wrapper's
  // content as a 32-bit integer, whatever its tag, bounded by the
  // to-be-signed part rather than by the wrapper (it may run on into the
  // fields after it), and goes on after the wrapper.
  if (const auto version = fields.next_if(tag::context_constructed(0))) {
    if (!version->definite) return std::nullopt;
    const std::byte* const from = version->content().data();
    const std::byte* const end = tbs->content().data() + tbs->content().size();
    const auto number = der::read_element({from, static_cast<std::size_t>(end - from)});
    if (!number || number->content().size() > 4) return std::nullopt;
  }
  certificate_record record{};
  const auto serial = large_integer(fields);
  if (!serial || !algorithm(fields)) return std::nullopt;
  record.serial = *serial;
  const auto issuer = fields.next();
  const auto validity = fields.expect(tag::sequence);
  const auto subject = fields.next();
  const auto key_info = fields.expect(tag::sequence);
  if (!copied(issuer) || !validity || !copied(subject) || !key_info) return std::nullopt;
  record.issuer = issuer->encoding();
  record.subject = subject->encoding();

  reader times{*validity};
  const auto not_before = time_of(times, why);
  const auto not_after = not_before ? time_of(times, why) : std::nullopt;
  if (!not_before || !not_after || !times.at_end()) return std::nullopt;
  record.not_before = *not_before;
  record.not_after = *not_after;

  reader key{*key_info};
  if (!algorithm(key) || !bit_string(key.expect(tag::bit_string)) || !key.at_end())
    return std::nullopt;
  for (unsigned number : {1u, 2u})
    if (const auto id = fields.next_if(tag::context(number)); id && !bit_string(id))
      return std::nullopt;
  if (!explicit_extensions(fields, 3) || !fields.at_end() || fields.failed()) return std::nullopt;
  return record;
}

// CertificateList ::= SEQUENCE { tbsCertList, signatureAlgorithm, signature BIT STRING }
// TBSCertList ::= SEQUENCE {
//   version INTEGER OPTIONAL, signature AlgorithmIdentifier, issuer Name,
//   thisUpdate Time, nextUpdate Time OPTIONAL,
//   revokedCertificates SEQUENCE OF SEQUENCE {
//     userCertificate INTEGER, revocationDate Time, crlEntryExtensions Extensions OPTIONAL
//   } OPTIONAL,
//   crlExtensions [0] EXPLICIT Extensions OPTIONAL }
bool revocation_list(const element& e, reason& why) {
  if (e.tag != tag::sequence) return false;
  reader outer{e};
  const auto tbs = outer.expect(tag::sequence);
  if (!tbs || !algorithm(outer) || !bit_string(outer.expect(tag::bit_string)) || !outer.at_end())
    return false;
  reader fields{*tbs};
  fields.next_if(tag::integer);  // the version, whatever its value
  if (!algorithm(fields) || !fields.next() || !time_of(fields, why)) return false;
  for (const std::uint8_t t : {tag::utc_time, tag::generalized_time})
    if (const auto next_update = fields.next_if(t);
        next_update && !decode_time(t, next_update->content()))
      return false;
  if (const auto revoked = fields.next_if(tag::sequence)) {
    reader entries{*revoked};
    while (!entries.at_end()) {
      const auto entry = entries.expect(tag::sequence);
      if (!entry) return false;
      reader entry_fields{*entry};
      if (!large_integer(entry_fields) || !time_of(entry_fields, why)) return false;
      if (const auto list = entry_fields.next(); list && !extensions(*list)) return false;
      if (!entry_fields.at_end() || entry_fields.failed()) return false;
    }
  }
  return explicit_extensions(fields, 0) && fields.at_end() && !fields.failed();
}

// The digest algorithms the platform can hash a signer's content with: it
// refuses a message whose signer names any other. The content octets of
// each identifier.
constexpr std::array<std::initializer_list<std::uint8_t>, 30> known_digests{{
    {0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x02, 0x02},                    // md2
    {0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x02, 0x04},                    // md4
    {0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x02, 0x05},                    // md5
    {0x2B, 0x0E, 0x03, 0x02, 0x1A},                                      // sha1
    {0x60, 0x86, 0x48, 0x01, 0x65, 0x03, 0x04, 0x02, 0x01},              // sha256
    {0x60, 0x86, 0x48, 0x01, 0x65, 0x03, 0x04, 0x02, 0x02},              // sha384
    {0x60, 0x86, 0x48, 0x01, 0x65, 0x03, 0x04, 0x02, 0x03},              // sha512
    {0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x01, 0x01},              // rsaEncryption
    {0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x01, 0x02},              // md2WithRSAEncryption
    {0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x01, 0x03},              // md4WithRSAEncryption
    {0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x01, 0x04},              // md5WithRSAEncryption
    {0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x01, 0x05},              // sha1WithRSAEncryption
    {0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x01, 0x0B},              // sha256WithRSAEncryption
    {0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x01, 0x0C},              // sha384WithRSAEncryption
    {0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x01, 0x0D},              // sha512WithRSAEncryption
    {0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x03, 0x02},                    // rc2
    {0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x03, 0x04},                    // rc4
    {0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x03, 0x07},                    // des-ede3-cbc
    {0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x09, 0x10, 0x03, 0x06},  // 3des key wrap
    {0x2A, 0x86, 0x48, 0xCE, 0x38, 0x04, 0x03},                          // dsa-with-sha1
    {0x2B, 0x0E, 0x03, 0x02, 0x02},                                      // OIW md4RSA
    {0x2B, 0x0E, 0x03, 0x02, 0x03},                                      // OIW md5RSA
    {0x2B, 0x0E, 0x03, 0x02, 0x04},                                      // OIW md4RSA2
    {0x2B, 0x0E, 0x03, 0x02, 0x07},                                      // OIW desCBC
    {0x2B, 0x0E, 0x03, 0x02, 0x0D},                                      // OIW dsaSHA
    {0x2B, 0x0E, 0x03, 0x02, 0x0F},                                      // OIW shaRSA
    {0x2B, 0x0E, 0x03, 0x02, 0x12},                                      // OIW sha
    {0x2B, 0x0E, 0x03, 0x02, 0x1B},                                      // OIW dsaSHA1
    {0x2B, 0x0E, 0x03, 0x02, 0x1D},                                      // OIW sha1RSA
    {0x60, 0x86, 0x48, 0x01, 0x65, 0x02, 0x01, 0x01, 0x13},              // mosaicUpdatedSig
}};

bool known_digest(der::bytes oid) {
  return std::any_of(known_digests.begin(), known_digests.end(),
                     [&](const auto& known) { return equals(oid, known); });
}

// Whether a constructed element's content is a run of whole elements.
bool whole_elements(const element& e) {
  reader items{e};
  while (items.next()) continue;
  return !items.failed();
}

// Attributes ::= SET OF SEQUENCE { type OBJECT IDENTIFIER, values SET OF ANY }
// The values are elements, but not decoded.
bool attributes(const element& set) {
  reader items{set};
  while (!items.at_end()) {
    const auto attribute = items.expect(tag::sequence);
    if (!copied(attribute)) return false;
    reader fields{*attribute};
    const bool typed = object_identifier(fields, false).has_value();
    const auto values = fields.expect(tag::set);
    if (!typed || !values || !fields.at_end()) return false;
    if (!whole_elements(*values)) return false;
  }
  return !items.failed();
}

// SignerInfo ::= SEQUENCE {
//   version INTEGER,
//   sid IssuerAndSerialNumber (SEQUENCE { issuer Name, serialNumber INTEGER })
//       | subjectKeyIdentifier [0] IMPLICIT OCTET STRING,
//   digestAlgorithm AlgorithmIdentifier,
//   authenticatedAttributes [0] IMPLICIT Attributes OPTIONAL,
//   digestEncryptionAlgorithm AlgorithmIdentifier,
//   encryptedDigest OCTET STRING,
//   unauthenticatedAttributes [1] IMPLICIT Attributes OPTIONAL }
std::optional<signer_record> signer(const element& e, reason& why) {
  if (e.tag != tag::sequence) return std::nullopt;
  reader fields{e};
  signer_record record{};
  const auto version = small_integer(fields);
  if (!version) return std::nullopt;
  record.version = *version;
  if (const auto named = fields.next_if(tag::sequence)) {
    reader sid{*named};
    const auto issuer = sid.next();
    const auto serial = large_integer(sid);
    if (!copied(issuer) || !serial || !sid.at_end()) return std::nullopt;
    record.issuer = issuer->encoding();
    record.serial = *serial;
  } else if (!fields.expect(tag::context(0))) {
    return std::nullopt;
  }
  const auto digest = algorithm(fields);
  if (!digest) return std::nullopt;
  if (!known_digest(*digest)) {
    why = {"digest algorithm the platform cannot hash with", digest->data()};
    return std::nullopt;
  }
  if (const auto signed_attributes = fields.next_if(tag::context_constructed(0));
      signed_attributes && !attributes(*signed_attributes))
    return std::nullopt;
  if (!algorithm(fields) || !fields.expect(tag::octet_string)) return std::nullopt;
  if (const auto unsigned_attributes = fields.next_if(tag::context_constructed(1));
      unsigned_attributes && !attributes(*unsigned_attributes))
    return std::nullopt;
  if (!fields.at_end() || fields.failed()) return std::nullopt;
  return record;
}

// Data content is an OCTET STRING, primitive or cut into constructed pieces.
bool octet_string(const element& e) {
  if (e.tag == tag::octet_string) return true;
  if (e.tag != tag::octet_string_constructed) return false;
  reader pieces{e};
  while (const auto piece = pieces.next())
    if (!octet_string(*piece)) return false;
  return !pieces.failed();
}

// ContentInfo ::= SEQUENCE { contentType OBJECT IDENTIFIER,
//                            content [0] EXPLICIT ANY OPTIONAL }
// Any type is taken; data must be an OCTET STRING.
bool encapsulated_content(reader& r) {
  const auto info = r.expect(tag::sequence);
  if (!info) return false;
  reader fields{*info};
  const auto type = object_identifier(fields, true);
  if (!type) return false;
  if (const auto wrapper = fields.next_if(tag::context_constructed(0))) {
    reader inside{*wrapper};
    const auto content = inside.next();
    if (!content || !inside.at_end()) return false;
    if (equals(*type, oid_data) && !octet_string(*content)) return false;
  }
  return fields.at_end() && !fields.failed();
}

}  // namespace

// ContentInfo ::= SEQUENCE { contentType signedData, content [0] EXPLICIT SignedData }
// SignedData ::= SEQUENCE {
//   version INTEGER, digestAlgorithms SET OF AlgorithmIdentifier,
//   contentInfo ContentInfo,
//   certificates [0] IMPLICIT SET OF Certificate OPTIONAL,
//   crls [1] IMPLICIT SET OF CertificateList OPTIONAL,
//   signerInfos SET OF SignerInfo }
// The digest algorithms' set is kept as it stands, not decoded.
bool decode_signed_message(signed_message& message, const refusals& why,
                           std::uint64_t file_offset) {
  message.certificates.clear();
  message.signers.clear();
  message.certificates.reserve(4);
  message.signers.reserve(1);
  const auto refuse = [&](const char* what, const std::byte* at) {
    return why.refuse_at(refusal_code::signed_message_invalid, what,
                         file_offset + static_cast<std::uint64_t>(at - message.der.data()));
  };
  const auto refuse_item = [&](const char* what, const element& item, const reason& r) {
    return r.what ? refuse(r.what, r.at) : refuse(what, item.encoding().data());
  };
  auto outer = der::read_element(message.der);
  // An outer ContentInfo of indefinite length whose end-of-contents octets
  // the entry cuts off, in part or whole, is read as if they were there;
  // one octet more cut (the end of an element inside) and it is not. No
  // documentation says what Windows does here; this is what crypt32 under
  // Wine does.
  if (!outer && message.der.size() > 2 && static_cast<std::uint8_t>(message.der[1]) == 0x80) {
    for (const std::size_t missing : {std::size_t{1}, std::size_t{2}}) {
      const std::size_t size = message.der.size() + missing;
      auto whole = std::make_unique<std::byte[]>(size);  // the added octets zero
      std::copy(message.der.begin(), message.der.end(), whole.get());
      const der::bytes ended{whole.get(), size};
      const auto e = der::read_element(ended);
      if (!e || e->encoded_size() != size) continue;
      message.buffer = std::move(whole);
      message.room = size;
      message.der = ended;
      outer = der::read_element(message.der);
      break;
    }
  }
  const std::byte* const start = message.der.data();
  if (!outer || outer->tag != tag::sequence) return refuse("signed message: no ContentInfo", start);
  reader info{*outer};
  const auto type = object_identifier(info, false);
  const der::bytes before = info.rest();
  auto wrapper = info.expect(tag::context_constructed(0));
  // The content's stated length is held to the bytes the entry gives, not to
  // the ContentInfo around it: a content that runs on past its ContentInfo
  // into the entry's padding is read. No documentation says what Windows
  // does here; this is what crypt32 under Wine does.
  bool past_info = false;
  if (!wrapper && !before.empty()) {
    const der::bytes to_entry_end{
        before.data(),
        static_cast<std::size_t>(message.der.data() + message.der.size() - before.data())};
    const auto e = der::read_element(to_entry_end);
    if (e && e->tag == tag::context_constructed(0) && e->encoded_size() > before.size()) {
      wrapper = e;
      past_info = true;
    }
  }
  if (!type || !equals(*type, oid_signed_data) || !wrapper || !(past_info || info.at_end()))
    return refuse("signed message: no signed data", start);
  reader inside{*wrapper};
  const auto signed_data = inside.expect(tag::sequence);
  // Past its ContentInfo the content holds the entry's padding after the
  // SignedData, which is read as it stands.
  if (!signed_data || !(past_info || inside.at_end()))
    return refuse("signed message: no SignedData", start);

  reader fields{*signed_data};
  if (!small_integer(fields) || !copied(fields.expect(tag::set)) || !encapsulated_content(fields))
    return refuse("SignedData: version, digest algorithms or content does not decode",
                  signed_data->encoding().data());
  if (const auto set = fields.next_if(tag::context_constructed(0))) {
    reader items{*set};
    while (const auto item = items.next()) {
      reason r;
      auto record = certificate(*item, r);
      if (!record || !item_of(*set, *item))
        return refuse_item("certificate that does not decode", *item, r);
      message.certificates.push_back(*record);
    }
    if (items.failed()) return refuse("certificates that do not decode", set->encoding().data());
  }
  if (const auto set = fields.next_if(tag::context_constructed(1))) {
    reader items{*set};
    bool lists_decode = true;
    while (const auto item = items.next()) {
      reason r;
      if (lists_decode && (!item_of(*set, *item) || !revocation_list(*item, r))) {
        refuse_item("revocation list that does not decode: the store holds no certificate", *item,
                    r);
        lists_decode = false;
      }
    }
    // A list that does not decode leaves the message's store without the
    // certificates, as the platform opens it; the message itself stands.
    if (!lists_decode || items.failed()) message.certificates.clear();
  }
  const auto signers = fields.expect(tag::set);
  if (!signers || !fields.at_end())
    return refuse("SignedData: no signer infos, or fields after them",
                  signed_data->encoding().data());
  reader items{*signers};
  while (const auto item = items.next()) {
    reason r;
    auto record = signer(*item, r);
    if (!record || !item_of(*signers, *item))
      return refuse_item("signer info that does not decode", *item, r);
    message.signers.push_back(*record);
  }
  return !items.failed() || refuse("signer infos that do not decode", signers->encoding().data());
}

namespace {
// A buffer grown past this for a large message is given back when the next
// needs less.
constexpr std::size_t kept_room_limit = 1u << 20;
}  // namespace

std::shared_ptr<signed_message> reusable_signed_message() {
#if defined(_WIN32)
  // The DLL keeps nothing for a thread: it may be unloaded while its host's
  // threads live on.
  return std::make_shared<signed_message>();
#else
  thread_local std::shared_ptr<signed_message> kept;
  if (!kept || kept.use_count() != 1) kept = std::make_shared<signed_message>();
  return kept;
#endif
}

void make_room(signed_message& message, std::size_t size) {
  if (message.room >= size && (message.room <= kept_room_limit || size > kept_room_limit)) return;
  message.buffer.reset();
  message.room = 0;
  message.buffer = std::make_unique_for_overwrite<std::byte[]>(size);
  message.room = size;
}

namespace {

int days_in_month(int year, int month) {
  static constexpr std::array<int, 12> days{31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  return month == 2 && leap ? 29 : days[static_cast<std::size_t>(month - 1)];
}

// Days from 1601-01-01 to the date, by the proleptic Gregorian calendar.
long long days_from_1601(int year, int month, int day) {
  const long long y = year - (month <= 2);
  const long long era = y / 400;  // years from 1600 on only
  const long long yoe = y - era * 400;
  const long long mp = (month + 9) % 12;  // March is 0
  const long long doy = (153 * mp + 2) / 5 + day - 1;
  const long long doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 584694;  // 584694: days from 0000-03-01 to 1601-01-01
}

}  // namespace

// UTCTime:         YYMMDDhhmm[ss][Z | (+|-)hhmm]  (YY below 50 is 20YY)
// GeneralizedTime: YYYYMMDDhhmmss[.f...][Z | (+|-)hhmm]
// A time without its zone is read as UTC; an offset gives local time, so
// UTC is the time less the offset. Nothing may follow.
namespace {

// The FILETIME of a calendar time read from a certificate, checked as
// decode_time checks it; `offset_minutes` east of UTC.
std::optional<file_time> time_from(int full_year, int month, int day, int hour, int minute,
                                   int second, int milliseconds, int offset_minutes) {
  if (full_year < 1601 || month < 1 || month > 12 || day < 1 ||
      day > days_in_month(full_year, month) || hour > 23 || minute > 59 || second > 59)
    return std::nullopt;
  const long long seconds = days_from_1601(full_year, month, day) * 86400LL + hour * 3600LL +
                            minute * 60LL + second - offset_minutes * 60LL;
  if (seconds < 0) return std::nullopt;
  const auto ticks = static_cast<std::uint64_t>(seconds) * 10000000ULL +
                     static_cast<std::uint64_t>(milliseconds) * 10000ULL;
  return file_time{static_cast<std::uint32_t>(ticks), static_cast<std::uint32_t>(ticks >> 32)};
}

}  // namespace

std::optional<file_time> decode_time(std::uint8_t type, der::bytes content) {
  // The form nearly every certificate uses, seconds given and the zone Z,
  // read at once.
  const bool utc_form = type == tag::utc_time;
  if (const std::size_t digit_count = utc_form ? 12 : 14;
      content.size() == digit_count + 1 && octet(content, digit_count) == 'Z') {
    int d[14];
    bool all_digits = true;
    for (std::size_t i = 0; i < digit_count; ++i) {
      d[i] = octet(content, i) - '0';
      all_digits &= static_cast<unsigned>(d[i]) <= 9;
    }
    if (all_digits) {
      const int* const f = d + (utc_form ? 0 : 2);  // the fields after the year
      const int two = d[0] * 10 + d[1];
      const int full_year =
          utc_form ? (two < 50 ? 2000 + two : 1900 + two) : two * 100 + d[2] * 10 + d[3];
      return time_from(full_year, f[2] * 10 + f[3], f[4] * 10 + f[5], f[6] * 10 + f[7],
                       f[8] * 10 + f[9], f[10] * 10 + f[11], 0, 0);
    }
  }
  std::size_t at = 0;
  const auto digits = [&](std::size_t n) -> std::optional<int> {
    if (content.size() - at < n) return std::nullopt;
    int value = 0;
    for (std::size_t i = 0; i < n; ++i) {
      const std::uint8_t c = octet(content, at + i);
      if (c < '0' || c > '9') return std::nullopt;
      value = value * 10 + (c - '0');
    }
    at += n;
    return value;
  };
  const bool utc = type == tag::utc_time;
  const auto year = digits(utc ? 2 : 4);
  const auto month = digits(2), day = digits(2), hour = digits(2), minute = digits(2);
  if (!year || !month || !day || !hour || !minute) return std::nullopt;
  std::optional<int> second = 0;
  if (!utc || (at < content.size() && octet(content, at) >= '0' && octet(content, at) <= '9'))
    second = digits(2);
  if (!second) return std::nullopt;
  int milliseconds = 0;
  if (!utc && at < content.size() && octet(content, at) == '.') {
    ++at;
    const std::size_t first = at;
    for (int scale = 100;
         at < content.size() && octet(content, at) >= '0' && octet(content, at) <= '9';
         ++at, scale /= 10)
      milliseconds += (octet(content, at) - '0') * scale;
    if (at == first) return std::nullopt;
  }
  int offset_minutes = 0;
  if (at < content.size()) {
    const std::uint8_t zone = octet(content, at++);
    if (zone == '+' || zone == '-') {
      const auto hours = digits(2), minutes = digits(2);
      if (!hours || !minutes || *hours > 23 || *minutes > 59) return std::nullopt;
      offset_minutes = (*hours * 60 + *minutes) * (zone == '+' ? 1 : -1);
    } else if (zone != 'Z') {
      return std::nullopt;
    }
  }
  if (at != content.size()) return std::nullopt;
  const int full_year = utc ? (*year < 50 ? 2000 + *year : 1900 + *year) : *year;
  return time_from(full_year, *month, *day, *hour, *minute, *second, milliseconds, offset_minutes);
}

}  // namespace tolmark::native_signature
