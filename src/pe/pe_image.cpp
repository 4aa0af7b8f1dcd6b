#include "pe/pe_image.hpp"

#include <algorithm>
#include <array>
#include <type_traits>

#include "base/byte_reader.hpp"

namespace tolmark {
namespace {

constexpr std::size_t section_header_size = 40;
// No structure a reader asks for comes near this; a larger claim is damage.
constexpr std::uint32_t max_window = 64u << 20;
constexpr std::uint64_t page = 4096;
// The loader reads a section's raw data in whole sectors, whatever
// FileAlignment says.
constexpr std::uint64_t sector = 512;

std::uint64_t align_up(std::uint64_t value, std::uint64_t alignment) {
  if (alignment < 2) return value;
  return (value + alignment - 1) / alignment * alignment;
}

// The loader rounds in 32 bits: a size within a page (or a sector) of 4 GiB
// rounds up to nothing.
std::uint64_t mapped_size(const pe_image::section& s) {
  return align_up(s.virtual_size ? s.virtual_size : s.size_of_raw_data, page) & 0xFFFFFFFFu;
}
std::uint64_t raw_sectors(const pe_image::section& s) {
  const std::uint64_t raw = align_up(s.size_of_raw_data, sector) & 0xFFFFFFFFu;
  return s.virtual_size ? std::min(raw, mapped_size(s)) : raw;
}
// The loader reads a section's raw data from the sector that holds its
// PointerToRawData.
std::uint64_t raw_start(const pe_image::section& s) {
  return s.pointer_to_raw_data & ~std::uint64_t{sector - 1};
}

std::uint32_t le32(const std::byte* p) {
  return std::to_integer<std::uint32_t>(p[0]) | std::to_integer<std::uint32_t>(p[1]) << 8 |
         std::to_integer<std::uint32_t>(p[2]) << 16 | std::to_integer<std::uint32_t>(p[3]) << 24;
}

}  // namespace

image_headers image_headers::read(platform_file& file) {
  image_headers h;
  read_into(h, file);
  return h;
}

void image_headers::read_into(image_headers& h, platform_file& file, bool in_place) {
  h.nt_read = false;
  h.nt_at = 0;
  h.nt_got = 0;
  h.dos_place = in_place ? file.lasting_view(0, dos_size) : nullptr;
  h.dos_got = h.dos_place ? dos_size : file.read_at(0, h.dos_bytes.data(), h.dos_bytes.size());
  h.nt_place = nullptr;
  const byte_reader dos = h.dos();
  const auto e_lfanew = dos.i32_at(60);
  if (dos.u16_at(0) != 0x5A4D || !e_lfanew || *e_lfanew < 0) return;
  h.nt_read = true;
  h.nt_at = static_cast<std::uint64_t>(*e_lfanew);
  h.nt_place = in_place ? file.lasting_view(h.nt_at, nt_size) : nullptr;
  h.nt_got = h.nt_place ? nt_size : file.read_at(h.nt_at, h.nt_bytes.data(), h.nt_bytes.size());
}

std::optional<pe_image> pe_image::read(platform_file& file, const refusals& why) {
  return read(file, image_headers::read(file), why);
}

// IMAGE_NT_HEADERS at e_lfanew: Signature "PE\0\0", IMAGE_FILE_HEADER (20
// bytes: NumberOfSections at 2, SizeOfOptionalHeader at 16), then the
// optional header: Magic 0x10B (PE32) or 0x20B (PE32+), SizeOfHeaders at
// 60, NumberOfRvaAndSizes at 92 (PE32) or 108 (PE32+), the directories after
// it. The platform reads the
// directories at those places whatever SizeOfOptionalHeader says; the
// section table follows the optional header as SizeOfOptionalHeader sizes it.
std::optional<pe_image> pe_image::read(platform_file& file, const image_headers& headers,
                                       const refusals& why) {
  std::optional<pe_image> image;
  read_into(image, file, headers, why);
  return image;
}

bool pe_image::read_into(std::optional<pe_image>& out, platform_file& file,
                         const image_headers& headers, const refusals& why) {
  out.reset();
  const byte_reader dos = headers.dos();
  if (dos.u16_at(0) != 0x5A4D)
    return why.refuse_at(refusal_code::no_mz_signature, "no MZ signature", 0), false;
  if (!headers.nt_read)
    return why.refuse_at(refusal_code::e_lfanew_negative, "e_lfanew outside the file", 60), false;
  const std::uint64_t nt_at = headers.nt_at;
  const byte_reader nt = headers.nt();
  if (nt.u32_at(0) != 0x00004550)
    return why.refuse_at(refusal_code::no_image_signature, "no PE signature", nt_at), false;
  field_reader fields{nt};
  const std::uint16_t number_of_sections = fields.u16(6);
  const std::uint16_t size_of_optional_header = fields.u16(20);
  const std::uint16_t magic = fields.u16(24);
  if (!fields.ok())
    return why.refuse_at(refusal_code::nt_headers_short, "file header cut short", nt_at), false;
  if (magic != 0x10B && magic != 0x20B)
    return why.refuse_at(refusal_code::optional_header_magic,
                         "optional header magic not 0x10b or 0x20b", nt_at + 24),
           false;
  const std::size_t count_at = 24 + (magic == 0x20B ? 108 : 92);
  pe_image& image = out.emplace(key{}, file);
  image.file_size_ = file.size();
  image.pe32_plus_ = magic == 0x20B;
  image.section_alignment_ = fields.u32(24 + 32);
  image.file_alignment_ = fields.u32(24 + 36);
  image.size_of_image_ = fields.u32(24 + 56);
  image.size_of_headers_ = fields.u32(24 + 60);
  const std::uint32_t number_of_rva_and_sizes = fields.u32(count_at);
  if (!fields.ok()) {
    out.reset();
    return why.refuse_at(refusal_code::optional_header_short, "optional header cut short",
                         nt_at + 24);
  }
  // The directories listed, as far as the file holds them whole.
  const std::size_t after_count = nt.size() - (count_at + 4);  // the count was read
  const std::size_t listed =
      std::min<std::size_t>(std::min<std::uint32_t>(number_of_rva_and_sizes, 16), after_count / 8);
  const std::byte* const entries = nt.data() + count_at + 4;
  for (std::size_t i = 0; i < listed; ++i)
    image.directories_[i] = {le32(entries + 8 * i), le32(entries + 8 * i + 4)};
  image.directory_count_ = listed;

  const std::uint64_t table_at = nt_at + 24 + size_of_optional_header;
  const std::size_t table_size = std::size_t{number_of_sections} * section_header_size;
  // A table that the object keeps is read into the stack, a longer one
  // into the heap; either in one read.
  std::array<std::byte, inline_sections * section_header_size> small_table;
  std::vector<std::byte> large_table;
  // Decoded where the file holds it, as it nearly always does: in the
  // page of the headers.
  const std::byte* table = table_size ? file.view_at(table_at, table_size) : nullptr;
  std::size_t got = table_size;
  if (!table) {
    std::byte* room = small_table.data();
    if (table_size > small_table.size()) {
      large_table.resize(table_size);
      room = large_table.data();
    }
    got = table_size ? file.read_at(table_at, room, table_size) : 0;
    table = room;
  }
  image.section_table_complete_ = got == table_size;
  if (!image.section_table_complete_)
    why.refuse_at(refusal_code::section_table_short, "section table cut short by the file",
                  table_at);
  const std::size_t count = got / section_header_size;
  section* kept = image.inline_sections_.data();
  if (count > inline_sections) {
    image.heap_sections_.resize(count);
    kept = image.heap_sections_.data();
  }
  // VirtualSize, VirtualAddress, SizeOfRawData and PointerToRawData: four
  // u32 from byte 8 of each 40-byte header, all inside what was read.
  for (std::size_t i = 0; i < count; ++i) {
    const std::byte* const h = table + i * section_header_size;
    kept[i] = {le32(h + 8), le32(h + 12), le32(h + 16), le32(h + 20)};
  }
  image.section_count_ = count;
  return true;
}

bool pe_image::mappable(const refusals& why) const {
  // About the most a 32-bit host can reserve for one mapping: under Wine a
  // mapping that ends at 544 MiB is made and one that ends at 576 MiB is not.
  constexpr std::uint64_t max_mapping = 560ull << 20;
  if (!section_table_complete_)
    return why.refuse(refusal_code::section_table_short, "section table cut short");
  // Sections are laid out by SectionAlignment, whole pages; one under a page
  // lays the file out as it stands, and must then be FileAlignment too. (0
  // passes as whole pages.)
  const std::uint32_t alignment = section_alignment_;
  if (alignment >= page && alignment % page != 0)
    return why.refuse(refusal_code::section_alignment_invalid, "SectionAlignment not whole pages");
  if (alignment != 0 && alignment < page && file_alignment_ != alignment)
    return why.refuse(refusal_code::section_alignment_invalid,
                      "SectionAlignment under a page and not FileAlignment");
  if (size_of_image_ == 0)
    return why.refuse(refusal_code::section_past_size_of_image, "SizeOfImage zero");
  const std::uint64_t image_end = align_up(size_of_image_, page);
  if (image_end > max_mapping)
    return why.refuse(refusal_code::section_mapped_too_far, "image mapped beyond 560 MiB");
  const std::uint64_t address_alignment = alignment != 0 && alignment < page ? alignment : page;
  // A PE32 image's last sector may stand short in the file; a PE32+ image's
  // raw data must all be there.
  const std::uint64_t file_end = pe32_plus_ ? file_size_ : align_up(file_size_, sector);
  // The sections in turn, by a loop made for the kind of alignment (nearly
  // always a page: a mask then tests each address, not a division) and of
  // layout, so that neither is tested again for each section.
  const auto each_section = [&](auto power_of_two, auto plus) {
    std::uint64_t previous_end = 0;
    for (const section& s : sections()) {
      if (power_of_two ? (s.virtual_address & (address_alignment - 1)) != 0
                       : s.virtual_address % address_alignment != 0)
        return why.refuse_rva(refusal_code::section_address_unaligned,
                              "section address not aligned", s.virtual_address);
      const std::uint64_t end = std::uint64_t{s.virtual_address} + mapped_size(s);
      if (end > image_end)
        return why.refuse_rva(refusal_code::section_past_size_of_image,
                              "section ends past SizeOfImage", s.virtual_address);
      // Only the raw data that the section maps is read, in whole sectors;
      // it must stand in the file as counted from PointerToRawData itself.
      std::uint64_t raw = raw_sectors(s);
      if (plus) raw = std::min<std::uint64_t>(raw, s.size_of_raw_data);
      if (raw != 0 && s.pointer_to_raw_data + raw > file_end)
        return why.refuse_at(refusal_code::section_raw_data_past_end,
                             "section raw data past the end of the file", s.pointer_to_raw_data);
      if (s.virtual_address < previous_end)
        return why.refuse_rva(refusal_code::section_overlap, "section overlaps the one before it",
                              s.virtual_address);
      previous_end = end;
    }
    return true;
  };
  using yes = std::true_type;
  using no = std::false_type;
  const bool power_of_two = (address_alignment & (address_alignment - 1)) == 0;
  const bool laid_out = power_of_two
                            ? (pe32_plus_ ? each_section(yes{}, yes{}) : each_section(yes{}, no{}))
                            : (pe32_plus_ ? each_section(no{}, yes{}) : each_section(no{}, no{}));
  if (!laid_out) return false;
  disjoint_ = true;
  return true;
}

std::optional<pe_image::directory> pe_image::data_directory(std::size_t index) const {
  if (index >= directory_count_) return std::nullopt;
  const directory d = directories_[index];
  if (d.rva == 0 || d.size == 0) return std::nullopt;
  return d;
}

std::optional<pe_image::place> pe_image::place_in(const section& s, std::uint32_t rva) const {
  if (rva < s.virtual_address) return std::nullopt;
  const std::uint64_t into = rva - s.virtual_address;
  const std::uint64_t mapped = mapped_size(s);
  if (into >= mapped) return std::nullopt;
  const std::uint64_t raw = raw_sectors(s);
  return place{raw_start(s) + into, into < raw ? raw - into : 0, mapped - into};
}

std::optional<pe_image::place> pe_image::locate(std::uint32_t rva) const {
  // Sections are mapped over the headers: a section that holds the address
  // wins, and the first one in the table where several claim it.
  const std::span<const section> all = sections();
  if (disjoint_ && last_found_ < all.size())
    if (auto found = place_in(all[last_found_], rva)) return found;
  for (std::size_t i = 0; i < all.size(); ++i)
    if (auto found = place_in(all[i], rva)) {
      last_found_ = i;
      return found;
    }
  if (rva < size_of_headers_)
    return place{rva, std::uint64_t{size_of_headers_} - rva, std::uint64_t{size_of_headers_} - rva};
  return std::nullopt;
}

std::uint32_t pe_image::mapped_from(std::uint32_t rva) const {
  const auto where = locate(rva);
  return where ? static_cast<std::uint32_t>(std::min<std::uint64_t>(where->mapped, UINT32_MAX)) : 0;
}

std::optional<std::vector<std::byte>> pe_image::read_rva(std::uint32_t rva,
                                                         std::uint32_t length) const {
  if (length > max_window) return std::nullopt;
  std::vector<std::byte> bytes(length);
  if (!read_rva_into(rva, length, bytes.data())) return std::nullopt;
  return bytes;
}

bool pe_image::read_rva_into(std::uint32_t rva, std::uint32_t length, std::byte* out) const {
  if (length > max_window) return false;
  const auto where = locate(rva);
  if (!where || length > where->mapped) return false;
  // Zero past the raw data and past the file's end.
  const auto raw = static_cast<std::size_t>(std::min<std::uint64_t>(length, where->raw));
  const std::size_t got = raw > 0 ? file_->read_at(where->file_offset, out, raw) : 0;
  std::fill(out + got, out + length, std::byte{0});
  return true;
}

const std::byte* pe_image::view_rva(std::uint32_t rva, std::uint32_t length) const {
  const auto where = locate(rva);
  if (!where || length > where->mapped || length > where->raw) return nullptr;
  return file_->view_at(where->file_offset, length);
}

std::optional<std::uint32_t> pe_image::file_offset_of(std::uint32_t rva) const {
  for (const section& s : sections()) {
    const std::uint32_t end = s.virtual_address + s.size_of_raw_data;  // wraps as the platform's
    if (s.virtual_address <= rva && rva < end)
      return rva - s.virtual_address + s.pointer_to_raw_data;
  }
  return std::nullopt;
}

std::optional<std::vector<std::byte>> pe_image::read_flat(std::uint32_t rva,
                                                          std::uint32_t length) const {
  if (length > max_window) return std::nullopt;
  const auto offset = file_offset_of(rva);
  if (!offset) return std::nullopt;
  std::vector<std::byte> bytes(length);
  if (length > 0 && file_->read_at(*offset, bytes.data(), length) != length) return std::nullopt;
  return bytes;
}

}  // namespace tolmark
