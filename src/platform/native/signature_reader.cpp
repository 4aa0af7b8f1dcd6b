#include "platform/native/signature_reader.hpp"

#include <openssl/asn1.h>
#include <openssl/objects.h>
#include <openssl/pkcs7.h>
#include <openssl/x509.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <ctime>
#include <memory>
#include <vector>

#include "common/text_codec.hpp"
#include "pe/byte_reader.hpp"
#include "pe/pe_image.hpp"

namespace tolmark::native_signature {
namespace {

constexpr std::size_t security_directory = 4;
constexpr std::uint16_t win_cert_revision_2_0 = 0x0200;
constexpr std::uint16_t win_cert_type_pkcs_signed_data = 0x0002;
// No real certificate table comes near this; a larger one is damage.
constexpr std::uint32_t max_table_size = 16u << 20;

struct pkcs7_free_fn {
  void operator()(PKCS7* p) const { PKCS7_free(p); }
};
using pkcs7_ptr = std::shared_ptr<PKCS7>;

// The message and the store share the decoded PKCS #7 structure.
struct message {
  pkcs7_ptr p7;
};
struct store {
  pkcs7_ptr p7;
};
struct certificate {
  std::vector<std::uint8_t> subject;
  std::vector<std::uint8_t> issuer;
  file_time not_before;
  file_time not_after;
};

std::vector<std::uint8_t> der_of(const X509_NAME* name) {
  unsigned char* out = nullptr;
  const int len = i2d_X509_NAME(const_cast<X509_NAME*>(name), &out);
  if (len <= 0) return {};
  std::vector<std::uint8_t> der(out, out + len);
  OPENSSL_free(out);
  return der;
}

// CryptoAPI keeps integers little-endian: the DER content bytes reversed.
std::vector<std::uint8_t> serial_of(const ASN1_INTEGER* serial) {
  unsigned char* out = nullptr;
  const int len = i2d_ASN1_INTEGER(const_cast<ASN1_INTEGER*>(serial), &out);
  if (len <= 2) {
    OPENSSL_free(out);
    return {};
  }
  // Tag 0x02, a short or long length, then the content.
  std::size_t at = 2;
  if (out[1] & 0x80) at += out[1] & 0x7F;
  std::vector<std::uint8_t> bytes;
  if (at < static_cast<std::size_t>(len)) bytes.assign(out + at, out + len);
  OPENSSL_free(out);
  std::reverse(bytes.begin(), bytes.end());
  return bytes;
}

// Integers compare by value: the sign padding of either is not significant.
bool same_integer(const std::vector<std::uint8_t>& a, const data_blob& b) {
  std::size_t na = a.size(), nb = b.cb_data;
  while (na > 1 && a[na - 1] == 0) --na;
  while (nb > 1 && b.pb_data[nb - 1] == 0) --nb;
  return na == nb && std::equal(a.begin(), a.begin() + na, b.pb_data);
}

file_time filetime_from(const ASN1_TIME* t) {
  std::tm tm{};
  if (!t || ASN1_TIME_to_tm(t, &tm) != 1) return {0, 0};
  // Days from 1601-01-01 to the date, by the proleptic Gregorian calendar.
  const long long y = tm.tm_year + 1900LL - (tm.tm_mon < 2);
  const long long era = (y >= 0 ? y : y - 399) / 400;
  const long long yoe = y - era * 400;
  const long long mp = (tm.tm_mon + 10) % 12;  // March is 0
  const long long doy = (153 * mp + 2) / 5 + tm.tm_mday - 1;
  const long long doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  const long long days_since_1970 = era * 146097 + doe - 719468;
  const long long seconds =
      (days_since_1970 + 134774) * 86400LL + tm.tm_hour * 3600LL + tm.tm_min * 60LL + tm.tm_sec;
  if (seconds < 0) return {0, 0};
  const auto ticks = static_cast<std::uint64_t>(seconds) * 10000000ULL;
  return {static_cast<std::uint32_t>(ticks), static_cast<std::uint32_t>(ticks >> 32)};
}

}  // namespace

// The certificate table (data directory 4; its address is a file offset)
// holds WIN_CERTIFICATE entries, each 8-byte aligned: dwLength (u32, the
// header's 8 bytes included), wRevision (u16), wCertificateType (u16), then
// the certificate itself, here a DER-encoded PKCS #7 SignedData.
bool query_embedded(platform_file& file, const pe_image& image, store_handle* store_out,
                    message_handle* message_out) {
  *store_out = nullptr;
  *message_out = nullptr;
  const auto table_dir = image.data_directory(security_directory);
  if (!table_dir || table_dir->size > max_table_size) return false;
  std::vector<std::byte> table(table_dir->size);
  if (file.read_at(table_dir->rva, table.data(), table.size()) != table.size()) return false;
  const byte_reader entries{table};
  for (std::size_t at = 0; at + 8 <= entries.size();) {
    const std::uint32_t dw_length = *entries.u32_at(at);
    const std::uint16_t w_revision = *entries.u16_at(at + 4);
    const std::uint16_t w_certificate_type = *entries.u16_at(at + 6);
    if (dw_length < 8 || dw_length > entries.size() - at) return false;
    if (w_revision == win_cert_revision_2_0 &&
        w_certificate_type == win_cert_type_pkcs_signed_data) {
      const auto* der = reinterpret_cast<const unsigned char*>(entries.data() + at + 8);
      // Decoded by its own DER length; padding after it is ignored.
      pkcs7_ptr p7{d2i_PKCS7(nullptr, &der, static_cast<long>(dw_length - 8)), pkcs7_free_fn{}};
      if (!p7 || !PKCS7_type_is_signed(p7.get()) || !p7->d.sign) return false;
      auto owned_message = std::make_unique<message>(message{p7});
      auto owned_store = std::make_unique<store>(store{p7});
      *message_out = owned_message.release();
      *store_out = owned_store.release();
      return true;
    }
    const std::size_t next = (std::size_t{dw_length} + 7) & ~std::size_t{7};
    if (next > entries.size() - at) break;
    at += next;
  }
  return false;
}

// The record: the signer_info head, then the issuer's DER bytes and the
// serial number's bytes, which the head's blobs point to.
bool signer_info_param(message_handle handle, std::uint32_t index, void* data,
                       std::uint32_t* size) {
  const auto* m = static_cast<const message*>(handle);
  STACK_OF(PKCS7_SIGNER_INFO)* signers = PKCS7_get_signer_info(m->p7.get());
  if (!signers || index >= static_cast<std::uint32_t>(sk_PKCS7_SIGNER_INFO_num(signers)))
    return false;
  const PKCS7_SIGNER_INFO* si = sk_PKCS7_SIGNER_INFO_value(signers, static_cast<int>(index));
  if (!si || !si->issuer_and_serial) return false;
  const std::vector<std::uint8_t> issuer = der_of(si->issuer_and_serial->issuer);
  const std::vector<std::uint8_t> serial = serial_of(si->issuer_and_serial->serial);
  if (issuer.empty() || serial.empty()) return false;
  const std::size_t needed = sizeof(signer_info) + issuer.size() + serial.size();
  if (!data) {
    *size = static_cast<std::uint32_t>(needed);
    return true;
  }
  if (*size < needed) {
    *size = static_cast<std::uint32_t>(needed);
    return false;
  }
  auto* bytes = static_cast<std::uint8_t*>(data);
  std::uint8_t* issuer_at = bytes + sizeof(signer_info);
  std::uint8_t* serial_at = issuer_at + issuer.size();
  std::copy(issuer.begin(), issuer.end(), issuer_at);
  std::copy(serial.begin(), serial.end(), serial_at);
  const signer_info head{static_cast<std::uint32_t>(ASN1_INTEGER_get(si->version)),
                         {static_cast<std::uint32_t>(issuer.size()), issuer_at},
                         {static_cast<std::uint32_t>(serial.size()), serial_at}};
  std::memcpy(bytes, &head, sizeof head);
  *size = static_cast<std::uint32_t>(needed);
  return true;
}

certificate_handle find_subject(store_handle handle, const data_blob& issuer,
                                const data_blob& serial_number) {
  const auto* s = static_cast<const store*>(handle);
  STACK_OF(X509)* certs = s->p7->d.sign->cert;
  for (int i = 0; certs && i < sk_X509_num(certs); ++i) {
    const X509* x = sk_X509_value(certs, i);
    const std::vector<std::uint8_t> cert_issuer = der_of(X509_get_issuer_name(x));
    if (cert_issuer.size() != issuer.cb_data ||
        !std::equal(cert_issuer.begin(), cert_issuer.end(), issuer.pb_data))
      continue;
    if (!same_integer(serial_of(X509_get0_serialNumber(x)), serial_number)) continue;
    return new certificate{der_of(X509_get_subject_name(x)), cert_issuer,
                           filetime_from(X509_get0_notBefore(x)),
                           filetime_from(X509_get0_notAfter(x))};
  }
  return nullptr;
}

certificate_fields fields_of(certificate_handle handle) {
  const auto* c = static_cast<const certificate*>(handle);
  return {{static_cast<std::uint32_t>(c->subject.size()), c->subject.data()},
          {static_cast<std::uint32_t>(c->issuer.size()), c->issuer.data()},
          c->not_before,
          c->not_after};
}

void free_certificate(certificate_handle handle) { delete static_cast<const certificate*>(handle); }
void close_store(store_handle handle) { delete static_cast<store*>(handle); }
void close_message(message_handle handle) { delete static_cast<message*>(handle); }

}  // namespace tolmark::native_signature
