#include "verify/authenticode.hpp"

#include <fcntl.h>
#include <openssl/asn1.h>
#include <openssl/bn.h>
#include <openssl/cms.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/objects.h>
#include <openssl/pkcs7.h>
#include <openssl/ts.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>
#include <openssl/x509v3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <map>
#include <optional>
#include <span>

#include "base/byte_reader.hpp"
#include "base/descriptor_file.hpp"
#include "pe/pe_image.hpp"

namespace tolmark::verify {

void x509_store_free::operator()(X509_STORE* store) const { X509_STORE_free(store); }

namespace {

template <auto fn>
struct free_with {
  template <typename T>
  void operator()(T* p) const {
    fn(p);
  }
};
using pkcs7_ptr = std::unique_ptr<PKCS7, free_with<PKCS7_free>>;
using signer_info_ptr = std::unique_ptr<PKCS7_SIGNER_INFO, free_with<PKCS7_SIGNER_INFO_free>>;
using md_ctx_ptr = std::unique_ptr<EVP_MD_CTX, free_with<EVP_MD_CTX_free>>;
using store_ctx_ptr = std::unique_ptr<X509_STORE_CTX, free_with<X509_STORE_CTX_free>>;
using x509_sig_ptr = std::unique_ptr<X509_SIG, free_with<X509_SIG_free>>;
using tst_info_ptr = std::unique_ptr<TS_TST_INFO, free_with<TS_TST_INFO_free>>;
using bio_ptr = std::unique_ptr<BIO, free_with<BIO_free>>;
using cms_ptr = std::unique_ptr<CMS_ContentInfo, free_with<CMS_ContentInfo_free>>;
struct certs_free {
  void operator()(STACK_OF(X509) * certs) const { sk_X509_pop_free(certs, X509_free); }
};
using certs_ptr = std::unique_ptr<STACK_OF(X509), certs_free>;
struct openssl_free {
  void operator()(void* p) const { OPENSSL_free(p); }
};
using der_ptr = std::unique_ptr<unsigned char, openssl_free>;
struct sequence_free {
  void operator()(ASN1_SEQUENCE_ANY* s) const { sk_ASN1_TYPE_pop_free(s, ASN1_TYPE_free); }
};
using sequence_ptr = std::unique_ptr<ASN1_SEQUENCE_ANY, sequence_free>;

constexpr std::uint16_t win_cert_revision_2_0 = 0x0200;
constexpr std::uint16_t win_cert_type_pkcs_signed_data = 0x0002;
// Tables that carry an installer's payload run to megabytes; past
// this the directory entry is damage.
constexpr std::uint32_t max_table_size = 32u << 20;
// Nested signatures nest one deep in practice; deeper ones are listed as
// malformed rather than followed.
constexpr int max_nesting = 4;
// Hashing reads the file in pieces of this size: large enough for few
// system calls, small enough to stay in cache.
constexpr std::size_t read_size = 1u << 20;

constexpr const char* spc_indirect_data_objid = "1.3.6.1.4.1.311.2.1.4";
constexpr const char* spc_pe_image_dataobj = "1.3.6.1.4.1.311.2.1.15";
constexpr const char* spc_nested_signature_objid = "1.3.6.1.4.1.311.2.4.1";
constexpr const char* spc_rfc3161_objid = "1.3.6.1.4.1.311.3.3.1";
// Lifetime signing: the signature lives only as long as the certificate.
constexpr const char* lifetime_signing_objid = "1.3.6.1.4.1.311.10.3.13";

std::string oid_text(const ASN1_OBJECT* object) {
  std::array<char, 128> text{};
  if (!object || OBJ_obj2txt(text.data(), static_cast<int>(text.size()), object, 1) <= 0)
    return "?";
  return text.data();
}

std::string hex(std::span<const unsigned char> bytes) {
  static constexpr char digits[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (const unsigned char b : bytes) {
    out += digits[b >> 4];
    out += digits[b & 15];
  }
  return out;
}

std::span<const unsigned char> bytes_of(const ASN1_STRING* s) {
  if (!s || ASN1_STRING_length(s) <= 0) return {};
  return {ASN1_STRING_get0_data(s), static_cast<std::size_t>(ASN1_STRING_length(s))};
}

// Distinguished names as "CN=Signer, O=Example, C=DE": most specific first,
// UTF-8 kept.
std::string name_text(const X509_NAME* name) {
  if (!name) return {};
  bio_ptr bio{BIO_new(BIO_s_mem())};
  if (!bio) return {};
  const unsigned long flags =
      (XN_FLAG_RFC2253 & ~XN_FLAG_SEP_MASK & ~ASN1_STRFLGS_ESC_MSB) | XN_FLAG_SEP_CPLUS_SPC;
  if (X509_NAME_print_ex(bio.get(), name, 0, flags) < 0) return {};
  char* data = nullptr;
  const long len = BIO_get_mem_data(bio.get(), &data);
  return len > 0 ? std::string(data, static_cast<std::size_t>(len)) : std::string{};
}

std::string serial_text(const ASN1_INTEGER* serial) {
  std::unique_ptr<BIGNUM, free_with<BN_free>> bn{ASN1_INTEGER_to_BN(serial, nullptr)};
  if (!bn) return {};
  std::unique_ptr<char, openssl_free> text{BN_bn2hex(bn.get())};
  return text ? std::string(text.get()) : std::string{};
}

std::optional<std::time_t> time_of(const ASN1_TIME* t) {
  std::tm tm{};
  if (!t || ASN1_TIME_to_tm(t, &tm) != 1) return std::nullopt;
  return timegm(&tm);
}

std::string iso_time(std::time_t t) {
  std::tm tm{};
  if (!gmtime_r(&t, &tm)) return {};
  std::array<char, 32> text{};
  std::strftime(text.data(), text.size(), "%Y-%m-%dT%H:%M:%SZ", &tm);
  return text.data();
}

std::string iso_time(const ASN1_TIME* t) {
  const auto when = time_of(t);
  return when ? iso_time(*when) : std::string{};
}

// A GeneralizedTime with its fraction of a second kept: a time stamp's
// genTime may carry one ("20200701120000.125Z").
std::string iso_time_with_fraction(const ASN1_TIME* t) {
  std::string text = iso_time(t);
  if (text.empty() || ASN1_STRING_type(t) != V_ASN1_GENERALIZEDTIME) return text;
  const auto raw = bytes_of(t);
  const std::string_view value{reinterpret_cast<const char*>(raw.data()), raw.size()};
  const std::size_t dot = value.find_first_of(".,");
  if (dot == std::string_view::npos) return text;
  std::size_t end = dot + 1;
  while (end < value.size() && value[end] >= '0' && value[end] <= '9') ++end;
  if (end == dot + 1) return text;
  text.pop_back();  // the "Z"
  return text + "." + std::string(value.substr(dot + 1, end - dot - 1)) + "Z";
}

certificate certificate_of(const X509* x) {
  return {name_text(X509_get_subject_name(x)), name_text(X509_get_issuer_name(x)),
          serial_text(X509_get0_serialNumber(x)), iso_time(X509_get0_notBefore(x)),
          iso_time(X509_get0_notAfter(x))};
}

// The digests an image or a signer may use, under the names users know.
struct known_digest {
  int nid;
  const char* name;
};
constexpr std::array<known_digest, 6> known_digests{{{NID_md5, "MD5"},
                                                     {NID_sha1, "SHA-1"},
                                                     {NID_sha224, "SHA-224"},
                                                     {NID_sha256, "SHA-256"},
                                                     {NID_sha384, "SHA-384"},
                                                     {NID_sha512, "SHA-512"}}};
const char* digest_name(int nid) {
  for (const auto& d : known_digests)
    if (d.nid == nid) return d.name;
  return nullptr;
}
std::string digest_name_of(const ASN1_OBJECT* algorithm) {
  const char* name = digest_name(OBJ_obj2nid(algorithm));
  return name ? name : oid_text(algorithm);
}
const EVP_MD* digest_of(const ASN1_OBJECT* algorithm) {
  const int nid = OBJ_obj2nid(algorithm);
  return digest_name(nid) ? EVP_get_digestbynid(nid) : nullptr;
}

std::optional<std::vector<unsigned char>> digest(const EVP_MD* md,
                                                 std::span<const unsigned char> data) {
  std::vector<unsigned char> out(EVP_MAX_MD_SIZE);
  unsigned int len = 0;
  if (EVP_Digest(data.data(), data.size(), out.data(), &len, md, nullptr) != 1) return std::nullopt;
  out.resize(len);
  return out;
}

// Each value of each unsigned attribute of type `oid`, in order.
std::vector<const ASN1_TYPE*> unsigned_values(const PKCS7_SIGNER_INFO* si, const char* oid) {
  std::vector<const ASN1_TYPE*> values;
  const STACK_OF(X509_ATTRIBUTE)* attributes = si->unauth_attr;
  for (int i = 0; i < sk_X509_ATTRIBUTE_num(attributes); ++i) {
    X509_ATTRIBUTE* attribute = sk_X509_ATTRIBUTE_value(attributes, i);
    if (oid_text(X509_ATTRIBUTE_get0_object(attribute)) != oid) continue;
    for (int v = 0; v < X509_ATTRIBUTE_count(attribute); ++v)
      values.push_back(X509_ATTRIBUTE_get0_type(attribute, v));
  }
  return values;
}

// The DER bytes of a value that is itself a SEQUENCE (a ContentInfo or a
// SignerInfo carried in an attribute).
std::span<const unsigned char> sequence_bytes(const ASN1_TYPE* value) {
  if (!value || value->type != V_ASN1_SEQUENCE) return {};
  return bytes_of(value->value.sequence);
}

template <typename T, typename Decode>
T* decode_all(std::span<const unsigned char> der, Decode decode) {
  if (der.empty() || der.size() > static_cast<std::size_t>(LONG_MAX)) return nullptr;
  const unsigned char* p = der.data();
  return decode(nullptr, &p, static_cast<long>(der.size()));
}

// ---- the signed content ---------------------------------------------------

// One Authenticode signature as decoded, before anything is checked. The
// content bytes point into the message, which the node owns.
struct decoded {
  std::string index;
  std::size_t entry = 0;
  pkcs7_ptr p7;
  std::string malformed;  // why no signature could be read; empty when one was
  int digest_nid = NID_undef;
  std::vector<unsigned char> signed_digest;
  std::span<const unsigned char> content;
  std::vector<decoded> nested;
};

// SpcIndirectDataContent ::= SEQUENCE {
//   data           SpcAttributeTypeAndOptionalValue,  -- SEQUENCE { type OID, value ANY OPTIONAL }
//   messageDigest  DigestInfo }                         -- SEQUENCE { AlgorithmIdentifier, OCTET
//   STRING }
// carried as the SignedData's content, [0] EXPLICIT with no OCTET STRING
// around it. The signer's message digest covers the SEQUENCE's contents,
// without its tag and length.
std::string read_indirect_data(decoded& d) {
  const PKCS7* p7 = d.p7.get();
  if (!PKCS7_type_is_signed(p7) || !p7->d.sign) return "the entry is no PKCS #7 SignedData";
  const PKCS7* content = p7->d.sign->contents;
  if (!content || oid_text(content->type) != spc_indirect_data_objid)
    return "the signed content is " + oid_text(content ? content->type : nullptr) +
           ", not SpcIndirectDataContent";
  if (!content->d.other || content->d.other->type != V_ASN1_SEQUENCE)
    return "the SpcIndirectDataContent is missing or no SEQUENCE";
  const std::span<const unsigned char> der = bytes_of(content->d.other->value.sequence);
  const unsigned char* at = der.data();
  long length = 0;
  int tag = 0, cls = 0;
  if (der.empty() ||
      (ASN1_get_object(&at, &length, &tag, &cls, static_cast<long>(der.size())) & 0x80) ||
      tag != V_ASN1_SEQUENCE)
    return "the SpcIndirectDataContent does not decode";
  d.content = {at, static_cast<std::size_t>(length)};

  sequence_ptr fields{decode_all<ASN1_SEQUENCE_ANY>(der, d2i_ASN1_SEQUENCE_ANY)};
  if (!fields || sk_ASN1_TYPE_num(fields.get()) != 2)
    return "the SpcIndirectDataContent does not have its two fields";
  sequence_ptr data{decode_all<ASN1_SEQUENCE_ANY>(
      sequence_bytes(sk_ASN1_TYPE_value(fields.get(), 0)), d2i_ASN1_SEQUENCE_ANY)};
  const ASN1_TYPE* data_type =
      data && sk_ASN1_TYPE_num(data.get()) >= 1 ? sk_ASN1_TYPE_value(data.get(), 0) : nullptr;
  if (!data_type || data_type->type != V_ASN1_OBJECT)
    return "the SpcIndirectDataContent's data has no type";
  if (oid_text(data_type->value.object) != spc_pe_image_dataobj)
    return "the signed data is " + oid_text(data_type->value.object) + ", not a PE image's";
  x509_sig_ptr digest_info{
      decode_all<X509_SIG>(sequence_bytes(sk_ASN1_TYPE_value(fields.get(), 1)), d2i_X509_SIG)};
  if (!digest_info) return "the SpcIndirectDataContent's digest does not decode";
  const X509_ALGOR* algorithm = nullptr;
  const ASN1_OCTET_STRING* value = nullptr;
  X509_SIG_get0(digest_info.get(), &algorithm, &value);
  const EVP_MD* md = digest_of(algorithm->algorithm);
  if (!md) return "the image digest algorithm " + oid_text(algorithm->algorithm) + " is unknown";
  const std::span<const unsigned char> signed_digest = bytes_of(value);
  if (signed_digest.size() != static_cast<std::size_t>(EVP_MD_get_size(md)))
    return "the signed " + digest_name_of(algorithm->algorithm) + " digest has " +
           std::to_string(signed_digest.size()) + " bytes";
  d.digest_nid = EVP_MD_get_type(md);
  d.signed_digest.assign(signed_digest.begin(), signed_digest.end());

  const int signers = sk_PKCS7_SIGNER_INFO_num(p7->d.sign->signer_info);
  if (signers != 1)
    return "the message has " + std::to_string(std::max(signers, 0)) +
           " signer infos where Authenticode has one";
  return {};
}

decoded decode(pkcs7_ptr p7, std::string index, std::size_t entry, int depth) {
  decoded d{std::move(index), entry, std::move(p7), {}, NID_undef, {}, {}, {}};
  d.malformed = read_indirect_data(d);
  if (!d.malformed.empty()) return d;
  const PKCS7_SIGNER_INFO* si = sk_PKCS7_SIGNER_INFO_value(d.p7->d.sign->signer_info, 0);
  std::size_t n = 0;
  for (const ASN1_TYPE* value : unsigned_values(si, spc_nested_signature_objid)) {
    std::string child_index = d.index + "." + std::to_string(++n);
    pkcs7_ptr child{decode_all<PKCS7>(sequence_bytes(value), d2i_PKCS7)};
    if (!child || depth + 1 >= max_nesting) {
      decoded bad{std::move(child_index), entry, nullptr, {}, NID_undef, {}, {}, {}};
      bad.malformed = child ? "nested deeper than " + std::to_string(max_nesting) + " levels"
                            : "the nested signature does not decode as PKCS #7";
      d.nested.push_back(std::move(bad));
      continue;
    }
    d.nested.push_back(decode(std::move(child), std::move(child_index), entry, depth + 1));
  }
  return d;
}

// ---- checks ---------------------------------------------------------------

// A SignerInfo over `content`: the message digest attribute must be the
// content's digest, and the signature must hold over the DER of the
// authenticated attributes (a SET OF, re-tagged from their [0]).
signer_check check_signer(const PKCS7_SIGNER_INFO* si, const STACK_OF(X509) * certs,
                          std::span<const unsigned char> content, const char* content_name) {
  signer_check out;
  if (!si || !si->issuer_and_serial) {
    out.reason = "the signer info names no certificate";
    return out;
  }
  out.issuer = name_text(si->issuer_and_serial->issuer);
  out.serial = serial_text(si->issuer_and_serial->serial);
  out.digest_algorithm = si->digest_alg ? digest_name_of(si->digest_alg->algorithm) : "?";
  X509* cert =
      X509_find_by_issuer_and_serial(const_cast<STACK_OF(X509)*>(certs),
                                     si->issuer_and_serial->issuer, si->issuer_and_serial->serial);
  if (!cert) {
    out.reason = "the certificate of issuer " + out.issuer + ", serial " + out.serial +
                 " is not among the message's certificates";
    return out;
  }
  out.found = true;
  out.signer = certificate_of(cert);
  const EVP_MD* md = si->digest_alg ? digest_of(si->digest_alg->algorithm) : nullptr;
  if (!md) {
    out.reason = "the signer's digest algorithm " + out.digest_algorithm + " is unknown";
    return out;
  }
  const auto content_digest = digest(md, content);
  if (!content_digest) {
    out.reason = "the " + out.digest_algorithm + " digest cannot be computed";
    return out;
  }
  std::span<const unsigned char> signed_bytes = content;
  der_ptr attributes_der;
  const STACK_OF(X509_ATTRIBUTE)* attributes = si->auth_attr;
  if (sk_X509_ATTRIBUTE_num(attributes) > 0) {
    const ASN1_OCTET_STRING* message_digest =
        PKCS7_digest_from_attributes(const_cast<STACK_OF(X509_ATTRIBUTE)*>(attributes));
    const std::span<const unsigned char> claimed = bytes_of(message_digest);
    if (!std::equal(claimed.begin(), claimed.end(), content_digest->begin(),
                    content_digest->end())) {
      out.reason =
          message_digest
              ? std::string("the message digest attribute is not the digest of ") + content_name
              : "the signer info has no message digest attribute";
      return out;
    }
    unsigned char* der = nullptr;
    const int len = ASN1_item_i2d(
        reinterpret_cast<ASN1_VALUE*>(const_cast<STACK_OF(X509_ATTRIBUTE)*>(attributes)), &der,
        ASN1_ITEM_rptr(PKCS7_ATTR_VERIFY));
    attributes_der.reset(der);
    if (len <= 0) {
      out.reason = "the authenticated attributes do not encode";
      return out;
    }
    signed_bytes = {der, static_cast<std::size_t>(len)};
  }
  const std::span<const unsigned char> signature_value = bytes_of(si->enc_digest);
  md_ctx_ptr ctx{EVP_MD_CTX_new()};
  EVP_PKEY* key = X509_get0_pubkey(cert);
  if (!ctx || !key || EVP_DigestVerifyInit(ctx.get(), nullptr, md, nullptr, key) != 1 ||
      EVP_DigestVerify(ctx.get(), signature_value.data(), signature_value.size(),
                       signed_bytes.data(), signed_bytes.size()) != 1) {
    out.reason = "the signature does not verify with the signer's key";
    ERR_clear_error();
    return out;
  }
  out.verified = true;
  return out;
}

// Whether a chain certificate may serve `purpose` (an XKU_ bit): its
// extended key usage, where it has one, names it or any purpose; a leaf's
// key usage, where it has one, allows signatures.
bool allows(X509* x, std::uint32_t purpose, bool leaf) {
  const std::uint32_t eku = X509_get_extended_key_usage(x);  // all bits when absent
  if (!(eku & (purpose | XKU_ANYEKU))) return false;
  return !leaf || (X509_get_key_usage(x) & KU_DIGITAL_SIGNATURE);
}

// Whether the certificate's extended key usage names `oid`.
bool has_usage(X509* x, const char* oid) {
  std::unique_ptr<EXTENDED_KEY_USAGE, free_with<EXTENDED_KEY_USAGE_free>> usages{
      static_cast<EXTENDED_KEY_USAGE*>(X509_get_ext_d2i(x, NID_ext_key_usage, nullptr, nullptr))};
  for (int i = 0; usages && i < sk_ASN1_OBJECT_num(usages.get()); ++i)
    if (oid_text(sk_ASN1_OBJECT_value(usages.get(), i)) == oid) return true;
  return false;
}

const char* purpose_name(std::uint32_t purpose) {
  return purpose == XKU_CODE_SIGN ? "code signing" : "time stamping";
}

// The issuers of `leaf` among `certs`, as far as they go; where the path
// ends, told in words.
void describe_path(X509* leaf, const STACK_OF(X509) * certs, chain_check& out) {
  std::vector<X509*> seen{leaf};
  out.path.push_back(certificate_of(leaf));
  for (X509* at = leaf; seen.size() < 16;) {
    if (X509_check_issued(at, at) == X509_V_OK) {
      out.end = "at a self-signed certificate in the message";
      return;
    }
    X509* up = nullptr;
    for (int i = 0; i < sk_X509_num(certs) && !up; ++i) {
      X509* c = sk_X509_value(certs, i);
      if (std::find(seen.begin(), seen.end(), c) == seen.end() &&
          X509_check_issued(c, at) == X509_V_OK)
        up = c;
    }
    if (!up) {
      out.end =
          "at " + name_text(X509_get_issuer_name(at)) + ", whose certificate is not in the message";
      return;
    }
    seen.push_back(up);
    out.path.push_back(certificate_of(up));
    at = up;
  }
  out.end = "after 16 certificates";
}

chain_check check_chain(X509* leaf, const STACK_OF(X509) * certs, X509_STORE* roots, std::time_t at,
                        bool at_timestamp, std::uint32_t purpose) {
  chain_check out;
  if (!roots) {
    describe_path(leaf, certs, out);
    return out;
  }
  out.checked_at = iso_time(at);
  out.at_timestamp = at_timestamp;
  out.state = chain_state::untrusted;
  store_ctx_ptr ctx{X509_STORE_CTX_new()};
  if (!ctx ||
      X509_STORE_CTX_init(ctx.get(), roots, leaf, const_cast<STACK_OF(X509)*>(certs)) != 1) {
    out.reason = "the chain cannot be built";
    ERR_clear_error();
    return out;
  }
  X509_VERIFY_PARAM_set_time(X509_STORE_CTX_get0_param(ctx.get()), at);
  const bool built = X509_verify_cert(ctx.get()) == 1;
  STACK_OF(X509)* chain = X509_STORE_CTX_get0_chain(ctx.get());
  for (int i = 0; i < sk_X509_num(chain); ++i)
    out.path.push_back(certificate_of(sk_X509_value(chain, i)));
  if (!built) {
    const int error = X509_STORE_CTX_get_error(ctx.get());
    X509* where = X509_STORE_CTX_get_current_cert(ctx.get());
    const std::string library = X509_verify_cert_error_string(error);
    const std::string who = where ? name_text(X509_get_subject_name(where)) : "a certificate";
    X509* top = sk_X509_num(chain) > 0 ? sk_X509_value(chain, sk_X509_num(chain) - 1) : leaf;
    switch (error) {
      case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY:
      case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT:
      case X509_V_ERR_SELF_SIGNED_CERT_IN_CHAIN:
      case X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT: {
        const bool self_signed = X509_check_issued(top, top) == X509_V_OK;
        out.code = "root-not-given";
        out.reason =
            "the chain ends at " +
            name_text(self_signed ? X509_get_subject_name(top) : X509_get_issuer_name(top)) +
            ", which is not among the roots given (--ca-file, --ca-path)";
        break;
      }
      case X509_V_ERR_CERT_HAS_EXPIRED:
        out.code = "certificate-expired";
        out.reason = who + " expired" + (where ? " at " + iso_time(X509_get0_notAfter(where)) : "");
        break;
      case X509_V_ERR_CERT_NOT_YET_VALID:
        out.code = "certificate-not-yet-valid";
        out.reason = who + " is not yet valid" +
                     (where ? ": not before " + iso_time(X509_get0_notBefore(where)) : "");
        break;
      default:
        out.code = "chain-error";
        out.reason = "the chain does not verify at " + who;
        break;
    }
    out.reason += " (" + library + ")";
    ERR_clear_error();
    return out;
  }
  // The root is trusted as the user gave it; the certificates below it
  // must be meant for the purpose.
  for (int i = 0; i + 1 < sk_X509_num(chain); ++i) {
    X509* x = sk_X509_value(chain, i);
    if (!allows(x, purpose, i == 0)) {
      out.code = "wrong-usage";
      out.reason = name_text(X509_get_subject_name(x)) + " is not for " + purpose_name(purpose);
      return out;
    }
  }
  out.state = chain_state::trusted;
  return out;
}

// A time stamp counts only from a certificate meant for time stamping
// (extended key usage 1.3.6.1.5.5.7.3.8); a certificate without an extended
// key usage is meant for nothing in particular, which is not enough. RFC 3161
// (2.3) asks a time stamper's certificate for that usage alone, marked
// critical. PKCS #9 counter-signatures are older than that rule and were
// never held to it: there the usage must be named, alone or not, critical
// or not.
std::string stamp_usage_fault(X509* tsa, timestamp_kind kind) {
  const std::string who = "the time stamper's certificate " + name_text(X509_get_subject_name(tsa));
  const int at = X509_get_ext_by_NID(tsa, NID_ext_key_usage, -1);
  if (at < 0) return who + " has no extended key usage, so it is not for time stamping";
  if (!(X509_get_extended_key_usage(tsa) & XKU_TIMESTAMP))
    return who + " is not for time stamping: its extended key usage does not name it";
  if (kind == timestamp_kind::rfc3161 && X509_get_extended_key_usage(tsa) != XKU_TIMESTAMP)
    return who + " names other usages beside time stamping, where RFC 3161 asks for it alone";
  if (kind == timestamp_kind::rfc3161 && !X509_EXTENSION_get_critical(X509_get_ext(tsa, at)))
    return who + " names time stamping in an extended key usage not marked critical";
  return {};
}

// RFC 3161 token: a SignedData whose content is a TSTInfo (an OCTET STRING
// around it) with the digest of the stamped signature's value as its
// message imprint. Read as CMS: time stampers put certificate choices
// besides X.509 certificates (revocation data) in its certificate set.
timestamp_check rfc3161_stamp(const ASN1_TYPE* value, std::span<const unsigned char> stamped,
                              X509_STORE* roots) {
  timestamp_check out;
  out.kind = timestamp_kind::rfc3161;
  cms_ptr token{decode_all<CMS_ContentInfo>(sequence_bytes(value), d2i_CMS_ContentInfo)};
  const bool signed_tst =
      token && OBJ_obj2nid(CMS_get0_type(token.get())) == NID_pkcs7_signed &&
      OBJ_obj2nid(CMS_get0_eContentType(token.get())) == NID_id_smime_ct_TSTInfo;
  ASN1_OCTET_STRING** content = signed_tst ? CMS_get0_content(token.get()) : nullptr;
  tst_info_ptr info{
      content && *content ? decode_all<TS_TST_INFO>(bytes_of(*content), d2i_TS_TST_INFO) : nullptr};
  STACK_OF(CMS_SignerInfo)* signers = info ? CMS_get0_SignerInfos(token.get()) : nullptr;
  if (!info || sk_CMS_SignerInfo_num(signers) != 1) {
    out.reason = "the time-stamp token does not decode";
    ERR_clear_error();
    return out;
  }
  if (const auto when = time_of(TS_TST_INFO_get_time(info.get()))) {
    out.when = *when;
    out.time = iso_time_with_fraction(TS_TST_INFO_get_time(info.get()));
  }
  const TS_MSG_IMPRINT* imprint = TS_TST_INFO_get_msg_imprint(info.get());
  const X509_ALGOR* algorithm = TS_MSG_IMPRINT_get_algo(const_cast<TS_MSG_IMPRINT*>(imprint));
  const EVP_MD* md = algorithm ? digest_of(algorithm->algorithm) : nullptr;
  const auto expected = md ? digest(md, stamped) : std::nullopt;
  const std::span<const unsigned char> got =
      bytes_of(TS_MSG_IMPRINT_get_msg(const_cast<TS_MSG_IMPRINT*>(imprint)));
  out.counter_signs =
      expected && std::equal(got.begin(), got.end(), expected->begin(), expected->end());

  // The token's signer, as check_signer does for PKCS #7.
  CMS_SignerInfo* si = sk_CMS_SignerInfo_value(signers, 0);
  signer_check& signer = out.signer;
  ASN1_OCTET_STRING* key_id = nullptr;
  X509_NAME* issuer = nullptr;
  ASN1_INTEGER* serial = nullptr;
  X509_ALGOR* digest_algorithm = nullptr;
  CMS_SignerInfo_get0_signer_id(si, &key_id, &issuer, &serial);
  CMS_SignerInfo_get0_algs(si, nullptr, nullptr, &digest_algorithm, nullptr);
  signer.issuer = issuer ? name_text(issuer) : "key " + hex(bytes_of(key_id));
  signer.serial = serial ? serial_text(serial) : "";
  signer.digest_algorithm = digest_algorithm ? digest_name_of(digest_algorithm->algorithm) : "?";
  certs_ptr certs{CMS_get1_certs(token.get())};
  X509* tsa = nullptr;
  for (int i = 0; i < sk_X509_num(certs.get()) && !tsa; ++i)
    if (CMS_SignerInfo_cert_cmp(si, sk_X509_value(certs.get(), i)) == 0)
      tsa = sk_X509_value(certs.get(), i);
  if (!tsa) {
    signer.reason = "the time stamper's certificate is not in the token";
    return out;
  }
  signer.found = true;
  signer.signer = certificate_of(tsa);
  out.usage_fault = stamp_usage_fault(tsa, timestamp_kind::rfc3161);
  const EVP_MD* signer_md = digest_algorithm ? digest_of(digest_algorithm->algorithm) : nullptr;
  const auto content_digest = signer_md ? digest(signer_md, bytes_of(*content)) : std::nullopt;
  const auto* message_digest = static_cast<const ASN1_OCTET_STRING*>(CMS_signed_get0_data_by_OBJ(
      si, OBJ_nid2obj(NID_pkcs9_messageDigest), -3, V_ASN1_OCTET_STRING));
  const std::span<const unsigned char> claimed = bytes_of(message_digest);
  if (!content_digest ||
      !std::equal(claimed.begin(), claimed.end(), content_digest->begin(), content_digest->end())) {
    signer.reason = "the message digest attribute is not the digest of the time-stamp information";
  } else {
    CMS_SignerInfo_set1_signer_cert(si, tsa);
    if (CMS_SignerInfo_verify(si) == 1)
      signer.verified = true;
    else
      signer.reason = "the signature does not verify with the time stamper's key";
    ERR_clear_error();
  }
  out.chain = check_chain(tsa, certs.get(), roots, out.when, true, XKU_TIMESTAMP);
  return out;
}

// PKCS #9 counter-signature: a SignerInfo whose message digest is that of
// the stamped signature's value, its time in a signing-time attribute; its
// certificate travels with the signature's.
timestamp_check pkcs9_stamp(const ASN1_TYPE* value, std::span<const unsigned char> stamped,
                            const STACK_OF(X509) * certs, X509_STORE* roots) {
  timestamp_check out;
  out.kind = timestamp_kind::pkcs9;
  signer_info_ptr si{decode_all<PKCS7_SIGNER_INFO>(sequence_bytes(value), d2i_PKCS7_SIGNER_INFO)};
  if (!si) {
    out.reason = "the counter-signature does not decode";
    ERR_clear_error();
    return out;
  }
  const ASN1_TYPE* signing_time = PKCS7_get_signed_attribute(si.get(), NID_pkcs9_signingTime);
  if (signing_time &&
      (signing_time->type == V_ASN1_UTCTIME || signing_time->type == V_ASN1_GENERALIZEDTIME)) {
    if (const auto when = time_of(signing_time->value.utctime)) {
      out.when = *when;
      out.time = iso_time_with_fraction(signing_time->value.utctime);
    }
  }
  out.signer = check_signer(si.get(), certs, stamped, "the signature it counter-signs");
  out.counter_signs = out.signer.verified;
  if (out.signer.found) {
    X509* tsa = X509_find_by_issuer_and_serial(const_cast<STACK_OF(X509)*>(certs),
                                               si->issuer_and_serial->issuer,
                                               si->issuer_and_serial->serial);
    out.usage_fault = stamp_usage_fault(tsa, timestamp_kind::pkcs9);
    out.chain = check_chain(tsa, certs, roots, out.when, true, XKU_TIMESTAMP);
  }
  return out;
}

void finish_stamp(timestamp_check& t, bool roots) {
  if (!t.reason.empty()) {
    t.code = "timestamp-malformed";
  } else if (!t.signer.verified) {
    t.reason = t.signer.reason;
    t.code = "timestamp-signature";
  } else if (!t.counter_signs) {
    t.reason = "its message imprint is not the digest of the signature it stamps";
    t.code = "timestamp-imprint";
  } else if (t.time.empty()) {
    t.reason = "it carries no time";
    t.code = "timestamp-no-time";
  } else if (!t.usage_fault.empty()) {
    t.reason = t.usage_fault;
    t.code = "timestamp-usage";
  } else if (roots && t.chain.state != chain_state::trusted) {
    t.reason = "its chain is not trusted: " + t.chain.reason;
    t.code = "timestamp-untrusted";
  }
  t.verified = t.reason.empty();
}

using digests = std::map<int, std::string>;  // NID to the file's digest, hexadecimal

signature check(const decoded& d, const digests& computed, const options& how, std::time_t now) {
  signature out;
  out.index = d.index;
  out.entry = d.entry;
  for (const decoded& child : d.nested) out.nested.push_back(check(child, computed, how, now));
  if (!d.malformed.empty()) {
    out.state = status::malformed;
    out.code = "malformed";
    out.reason = d.malformed;
    return out;
  }
  const PKCS7* p7 = d.p7.get();
  const STACK_OF(X509)* certs = p7->d.sign->cert;
  const PKCS7_SIGNER_INFO* si = sk_PKCS7_SIGNER_INFO_value(p7->d.sign->signer_info, 0);

  out.has_digest = true;
  out.digest.algorithm = digest_name(d.digest_nid);
  out.digest.signed_digest = hex(d.signed_digest);
  if (const auto it = computed.find(d.digest_nid); it != computed.end())
    out.digest.file_digest = it->second;
  out.digest.matches = out.digest.file_digest == out.digest.signed_digest;

  out.has_signer = true;
  out.signer = check_signer(si, certs, d.content, "the signed content");
  if (out.signer.verified) {
    const ASN1_TYPE* type = PKCS7_get_signed_attribute(si, NID_pkcs9_contentType);
    if (sk_X509_ATTRIBUTE_num(si->auth_attr) > 0 &&
        (!type || type->type != V_ASN1_OBJECT ||
         oid_text(type->value.object) != spc_indirect_data_objid)) {
      out.signer.verified = false;
      out.signer.reason = "the content-type attribute does not name SpcIndirectDataContent";
    }
  }
  if (const ASN1_TYPE* t = PKCS7_get_signed_attribute(si, NID_pkcs9_signingTime);
      t && (t->type == V_ASN1_UTCTIME || t->type == V_ASN1_GENERALIZEDTIME))
    out.claimed_time = iso_time(t->value.utctime);

  const std::span<const unsigned char> signature_value = bytes_of(si->enc_digest);
  for (const ASN1_TYPE* value : unsigned_values(si, spc_rfc3161_objid))
    out.timestamps.push_back(rfc3161_stamp(value, signature_value, how.roots));
  for (const ASN1_TYPE* value : unsigned_values(si, "1.2.840.113549.1.9.6"))
    out.timestamps.push_back(pkcs9_stamp(value, signature_value, certs, how.roots));
  const timestamp_check* stamp = nullptr;  // the first that holds
  for (timestamp_check& t : out.timestamps) {
    finish_stamp(t, how.roots != nullptr);
    if (t.verified && !stamp) stamp = &t;
  }

  const auto failed_stamp = std::find_if(out.timestamps.begin(), out.timestamps.end(),
                                         [](const timestamp_check& t) { return !t.verified; });
  if (out.signer.found) {
    X509* leaf = X509_find_by_issuer_and_serial(const_cast<STACK_OF(X509)*>(certs),
                                                si->issuer_and_serial->issuer,
                                                si->issuer_and_serial->serial);
    out.lifetime_signing = has_usage(leaf, lifetime_signing_objid);
    // A time stamp vouches for the signing time only when every stamp
    // holds; a lifetime-signing certificate ends with its validity whatever
    // the stamp says.
    const bool at_stamp = stamp && failed_stamp == out.timestamps.end() && !out.lifetime_signing;
    out.has_chain = true;
    out.chain =
        check_chain(leaf, certs, how.roots, at_stamp ? stamp->when : now, at_stamp, XKU_CODE_SIGN);
  }

  const auto set = [&out](status state, std::string code, std::string reason) {
    out.state = state;
    out.code = std::move(code);
    out.reason = std::move(reason);
  };
  if (!out.digest.matches) {
    set(status::digest_mismatch, "digest-mismatch",
        out.digest.file_digest.empty()
            ? "the file's " + out.digest.algorithm + " digest could not be computed"
            : "the file changed after signing: its " + out.digest.algorithm +
                  " digest is not the signed one");
  } else if (!out.signer.found) {
    set(status::signer_missing, "signer-missing", out.signer.reason);
  } else if (!out.signer.verified) {
    set(status::bad_signature, "bad-signature", out.signer.reason);
  } else if (failed_stamp != out.timestamps.end()) {
    std::string without;
    if (out.chain.state == chain_state::untrusted && out.chain.code == "certificate-expired")
      without = "without it the signer's certificate has expired: " + out.chain.reason;
    else if (out.chain.state == chain_state::untrusted)
      without = "without it the chain, checked now, does not hold either: " + out.chain.reason;
    else if (out.chain.state == chain_state::trusted)
      without = "without it the chain, checked now, holds";
    else
      without = "without it the signer's certificate counts from now";
    set(status::bad_timestamp, failed_stamp->code,
        "the time stamp does not verify: " + failed_stamp->reason + "; " + without);
  } else if (out.chain.state == chain_state::untrusted && out.lifetime_signing && stamp &&
             out.chain.code == "certificate-expired") {
    set(status::untrusted_chain, "lifetime-signing-expired",
        "the signer's certificate is for lifetime signing, so its time stamp does not extend "
        "it: " +
            out.chain.reason);
  } else if (out.chain.state == chain_state::untrusted) {
    set(status::untrusted_chain, out.chain.code, out.chain.reason);
  } else if (out.chain.state == chain_state::unchecked) {
    set(status::chain_unchecked, "chain-unchecked",
        "no trusted roots were given; the chain ends " + out.chain.end);
  } else {
    out.state = status::valid;
  }
  return out;
}

void collect_digests(const decoded& d, std::vector<int>& nids) {
  if (d.malformed.empty() && std::find(nids.begin(), nids.end(), d.digest_nid) == nids.end())
    nids.push_back(d.digest_nid);
  for (const decoded& child : d.nested) collect_digests(child, nids);
}

// `n` bytes at `at`: those of the headers already read copied from them,
// the rest read from the file.
bool read_piece(platform_file& file, const image_headers& headers, std::uint64_t at,
                unsigned char* buffer, std::size_t n) {
  struct held {
    std::uint64_t begin;
    const std::byte* bytes;
    std::size_t size;
  };
  const std::array<held, 2> helds{held{0, headers.dos().data(), headers.dos().size()},
                                  held{headers.nt_at, headers.nt().data(), headers.nt().size()}};
  const std::uint64_t end = at + n;
  while (at < end) {
    std::uint64_t next_held = end;
    bool copied = false;
    for (const held& h : helds) {
      if (!h.size) continue;
      if (at >= h.begin && at < h.begin + h.size) {
        const auto k = static_cast<std::size_t>(std::min(end, h.begin + h.size) - at);
        std::memcpy(buffer, h.bytes + (at - h.begin), k);
        buffer += k;
        at += k;
        copied = true;
        break;
      }
      if (h.begin > at) next_held = std::min(next_held, h.begin);
    }
    if (copied) continue;
    const auto k = static_cast<std::size_t>(next_held - at);
    if (file.read_at(at, buffer, k) != k) return false;
    buffer += k;
    at += k;
  }
  return true;
}

// Reads each hashed byte once, in large pieces, into every digest at once;
// the headers' bytes come from their one reading.
bool hash_file(platform_file& file, const image_headers& headers,
               const std::vector<hashed_range>& ranges, const std::vector<int>& nids,
               digests& out) {
  std::vector<md_ctx_ptr> contexts;
  for (const int nid : nids) {
    contexts.emplace_back(EVP_MD_CTX_new());
    if (!contexts.back() ||
        EVP_DigestInit_ex(contexts.back().get(), EVP_get_digestbynid(nid), nullptr) != 1)
      return false;
  }
  std::uint64_t total = 0;
  for (const hashed_range& r : ranges) total += r.end - r.begin;
  std::vector<unsigned char> buffer(
      static_cast<std::size_t>(std::min<std::uint64_t>(total, read_size)));
  for (const hashed_range& r : ranges) {
    for (std::uint64_t at = r.begin; at < r.end;) {
      const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(buffer.size(), r.end - at));
      if (!read_piece(file, headers, at, buffer.data(), n)) return false;
      for (const md_ctx_ptr& ctx : contexts)
        if (EVP_DigestUpdate(ctx.get(), buffer.data(), n) != 1) return false;
      at += n;
    }
  }
  for (std::size_t i = 0; i < nids.size(); ++i) {
    std::array<unsigned char, EVP_MAX_MD_SIZE> value{};
    unsigned int len = 0;
    if (EVP_DigestFinal_ex(contexts[i].get(), value.data(), &len) != 1) return false;
    out[nids[i]] = hex({value.data(), len});
  }
  return true;
}

std::string offset_text(std::uint64_t offset) {
  std::array<char, 24> text{};
  std::snprintf(text.data(), text.size(), "0x%llX", static_cast<unsigned long long>(offset));
  return text.data();
}

// The certificate table: WIN_CERTIFICATE entries, each 8-byte aligned:
// dwLength (u32, its 8 header bytes included), wRevision (u16),
// wCertificateType (u16), then the certificate, here a DER PKCS #7
// SignedData followed by padding.
// Bytes inside an entry after its message: none in a signature as made,
// beyond the zeros that round the entry to 8 bytes. Nothing signs them.
struct entry_padding {
  std::string index;
  std::size_t bytes;
};

std::string read_table(const byte_reader& table, std::vector<entry_padding>& padded,
                       std::vector<decoded>& signatures) {
  std::size_t entry = 0;
  for (std::size_t at = 0; at < table.size();) {
    // Zeros after the last entry are padding.
    const auto tail = table.bytes().subspan(at);
    if (std::all_of(tail.begin(), tail.end(), [](std::byte b) { return b == std::byte{0}; }))
      return {};
    if (tail.size() < 8)
      return "the certificate table ends in " + std::to_string(tail.size()) +
             " bytes that are no entry";
    const std::uint32_t dw_length = *table.u32_at(at);
    const std::uint16_t w_revision = *table.u16_at(at + 4);
    const std::uint16_t w_certificate_type = *table.u16_at(at + 6);
    if (dw_length < 8 || dw_length > table.size() - at) {
      return "the certificate table entry at table offset " + offset_text(at) + " claims " +
             std::to_string(dw_length) + " bytes where " + std::to_string(table.size() - at) +
             " remain";
    }
    const std::string index = std::to_string(++entry);
    if (w_revision != win_cert_revision_2_0 ||
        w_certificate_type != win_cert_type_pkcs_signed_data) {
      decoded bad{index, entry, nullptr, {}, NID_undef, {}, {}, {}};
      bad.malformed = "the entry has revision " + offset_text(w_revision) + " and type " +
                      std::to_string(w_certificate_type) +
                      ", not a PKCS #7 SignedData of revision 2.0";
      signatures.push_back(std::move(bad));
    } else {
      const auto* der = reinterpret_cast<const unsigned char*>(table.data() + at + 8);
      const unsigned char* end = der;
      pkcs7_ptr p7{d2i_PKCS7(nullptr, &end, static_cast<long>(dw_length - 8))};
      if (!p7) {
        decoded bad{index, entry, nullptr, {}, NID_undef, {}, {}, {}};
        bad.malformed = "the entry does not decode as PKCS #7";
        signatures.push_back(std::move(bad));
        ERR_clear_error();
      } else {
        const std::span<const unsigned char> padding{end, der + (dw_length - 8)};
        if (padding.size() >= 8 ||
            std::any_of(padding.begin(), padding.end(), [](unsigned char b) { return b != 0; }))
          padded.push_back({index, padding.size()});
        signatures.push_back(decode(std::move(p7), index, entry, 0));
      }
    }
    const std::size_t next = (std::size_t{dw_length} + 7) & ~std::size_t{7};
    at = next > table.size() - at ? table.size() : at + next;
  }
  return {};
}

}  // namespace

std::string_view status_name(status s) {
  switch (s) {
    case status::valid: return "valid";
    case status::chain_unchecked: return "chain-unchecked";
    case status::untrusted_chain: return "untrusted-chain";
    case status::bad_timestamp: return "bad-timestamp";
    case status::malformed: return "malformed";
    case status::signer_missing: return "signer-missing";
    case status::bad_signature: return "bad-signature";
    case status::digest_mismatch: return "digest-mismatch";
    case status::unsigned_file: return "unsigned";
    case status::not_an_image: return "not-an-image";
    case status::unreadable: return "unreadable";
  }
  return "unreadable";
}

store_ptr load_roots(const std::vector<std::string>& files, const std::vector<std::string>& dirs,
                     std::string& error) {
  store_ptr store{X509_STORE_new()};
  if (!store) {
    error = "out of memory";
    return nullptr;
  }
  for (const std::string& file : files) {
    if (X509_STORE_load_file(store.get(), file.c_str()) != 1) {
      error = file + ": no certificates could be read from it";
      ERR_clear_error();
      return nullptr;
    }
  }
  for (const std::string& dir : dirs) {
    struct stat st {};
    if (::stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
      error = dir + ": " + (errno ? std::strerror(errno) : "not a directory");
      return nullptr;
    }
    if (X509_STORE_load_path(store.get(), dir.c_str()) != 1) {
      error = dir + ": not usable as a certificate directory";
      ERR_clear_error();
      return nullptr;
    }
  }
  return store;
}

file_report verify_image(platform_file& file, const options& how) {
  file_report report;
  const std::time_t now = how.now ? how.now : std::time(nullptr);
  std::string why;
  const auto layout = read_layout(file, why);
  if (!layout) {
    report.state = status::not_an_image;
    report.code = "not-an-image";
    report.reason = "no PE32 or PE32+ image whose headers can be read: " + why;
    return report;
  }
  const std::uint64_t size = layout->file_size;
  const auto fail = [&report](status state, std::string code, std::string reason) {
    report.state = state;
    report.code = std::move(code);
    report.reason = std::move(reason);
    return report;
  };
  if (!layout->table_size)
    return fail(status::unsigned_file, "unsigned",
                layout->no_table.empty() ? "the image has no certificate table" : layout->no_table);
  const std::uint64_t table_at = layout->table_at, table_end = table_at + layout->table_size;
  if (table_end > size)
    return fail(status::malformed, "table-past-end",
                "the certificate table (" + std::to_string(layout->table_size) + " bytes at " +
                    offset_text(table_at) + ") runs past the end of the file (" +
                    std::to_string(size) + " bytes)");
  if (layout->table_size > max_table_size)
    return fail(status::malformed, "table-too-large",
                "the certificate table claims " + std::to_string(layout->table_size) + " bytes");
  std::vector<std::byte> table(layout->table_size);
  if (file.read_at(table_at, table.data(), table.size()) != table.size())
    return fail(status::unreadable, "unreadable", "the certificate table could not be read");
  std::vector<decoded> decoded_signatures;
  std::vector<entry_padding> padded;
  const std::string table_problem = read_table(byte_reader{table}, padded, decoded_signatures);
  table.clear();
  table.shrink_to_fit();
  if (decoded_signatures.empty() && !table_problem.empty())
    return fail(status::malformed, "table-malformed", table_problem);
  if (decoded_signatures.empty())
    return fail(status::unsigned_file, "unsigned", "the certificate table holds no entry");
  if (!table_problem.empty()) report.notes.push_back(table_problem);

  const digest_plan plan = plan_digest(*layout);
  report.notes.insert(report.notes.end(), plan.notes.begin(), plan.notes.end());
  if (table_end < size)
    report.notes.push_back(
        std::to_string(size - table_end) +
        " bytes follow the certificate table, which must stand last: the image digest "
        "reads the file as if it did");
  for (const entry_padding& p : padded)
    report.notes.push_back("entry " + p.index + " holds " + std::to_string(p.bytes) +
                           " bytes after its message, which no signature covers: accepted by "
                           "default, refused by a strict policy (--strict)");
  std::vector<int> nids;
  for (const decoded& d : decoded_signatures) collect_digests(d, nids);
  digests computed;
  if (!nids.empty() && !hash_file(file, layout->headers, plan.ranges, nids, computed))
    return fail(status::unreadable, "unreadable",
                "the file could not be read through; it may have changed while it was read");
  for (const decoded& d : decoded_signatures)
    report.signatures.push_back(check(d, computed, how, now));

  // The primary signature decides, as the platform checks it by default;
  // the others are told apart.
  const signature& primary = report.signatures.front();
  report.state = primary.state;
  report.code = primary.code;
  if (primary.state != status::valid) report.reason = "signature 1: " + primary.reason;
  const auto fails = [](const signature& s) { return s.state >= status::untrusted_chain; };
  const auto others = [&](const auto& self, const signature& s, bool top) -> void {
    if (!top && fails(s)) report.others_failing.push_back(s.index);
    for (const signature& child : s.nested) self(self, child, false);
  };
  for (std::size_t i = 0; i < report.signatures.size(); ++i)
    others(others, report.signatures[i], i == 0);
  if (how.all) {
    const signature* worst_one = &primary;
    const auto find = [&](const auto& self, const signature& s) -> void {
      if (s.state > worst_one->state) worst_one = &s;
      for (const signature& child : s.nested) self(self, child);
    };
    for (const signature& s : report.signatures) find(find, s);
    if (worst_one->state > report.state) {
      report.state = worst_one->state;
      report.code = worst_one->code;
      report.reason = "signature " + worst_one->index + ": " + worst_one->reason;
    }
    if (!table_problem.empty() && report.state < status::malformed)
      fail(status::malformed, "table-malformed", table_problem);
    report.others_failing.clear();
  }

  // Faults of the image itself stand above any signature's verdict.
  if (how.strict && !padded.empty() && report.state < status::malformed)
    fail(status::malformed, "entry-padding",
         "entry " + padded.front().index + " holds " + std::to_string(padded.front().bytes) +
             " bytes after its message, which no signature covers (refused under --strict)");
  if (plan.unsigned_mapped)
    fail(status::digest_mismatch, plan.unsigned_mapped->code, plan.unsigned_mapped->text);
  if (plan.misplaced) fail(status::malformed, plan.misplaced->code, plan.misplaced->text);
  return report;
}

file_report verify_path(const std::string& path, const options& how) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) {
    file_report report;
    report.reason = std::strerror(errno);
    return report;
  }
  descriptor_file file{fd};
  if (!S_ISREG(file.kind())) {
    file_report report;
    report.reason = S_ISDIR(file.kind()) ? "is a directory" : "not a regular file";
    return report;
  }
  ::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
  return verify_image(file, how);
}

}  // namespace tolmark::verify
