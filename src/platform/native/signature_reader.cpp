#include "platform/native/signature_reader.hpp"

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

#include "base/byte_reader.hpp"
#include "base/kept_room.hpp"
#include "pe/certificate_table.hpp"
#include "pe/signed_data.hpp"

namespace tolmark::native_signature {
namespace {

using message_ptr = std::shared_ptr<const signed_message>;

// A report opens a message, a store and a certificate, and frees them
// before the next report's: the thread keeps each one's storage for the next.
#define TOLMARK_KEPT_ONE(T)                                                        \
  static void* operator new(std::size_t size) { return kept_room<T>::take(size); } \
  static void operator delete(void* room, std::size_t size) noexcept {             \
    kept_room<T>::give(room, size);                                                \
  }

// The message and the store share the decoded message; a certificate found
// in the store keeps it too.
struct message {
  message_ptr decoded;
  TOLMARK_KEPT_ONE(message)
};
struct store {
  message_ptr decoded;
  TOLMARK_KEPT_ONE(store)
};
struct certificate {
  message_ptr decoded;
  const certificate_record* record;
  TOLMARK_KEPT_ONE(certificate)
};
#undef TOLMARK_KEPT_ONE

data_blob blob_of(der::bytes b) {
  return {static_cast<std::uint32_t>(b.size()), reinterpret_cast<const std::uint8_t*>(b.data())};
}

// Integers compare by value, as CertCompareIntegerBlob compares them: the
// sign octets (0x00 before a positive, 0xFF before a negative value) that
// lead the big-endian form, trail the little-endian one, and do not count.
std::size_t significant(const std::uint8_t* le, std::size_t n) {
  while (n > 1 &&
         ((le[n - 1] == 0x00 && !(le[n - 2] & 0x80)) || (le[n - 1] == 0xFF && (le[n - 2] & 0x80))))
    --n;
  return n;
}

// The same count for a big-endian integer, whose sign octets lead.
std::size_t significant_big_endian(const std::uint8_t* be, std::size_t n) {
  std::size_t skip = 0;
  while (n - skip > 1 && ((be[skip] == 0x00 && !(be[skip + 1] & 0x80)) ||
                          (be[skip] == 0xFF && (be[skip + 1] & 0x80))))
    ++skip;
  return n - skip;
}

}  // namespace

// The store and the message share the decoded message of entry 0.
bool query_embedded(platform_file& file, store_handle* store_out, message_handle* message_out,
                    const refusals& why) {
  return query_embedded(file, image_headers::read(file), store_out, message_out, why);
}

bool query_embedded(platform_file& file, const image_headers& headers, store_handle* store_out,
                    message_handle* message_out, const refusals& why) {
  *store_out = nullptr;
  *message_out = nullptr;
  std::shared_ptr<const signed_message> decoded = read_embedded_signature(file, headers, why);
  if (!decoded) return false;
  auto owned_message = std::make_unique<message>(message{decoded});
  auto owned_store = std::make_unique<store>(store{std::move(decoded)});
  *message_out = owned_message.release();
  *store_out = owned_store.release();
  return true;
}

// The record: the signer_info head, then the issuer's encoded bytes and the
// serial number's bytes (little-endian, as the platform keeps integers),
// which the head's blobs point to.
bool signer_info_param(message_handle handle, std::uint32_t index, void* data,
                       std::uint32_t* size) {
  const auto& signers = static_cast<const message*>(handle)->decoded->signers;
  if (index >= signers.size()) return false;
  const signer_record& signer = signers[index];
  const std::size_t needed = sizeof(signer_info) + signer.issuer.size() + signer.serial.size();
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
  std::uint8_t* serial_at = issuer_at + signer.issuer.size();
  if (!signer.issuer.empty()) std::memcpy(issuer_at, signer.issuer.data(), signer.issuer.size());
  std::transform(signer.serial.rbegin(), signer.serial.rend(), serial_at,
                 [](std::byte b) { return static_cast<std::uint8_t>(b); });
  const signer_info head{signer.version,
                         {static_cast<std::uint32_t>(signer.issuer.size()), issuer_at},
                         {static_cast<std::uint32_t>(signer.serial.size()), serial_at}};
  std::memcpy(bytes, &head, sizeof head);
  *size = static_cast<std::uint32_t>(needed);
  return true;
}

// CERT_FIND_SUBJECT_CERT: the certificate whose encoded issuer equals the
// given one byte for byte and whose serial number equals it by value. Where
// the message holds more than one such, the last of them in the message's
// order: the store that the message opens lists the certificate added last
// first, and the search takes the first it lists. (The store's order is not
// part of the documented interface; it is the order that CryptoAPI's stores
// have been described to keep, newest at the head of the list, and the one
// Wine's crypt32 keeps for a message's store.)
certificate_handle find_subject(store_handle handle, const data_blob& issuer,
                                const data_blob& serial_number) {
  const auto& decoded = static_cast<const store*>(handle)->decoded;
  if (serial_number.cb_data == 0) return nullptr;
  const std::size_t wanted = significant(serial_number.pb_data, serial_number.cb_data);
  for (auto it = decoded->certificates.rbegin(); it != decoded->certificates.rend(); ++it) {
    const certificate_record& record = *it;
    if (record.issuer.size() != issuer.cb_data ||
        std::memcmp(record.issuer.data(), issuer.pb_data, issuer.cb_data) != 0)
      continue;
    // The record's serial is big-endian: its sign octets lead.
    const auto* const be = reinterpret_cast<const std::uint8_t*>(record.serial.data());
    const std::size_t n = significant_big_endian(be, record.serial.size());
    if (n != wanted || !std::equal(serial_number.pb_data, serial_number.pb_data + n,
                                   std::make_reverse_iterator(be + record.serial.size())))
      continue;
    return new certificate{decoded, &record};
  }
  return nullptr;
}

certificate_fields fields_of(certificate_handle handle) {
  const certificate_record& r = *static_cast<const certificate*>(handle)->record;
  return {blob_of(r.subject), blob_of(r.issuer), r.not_before, r.not_after};
}

void free_certificate(certificate_handle handle) { delete static_cast<const certificate*>(handle); }
void close_store(store_handle handle) { delete static_cast<store*>(handle); }
void close_message(message_handle handle) { delete static_cast<message*>(handle); }

}  // namespace tolmark::native_signature
