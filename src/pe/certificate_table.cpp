#include "pe/certificate_table.hpp"

#include <algorithm>
#include <cstring>
#include <string>

#include "base/byte_reader.hpp"

namespace tolmark::native_signature {
namespace {

constexpr std::uint16_t win_cert_revision_2_0 = 0x0200;
constexpr std::uint16_t win_cert_type_pkcs_signed_data = 0x0002;
// No real signature comes near this; a larger entry is damage.
constexpr std::uint32_t max_entry_size = 64u << 20;
// The first read of the table; it holds the whole of nearly every table.
constexpr std::uint32_t first_read = 64u << 10;

}  // namespace

// What is read to find the table: "MZ", e_lfanew, "PE\0\0", the optional
// header's Magic, which places the directories, and NumberOfRvaAndSizes,
// which says how many of them the header holds: an entry past that count is
// not part of the header, as the format defines the count, so a count of 4
// or less lists no certificate table (Wine's readers take entry 4 whatever
// the count). SizeOfOptionalHeader does not move the directories.
std::optional<table_place> certificate_table(const image_headers& headers, const refusals& why) {
  if (!headers.nt_read)
    return why.refuse_at(refusal_code::no_mz_signature, "certificate table: no MZ header", 0),
           std::nullopt;
  const std::uint64_t nt_at = headers.nt_at;
  const byte_reader nt = headers.nt();
  const auto magic = nt.u16_at(24);
  if (nt.u32_at(0) != 0x00004550)
    return why.refuse_at(refusal_code::no_image_signature, "certificate table: no PE signature",
                         nt_at),
           std::nullopt;
  if (!magic || (*magic != 0x10B && *magic != 0x20B))
    return why.refuse_at(refusal_code::optional_header_magic,
                         "certificate table: Magic neither PE32 nor PE32+", nt_at + 24),
           std::nullopt;
  const std::size_t count_at = 24 + (*magic == 0x10B ? 92 : 108);
  const std::size_t entry_at = count_at + 4 + 8 * 4;
  if (const auto count = nt.u32_at(count_at); count && *count <= 4)
    return why.refuse_at(refusal_code::certificate_table_not_listed,
                         "the certificate table's directory entry is not listed "
                         "(NumberOfRvaAndSizes " +
                             std::to_string(*count) + ")",
                         nt_at + count_at),
           std::nullopt;
  const auto offset = nt.u32_at(entry_at);
  const auto size = nt.u32_at(entry_at + 4);
  if (!offset || !size || *offset == 0 || *size == 0)
    return why.refuse_at(refusal_code::no_certificate_table, "no certificate table",
                         nt_at + entry_at),
           std::nullopt;
  return table_place{*offset, *size, nt_at + entry_at};
}

// The certificate table (its directory's address is a file offset) holds
// WIN_CERTIFICATE entries: dwLength (u32, the header's 8 bytes included),
// wRevision (u16), wCertificateType (u16), then the certificate, here a
// DER-encoded PKCS #7 SignedData. The platform reads entry 0 and no other;
// the table must lie inside the file and the entry inside the table.
std::shared_ptr<const signed_message> read_embedded_signature(platform_file& file,
                                                              const refusals& why) {
  return read_embedded_signature(file, image_headers::read(file), why);
}

std::shared_ptr<const signed_message> read_embedded_signature(platform_file& file,
                                                              const image_headers& headers,
                                                              const refusals& why) {
  const auto table = certificate_table(headers, why);
  if (!table) return nullptr;
  const std::uint64_t table_end = std::uint64_t{table->offset} + table->size;
  const auto past_file = [&] {
    return why.refuse_at(refusal_code::certificate_table_past_end,
                         "certificate table runs past the end of the file", table->offset);
  };
  if (const std::uint64_t file_size = file.size(); file_size != 0 && table_end > file_size)
    return past_file(), nullptr;
  // One read of the table (of its first 64 KiB) holds entry 0 in nearly
  // every file; the message is decoded where it was read.
  auto decoded = reusable_signed_message();
  std::size_t size = std::min(table->size, first_read);
  make_room(*decoded, size);
  if (file.read_at(table->offset, decoded->buffer.get(), size) != size) return past_file(), nullptr;
  if (table->size > size && file.size() == 0) {
    std::byte last{};  // a file of untold size: is the table's last byte in it?
    if (file.read_at(table_end - 1, &last, 1) != 1) return past_file(), nullptr;
  }
  const byte_reader entry{decoded->buffer.get(), size};
  const auto dw_length = entry.u32_at(0);
  const auto w_revision = entry.u16_at(4);
  const auto w_certificate_type = entry.u16_at(6);
  if (!dw_length || *dw_length <= 8 || *dw_length > table->size || *dw_length > max_entry_size)
    return why.refuse_at(refusal_code::certificate_entry_invalid,
                         "certificate entry 0: dwLength holds no message inside the table",
                         table->offset),
           nullptr;
  if (w_revision != win_cert_revision_2_0)
    return why.refuse_at(refusal_code::certificate_entry_invalid,
                         "certificate entry 0: wRevision not 2.0", table->offset + 4),
           nullptr;
  if (w_certificate_type != win_cert_type_pkcs_signed_data)
    return why.refuse_at(refusal_code::certificate_entry_invalid,
                         "certificate entry 0: wCertificateType not PKCS_SIGNED_DATA",
                         table->offset + 6),
           nullptr;
  if (*dw_length > size) {  // an entry past the first read: read it whole
    auto whole = std::make_unique_for_overwrite<std::byte[]>(*dw_length);
    std::memcpy(whole.get(), decoded->buffer.get(), size);
    const std::size_t rest = *dw_length - size;
    if (file.read_at(std::uint64_t{table->offset} + size, whole.get() + size, rest) != rest)
      return past_file(), nullptr;
    decoded->buffer = std::move(whole);
    decoded->room = *dw_length;
    size = *dw_length;
  }
  decoded->der = {decoded->buffer.get() + 8, *dw_length - 8};
  if (!decode_signed_message(*decoded, why, std::uint64_t{table->offset} + 8)) return nullptr;
  return decoded;
}

}  // namespace tolmark::native_signature
