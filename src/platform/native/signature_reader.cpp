#include "platform/native/signature_reader.hpp"

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

#include "pe/byte_reader.hpp"
#include "platform/native/signed_data.hpp"

namespace tolmark::native_signature {
namespace {

constexpr std::uint16_t win_cert_revision_2_0 = 0x0200;
constexpr std::uint16_t win_cert_type_pkcs_signed_data = 0x0002;
// No real signature comes near this; a larger entry is damage.
constexpr std::uint32_t max_entry_size = 64u << 20;
// The first read of the table; it holds the whole of nearly every table.
constexpr std::uint32_t first_read = 64u << 10;

using message_ptr = std::shared_ptr<const signed_message>;

// The message and the store share the decoded message; a certificate found
// in the store keeps it too.
struct message {
  message_ptr decoded;
};
struct store {
  message_ptr decoded;
};
struct certificate {
  message_ptr decoded;
  const certificate_record* record;
};

data_blob blob_of(der::bytes b) {
  return {static_cast<std::uint32_t>(b.size()), reinterpret_cast<const std::uint8_t*>(b.data())};
}

// The certificate table's place: data directory 4 of the optional header.
// Only what the platform reads to find it is read: "MZ", e_lfanew, "PE\0\0"
// and the optional header's Magic, which places the directories (PE32 at
// 96, PE32+ at 112 bytes into the optional header). SizeOfOptionalHeader,
// NumberOfRvaAndSizes and the section table do not matter to it.
struct table_place {
  std::uint32_t offset;
  std::uint32_t size;
};
std::optional<table_place> certificate_table(platform_file& file, const refusals& why) {
  std::byte dos_bytes[64];
  const byte_reader dos{dos_bytes, file.read_at(0, dos_bytes, sizeof dos_bytes)};
  const auto e_lfanew = dos.i32_at(60);
  if (dos.u16_at(0) != 0x5A4D || !e_lfanew || *e_lfanew < 0)
    return why.refuse("certificate table: no MZ header", 0), std::nullopt;
  std::byte nt_bytes[24 + 144 + 8];
  const auto nt_at = static_cast<std::uint64_t>(*e_lfanew);
  const byte_reader nt{nt_bytes, file.read_at(nt_at, nt_bytes, sizeof nt_bytes)};
  const auto magic = nt.u16_at(24);
  if (nt.u32_at(0) != 0x00004550)
    return why.refuse("certificate table: no PE signature", nt_at), std::nullopt;
  if (!magic || (*magic != 0x10B && *magic != 0x20B))
    return why.refuse("certificate table: Magic neither PE32 nor PE32+", nt_at + 24), std::nullopt;
  const std::size_t entry_at = 24 + (*magic == 0x10B ? 96 : 112) + 8 * 4;
  const auto offset = nt.u32_at(entry_at);
  const auto size = nt.u32_at(entry_at + 4);
  if (!offset || !size || *offset == 0 || *size == 0)
    return why.refuse("no certificate table", nt_at + entry_at), std::nullopt;
  return table_place{*offset, *size};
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

}  // namespace

// The certificate table (its directory's address is a file offset) holds
// WIN_CERTIFICATE entries: dwLength (u32, the header's 8 bytes included),
// wRevision (u16), wCertificateType (u16), then the certificate, here a
// DER-encoded PKCS #7 SignedData. The platform reads entry 0 and no other;
// the table must lie inside the file and the entry inside the table.
bool query_embedded(platform_file& file, store_handle* store_out, message_handle* message_out,
                    const refusals& why) {
  *store_out = nullptr;
  *message_out = nullptr;
  const auto table = certificate_table(file, why);
  if (!table) return false;
  const std::uint64_t table_end = std::uint64_t{table->offset} + table->size;
  const auto past_file = [&] {
    return why.refuse("certificate table runs past the end of the file", table->offset);
  };
  if (const std::uint64_t file_size = file.size(); file_size != 0 && table_end > file_size)
    return past_file();
  // One read of the table (of its first 64 KiB) holds entry 0 in nearly
  // every file; the message is decoded where it was read.
  auto decoded = std::make_shared<signed_message>();
  std::size_t size = std::min(table->size, first_read);
  decoded->buffer = std::make_unique_for_overwrite<std::byte[]>(size);
  if (file.read_at(table->offset, decoded->buffer.get(), size) != size) return past_file();
  if (table->size > size && file.size() == 0) {
    std::byte last{};  // a file of untold size: is the table's last byte in it?
    if (file.read_at(table_end - 1, &last, 1) != 1) return past_file();
  }
  const byte_reader entry{decoded->buffer.get(), size};
  const auto dw_length = entry.u32_at(0);
  const auto w_revision = entry.u16_at(4);
  const auto w_certificate_type = entry.u16_at(6);
  if (!dw_length || *dw_length <= 8 || *dw_length > table->size || *dw_length > max_entry_size)
    return why.refuse("certificate entry 0: dwLength holds no message inside the table",
                      table->offset);
  if (w_revision != win_cert_revision_2_0)
    return why.refuse("certificate entry 0: wRevision not 2.0", table->offset + 4);
  if (w_certificate_type != win_cert_type_pkcs_signed_data)
    return why.refuse("certificate entry 0: wCertificateType not PKCS_SIGNED_DATA",
                      table->offset + 6);
  if (*dw_length > size) {  // an entry past the first read: read it whole
    auto whole = std::make_unique_for_overwrite<std::byte[]>(*dw_length);
    std::memcpy(whole.get(), decoded->buffer.get(), size);
    const std::size_t rest = *dw_length - size;
    if (file.read_at(std::uint64_t{table->offset} + size, whole.get() + size, rest) != rest)
      return past_file();
    decoded->buffer = std::move(whole);
    size = *dw_length;
  }
  decoded->der = {decoded->buffer.get() + 8, *dw_length - 8};
  if (!decode_signed_message(*decoded, why, std::uint64_t{table->offset} + 8)) return false;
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

// CERT_FIND_SUBJECT_CERT: the first certificate whose encoded issuer equals
// the given one byte for byte and whose serial number equals it by value.
certificate_handle find_subject(store_handle handle, const data_blob& issuer,
                                const data_blob& serial_number) {
  const auto& decoded = static_cast<const store*>(handle)->decoded;
  if (serial_number.cb_data == 0) return nullptr;
  const std::size_t wanted = significant(serial_number.pb_data, serial_number.cb_data);
  std::vector<std::uint8_t> serial;
  for (const certificate_record& record : decoded->certificates) {
    if (record.issuer.size() != issuer.cb_data ||
        std::memcmp(record.issuer.data(), issuer.pb_data, issuer.cb_data) != 0)
      continue;
    serial.resize(record.serial.size());
    std::transform(record.serial.rbegin(), record.serial.rend(), serial.begin(),
                   [](std::byte b) { return static_cast<std::uint8_t>(b); });
    const std::size_t n = significant(serial.data(), serial.size());
    if (n != wanted || !std::equal(serial.begin(), serial.begin() + n, serial_number.pb_data))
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
