#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "base/byte_reader.hpp"

#include "base/file.hpp"
#include "pe/refusals.hpp"

namespace tolmark {

// The DOS header and the NT headers after it, read from the file once: the
// header probe, the image reader, the certificate table and the CLI header
// all take what they need from these bytes, each by its own rule.
struct image_headers {
  // IMAGE_DOS_HEADER; e_magic at 0, e_lfanew (i32) at 60.
  static constexpr std::size_t dos_size = 64;
  // At e_lfanew: the signature and the file header (24 bytes), then the
  // largest optional header (PE32+ with 16 directories).
  static constexpr std::size_t nt_size = 24 + 240;

  // Provided, so that even a value-initialised one leaves the rooms alone.
  image_headers() {}

  // Only the bytes read are ever looked at (the counts bound them), so the
  // room is left as it is until a read fills it.
  std::array<std::byte, dos_size> dos_bytes;
  std::size_t dos_got = 0;
  // Read only behind "MZ" and a non-negative e_lfanew.
  bool nt_read = false;
  std::uint64_t nt_at = 0;
  std::array<std::byte, nt_size> nt_bytes;
  std::size_t nt_got = 0;

  // Where the bytes lie in the file's own memory (read_into in place), or
  // null: in the rooms above.
  const std::byte* dos_place = nullptr;
  const std::byte* nt_place = nullptr;

  byte_reader dos() const { return byte_reader{dos_place ? dos_place : dos_bytes.data(), dos_got}; }
  // What the file holds of the NT headers; empty when they were not read.
  byte_reader nt() const {
    return byte_reader{nt_place ? nt_place : nt_bytes.data(), nt_read ? nt_got : 0};
  }

  // Two reads: 64 bytes at 0 and, behind "MZ" and e_lfanew >= 0, the NT
  // headers at e_lfanew.
  static image_headers read(platform_file& file);
  // The same reads into `h`, whatever it held. In place, bytes that the
  // file keeps for its life are read where they lie, not copied: `h` must
  // then not outlive `file`.
  static void read_into(image_headers& h, platform_file& file, bool in_place = false);
};

// The parts of a PE image that the native readers need, read from the file's
// headers alone: its data directories and its section table, and two ways of
// finding the bytes at an address, as the platform's services find them.
class pe_image {
 public:
  struct directory {
    std::uint32_t rva;
    std::uint32_t size;
  };
  struct section {
    std::uint32_t virtual_size;
    std::uint32_t virtual_address;
    std::uint32_t size_of_raw_data;
    std::uint32_t pointer_to_raw_data;
  };

  // The image in `file`, or nothing when it is no PE32 or PE32+ image. A
  // section table that the file cuts short still gives an image, whose
  // directories a reader of file offsets can use.
  static std::optional<pe_image> read(platform_file& file, const image_headers& headers,
                                      const refusals& why = {});
  // The same into `out`, in place; false (and `out` empty) when there is
  // none.
  static bool read_into(std::optional<pe_image>& out, platform_file& file,
                        const image_headers& headers, const refusals& why = {});
  // The same, reading the headers first.
  static std::optional<pe_image> read(platform_file& file, const refusals& why = {});

  // Data directory `index`, when NumberOfRvaAndSizes lists it and it is not
  // empty.
  std::optional<directory> data_directory(std::size_t index) const;
  bool section_table_complete() const { return section_table_complete_; }
  // Whether the loader maps the image for its resources at all: the whole
  // section table in the file, a SectionAlignment it can lay sections out
  // by, each section at an aligned address, in address order and inside
  // SizeOfImage, its raw data (as much of it as is mapped) inside the file
  // (for PE32 as rounded up to whole sectors), and a mapping of a size it
  // can reserve.
  bool mappable(const refusals& why = {}) const;

  // The image as the loader maps it for its resources: the headers up to
  // SizeOfHeaders, each section at its address, its raw data rounded up to
  // whole 512-byte sectors and zero after it up to its mapped size. `length` bytes at
  // `rva` inside one mapped region, or nothing.
  std::optional<std::vector<std::byte>> read_rva(std::uint32_t rva, std::uint32_t length) const;
  // The same `length` bytes into `out`, which holds that many; false, and
  // `out` untouched, where read_rva gives nothing. For the small tables
  // that a walk reads piece by piece.
  bool read_rva_into(std::uint32_t rva, std::uint32_t length, std::byte* out) const;
  // The same bytes where the file holds them all in memory of its own (none
  // is a zero past the raw data), valid until the file is read again; null
  // otherwise, and then read_rva_into tells.
  const std::byte* view_rva(std::uint32_t rva, std::uint32_t length) const;
  // How many bytes stand mapped from `rva` to the end of its region (0 when
  // `rva` is not mapped).
  std::uint32_t mapped_from(std::uint32_t rva) const;

  // The file read as data: the file offset of `rva` by the first section with
  // VirtualAddress <= rva < VirtualAddress + SizeOfRawData, the sum taken in
  // 32 bits as the platform takes it; nothing when no section holds it.
  std::optional<std::uint32_t> file_offset_of(std::uint32_t rva) const;
  // `length` bytes of the file at the file offset of `rva`, all inside the
  // file, or nothing.
  std::optional<std::vector<std::byte>> read_flat(std::uint32_t rva, std::uint32_t length) const;

  platform_file& file() const { return *file_; }

 private:
  struct place {
    std::uint64_t file_offset;
    std::uint64_t raw;     // bytes of the region from `rva` that stand in the file
    std::uint64_t mapped;  // bytes of the region from `rva`; zero after `raw`
  };
  std::optional<place> locate(std::uint32_t rva) const;
  std::optional<place> place_in(const section& s, std::uint32_t rva) const;
  // Once mappable() has found the sections in address order without
  // overlaps, at most one holds an address: the last one found is asked
  // first, as a walk reads one section's tables piece by piece.
  mutable bool disjoint_ = false;
  mutable std::size_t last_found_ = 0;

  // Made by the readers alone, in the place of the caller's choosing.
  struct key {
    explicit key() = default;
  };

 public:
  pe_image(key, platform_file& file) : file_(&file) {}

 private:
  platform_file* file_;
  std::uint32_t size_of_headers_ = 0;
  std::uint32_t section_alignment_ = 0;
  std::uint32_t file_alignment_ = 0;
  std::uint32_t size_of_image_ = 0;
  std::uint64_t file_size_ = 0;
  bool pe32_plus_ = false;
  bool section_table_complete_ = false;
  // The directories, at most 16, and the section table: most images have
  // twenty sections or fewer, kept in the object; a longer table on the
  // heap. Only the entries the counts give are ever read: the rest are left
  // as they are.
  static constexpr std::size_t inline_sections = 24;
  std::array<directory, 16> directories_;
  std::size_t directory_count_ = 0;
  std::array<section, inline_sections> inline_sections_;
  std::size_t section_count_ = 0;
  std::vector<section> heap_sections_;
  std::span<const section> sections() const {
    return section_count_ <= inline_sections
               ? std::span<const section>{inline_sections_.data(), section_count_}
               : std::span<const section>{heap_sections_};
  }
};

}  // namespace tolmark
