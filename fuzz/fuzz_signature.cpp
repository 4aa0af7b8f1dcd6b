// The certificate table and its PKCS #7 message in a PE image, the signer
// record, the certificate lookup and the rendering of both names. Where
// libcrypto decodes the same message too, the signers and the first
// signer's issuer and serial number must agree with ours: a difference is a
// misread element, and aborts.
#include <openssl/asn1.h>
#include <openssl/pkcs7.h>
#include <openssl/x509.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "base/byte_reader.hpp"
#include "memory_platform.hpp"
#include "pe/signed_data.hpp"
#include "platform/native/signature_reader.hpp"

namespace {

namespace sig = tolmark::native_signature;

void check(bool agrees) {
  if (!agrees) std::abort();
}

// The message of the input's certificate table entry 0, framed as the
// reader frames it; empty when there is none.
std::vector<std::byte> entry_zero(const std::uint8_t* data, std::size_t size) {
  const tolmark::byte_reader file{data, size};
  const auto e_lfanew = file.u32_at(60);
  if (!e_lfanew || *e_lfanew > size) return {};
  const auto magic = file.u16_at(*e_lfanew + 24);
  if (!magic) return {};
  const auto directory = file.child(*e_lfanew + 24 + (*magic == 0x20B ? 112 : 96) + 32, 8);
  if (!directory) return {};
  const auto table = file.child(*directory->u32_at(0), *directory->u32_at(4));
  const auto length = table ? table->u32_at(0) : std::nullopt;
  if (!length || *length <= 8 || *length > table->size()) return {};
  return {table->data() + 8, table->data() + *length};
}

// Integers by value: big-endian octets without their leading sign octets.
std::vector<std::uint8_t> value_of(const std::uint8_t* be, std::size_t n) {
  while (n > 1 && ((be[0] == 0x00 && !(be[1] & 0x80)) || (be[0] == 0xFF && (be[1] & 0x80))))
    ++be, --n;
  return {be, be + n};
}

struct pkcs7_free_fn {
  void operator()(PKCS7* p) const { PKCS7_free(p); }
};

void compare_with_libcrypto(const std::vector<std::byte>& der) {
  sig::signed_message ours;
  ours.der = der;  // the caller's bytes outlive the decoding
  if (!sig::decode_signed_message(ours)) return;
  const auto* p = reinterpret_cast<const unsigned char*>(der.data());
  const std::unique_ptr<PKCS7, pkcs7_free_fn> theirs{
      d2i_PKCS7(nullptr, &p, static_cast<long>(der.size()))};
  if (!theirs || !PKCS7_type_is_signed(theirs.get()) || !theirs->d.sign) return;
  STACK_OF(PKCS7_SIGNER_INFO)* signers = PKCS7_get_signer_info(theirs.get());
  check(static_cast<std::size_t>(sk_PKCS7_SIGNER_INFO_num(signers)) == ours.signers.size());
  if (ours.signers.empty() || ours.signers[0].issuer.empty()) return;
  const PKCS7_SIGNER_INFO* first = sk_PKCS7_SIGNER_INFO_value(signers, 0);
  unsigned char* issuer = nullptr;
  const int issuer_size = i2d_X509_NAME(first->issuer_and_serial->issuer, &issuer);
  check(issuer_size > 0 && static_cast<std::size_t>(issuer_size) == ours.signers[0].issuer.size() &&
        std::memcmp(issuer, ours.signers[0].issuer.data(), ours.signers[0].issuer.size()) == 0);
  OPENSSL_free(issuer);
  const ASN1_INTEGER* serial = first->issuer_and_serial->serial;
  unsigned char* serial_der = nullptr;
  const int serial_size = i2d_ASN1_INTEGER(serial, &serial_der);
  const std::size_t header =
      serial_size > 1 && (serial_der[1] & 0x80) ? 2 + (serial_der[1] & 0x7F) : 2;
  const auto theirs_value = serial_size > 0 ? value_of(serial_der + header, serial_size - header)
                                            : std::vector<std::uint8_t>{};
  const auto& s = ours.signers[0].serial;
  const auto ours_value = value_of(reinterpret_cast<const std::uint8_t*>(s.data()), s.size());
  OPENSSL_free(serial_der);
  check(theirs_value == ours_value);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // The input as a bare name and as a validity time, too.
  sig::name_text({static_cast<std::uint32_t>(size), data});
  const tolmark::der::bytes input{reinterpret_cast<const std::byte*>(data), size};
  sig::decode_time(tolmark::der::tag::utc_time, input);
  sig::decode_time(tolmark::der::tag::generalized_time, input);

  compare_with_libcrypto(entry_zero(data, size));
  tolmark::memory_file file{std::as_bytes(std::span{data, size})};
  tolmark::store_handle store = nullptr;
  tolmark::message_handle message = nullptr;
  if (!sig::query_embedded(file, &store, &message)) return 0;
  std::uint32_t need = 0;
  if (sig::signer_info_param(message, 0, nullptr, &need)) {
    std::vector<std::uint8_t> record(need);
    if (sig::signer_info_param(message, 0, record.data(), &need)) {
      tolmark::signer_info head{};
      std::memcpy(&head, record.data(), sizeof head);
      if (auto cert = sig::find_subject(store, head.issuer, head.serial_number)) {
        const auto fields = sig::fields_of(cert);
        sig::name_text(fields.subject);
        sig::name_text(fields.issuer);
        sig::free_certificate(cert);
      }
    }
  }
  sig::close_store(store);
  sig::close_message(message);
  return 0;
}
