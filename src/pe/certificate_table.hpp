#pragma once

#include <cstdint>
#include <memory>
#include <optional>

#include "base/file.hpp"
#include "pe/pe_image.hpp"
#include "pe/refusals.hpp"
#include "pe/signed_data.hpp"

namespace tolmark::native_signature {

// Where the certificate table lies, by the one rule that the report and
// verification share: data directory 4 of the optional header at its fixed
// place (96 bytes into a PE32 optional header, 112 into a PE32+ one),
// whatever SizeOfOptionalHeader says, when NumberOfRvaAndSizes lists it (5
// or more). Its address is a file offset. Nothing, with the reason, when the
// file has no PE headers, the count does not list the entry, or the
// directory is empty.
struct table_place {
  std::uint32_t offset = 0;
  std::uint32_t size = 0;
  std::uint64_t directory_at = 0;  // file offset of the directory entry
};
std::optional<table_place> certificate_table(const image_headers& headers,
                                             const refusals& why = {});

// The signed message of the file's embedded signature, as CryptQueryObject
// finds it: entry 0 of the certificate table, when it is a revision 2.0
// PKCS_SIGNED_DATA entry inside a table inside the file, decoded as the
// platform decodes it; nothing otherwise, with the reason given to `why`.
std::shared_ptr<const signed_message> read_embedded_signature(platform_file& file,
                                                              const image_headers& headers,
                                                              const refusals& why = {});
// The same, reading the headers first.
std::shared_ptr<const signed_message> read_embedded_signature(platform_file& file,
                                                              const refusals& why = {});

}  // namespace tolmark::native_signature
