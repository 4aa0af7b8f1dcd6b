#include "pe/pe_image.hpp"

#include <algorithm>
#include <array>

#include "pe/byte_reader.hpp"

namespace tolmark {
namespace {

// The loader refuses images with more sections than this.
constexpr std::uint16_t max_sections = 96;
constexpr std::size_t section_header_size = 40;
// No structure a reader asks for comes near this; a larger claim is damage.
constexpr std::uint32_t max_window = 64u << 20;

}  // namespace

// IMAGE_NT_HEADERS at e_lfanew: Signature "PE\0\0", IMAGE_FILE_HEADER (20
// bytes: NumberOfSections at 2, SizeOfOptionalHeader at 16), then the
// optional header: Magic 0x10B (PE32) or 0x20B (PE32+), SizeOfHeaders at 60,
// NumberOfRvaAndSizes at 92 (PE32) or 108 (PE32+), the directories after it.
// The section table follows the optional header.
std::optional<pe_image> pe_image::read(platform_file& file) {
  // The headers of nearly every image lie in its first page: one read serves
  // them, and only what lies beyond it is read on its own.
  std::vector<std::byte> head(4096);
  head.resize(file.read_at(0, head.data(), head.size()));
  const bool whole_file = head.size() < 4096;
  const auto window = [&](std::uint64_t offset, std::size_t length) {
    if (offset <= head.size() && (length <= head.size() - offset || whole_file)) {
      const std::size_t n = std::min<std::uint64_t>(length, head.size() - offset);
      return std::vector<std::byte>(head.begin() + offset, head.begin() + offset + n);
    }
    std::vector<std::byte> bytes(length);
    bytes.resize(length == 0 ? 0 : file.read_at(offset, bytes.data(), length));
    return bytes;
  };

  const byte_reader dos{head};
  const auto e_lfanew = dos.i32_at(60);
  if (dos.u16_at(0) != 0x5A4D || !e_lfanew || *e_lfanew < 0) return std::nullopt;

  // File header and the largest optional header (PE32+ with 16 directories).
  const std::vector<std::byte> nt_bytes = window(static_cast<std::uint64_t>(*e_lfanew), 24 + 240);
  const std::size_t got = nt_bytes.size();
  const byte_reader nt{nt_bytes};
  if (nt.u32_at(0) != 0x00004550) return std::nullopt;
  const auto number_of_sections = nt.u16_at(6);
  const auto size_of_optional_header = nt.u16_at(20);
  const auto magic = nt.u16_at(24);
  if (!number_of_sections || !size_of_optional_header || !magic) return std::nullopt;
  if (*number_of_sections > max_sections) return std::nullopt;

  if (*magic != 0x10B && *magic != 0x20B) return std::nullopt;
  const bool pe32_plus = *magic == 0x20B;
  pe_image image{file};
  const auto optional = nt.child(24, std::min<std::size_t>(*size_of_optional_header, got - 24));
  if (!optional) return std::nullopt;
  const std::size_t count_at = pe32_plus ? 108 : 92;
  const auto size_of_headers = optional->u32_at(60);
  const auto number_of_rva_and_sizes = optional->u32_at(count_at);
  if (!size_of_headers || !number_of_rva_and_sizes) return std::nullopt;
  image.size_of_headers_ = *size_of_headers;
  const std::size_t listed = std::min<std::uint32_t>(*number_of_rva_and_sizes, 16);
  for (std::size_t i = 0; i < listed; ++i) {
    const auto rva = optional->u32_at(count_at + 4 + 8 * i);
    const auto size = optional->u32_at(count_at + 8 + 8 * i);
    if (!rva || !size) break;  // the optional header ends before this one
    image.directories_.push_back({*rva, *size});
  }

  const std::uint64_t table_at =
      static_cast<std::uint64_t>(*e_lfanew) + 24 + *size_of_optional_header;
  const std::size_t table_size = std::size_t{*number_of_sections} * section_header_size;
  const std::vector<std::byte> table = window(table_at, table_size);
  if (table.size() != table_size) return std::nullopt;
  const byte_reader sections{table};
  for (std::size_t i = 0; i < *number_of_sections; ++i) {
    const std::size_t at = i * section_header_size;
    image.sections_.push_back({*sections.u32_at(at + 8), *sections.u32_at(at + 12),
                               *sections.u32_at(at + 16), *sections.u32_at(at + 20)});
  }
  return image;
}

std::optional<pe_image::directory> pe_image::data_directory(std::size_t index) const {
  if (index >= directories_.size()) return std::nullopt;
  const directory d = directories_[index];
  if (d.rva == 0 || d.size == 0) return std::nullopt;
  return d;
}

std::optional<pe_image::place> pe_image::locate(std::uint32_t rva, std::uint32_t length) const {
  // The headers are mapped as they stand in the file.
  if (rva < size_of_headers_ && length <= size_of_headers_ - rva) return place{rva, length};
  for (const section& s : sections_) {
    const std::uint32_t span = std::max(s.virtual_size, s.size_of_raw_data);
    if (rva < s.virtual_address || rva - s.virtual_address >= span) continue;
    const std::uint32_t into = rva - s.virtual_address;
    if (length > span - into) return std::nullopt;  // runs past the section
    const std::uint64_t raw_left = into < s.size_of_raw_data ? s.size_of_raw_data - into : 0;
    return place{std::uint64_t{s.pointer_to_raw_data} + into,
                 std::min<std::uint64_t>(length, raw_left)};
  }
  return std::nullopt;
}

bool pe_image::contains(std::uint32_t rva, std::uint32_t length) const {
  const auto where = locate(rva, length);
  if (!where) return false;
  std::byte last{};
  return where->raw == 0 || file_->read_at(where->file_offset + where->raw - 1, &last, 1) == 1;
}

std::optional<std::vector<std::byte>> pe_image::read_rva(std::uint32_t rva,
                                                         std::uint32_t length) const {
  if (length > max_window) return std::nullopt;
  const auto where = locate(rva, length);
  if (!where) return std::nullopt;
  std::vector<std::byte> bytes(length);  // zero past the raw data
  const auto raw = static_cast<std::size_t>(where->raw);
  if (raw > 0 && file_->read_at(where->file_offset, bytes.data(), raw) != raw) return std::nullopt;
  return bytes;
}

}  // namespace tolmark
