#pragma once

// Which bytes of a PE image its Authenticode digest covers, and where its
// certificate table may stand.
//
// The digest covers the headers up to SizeOfHeaders less the checksum and
// the certificate table's directory entry, then each section's raw data in
// PointerToRawData order, then whatever follows the last section's raw data
// up to the table and after it. The table must stand after the headers and
// after every section's raw data: anywhere else the loader would map its
// bytes, and what runs after it, as part of the image.
//
// Beyond the digest, the bytes the loader maps must all be signed: a section
// whose raw data starts inside a sector brings the sector's head with it,
// one whose raw data ends inside a sector brings its tail (up to its virtual
// size rounded to pages), and an image of low section alignment is mapped
// flat as the file lies. Where these bytes are not covered the image that
// runs is not the image that was signed.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/file.hpp"
#include "pe/pe_image.hpp"

namespace tolmark::verify {

struct hashed_range {
  std::uint64_t begin, end;
};

struct image_section {
  std::string name;  // as the section table spells it, up to 8 bytes
  std::uint32_t virtual_size = 0;
  std::uint32_t virtual_address = 0;
  std::uint32_t size_of_raw_data = 0;
  std::uint32_t pointer_to_raw_data = 0;
};

// What the digest and the placement rules read of an image's headers.
struct image_layout {
  std::uint64_t file_size = 0;
  std::uint64_t checksum_at = 0;   // file offset of CheckSum
  std::uint64_t directory_at = 0;  // file offset of the table's directory entry, with a table
  std::uint32_t size_of_headers = 0;
  std::uint32_t section_alignment = 0;
  std::uint32_t size_of_image = 0;
  std::vector<image_section> sections;  // as the section table lists them
  std::uint32_t table_at = 0;           // the certificate table: its file offset
  std::uint32_t table_size = 0;         // and size; 0 when the image has none
  std::string no_table;                 // why it has none, when the count lists no entry 4
  // The DOS and NT headers as they were read, once: the digest takes their
  // bytes from here rather than reading them again.
  image_headers headers;
};

// The layout of the image in `file`, or nothing (with `why`) when its
// headers or section table cannot be read.
std::optional<image_layout> read_layout(platform_file& file, std::string& why);

// A fault found in how the image lies, with a stable code.
struct layout_fault {
  std::string code;  // "table-overlaps-headers", "section-tail-unsigned", ...
  std::string text;
};

struct digest_plan {
  std::vector<hashed_range> ranges;             // hashed in this order
  std::optional<layout_fault> misplaced;        // the table stands where it may not: malformed
  std::optional<layout_fault> unsigned_mapped;  // the loader maps bytes the digest leaves out
  std::vector<std::string> notes;  // where a reading of the whole file would hash other bytes
};

// The bytes to hash for `layout`, the table's placement checked.
digest_plan plan_digest(const image_layout& layout);

}  // namespace tolmark::verify
