#include "pe/pe_resources.hpp"

#include "pe/byte_reader.hpp"

namespace tolmark {
namespace {

constexpr std::size_t resource_directory = 2;
constexpr std::uint32_t rt_version = 16;
constexpr std::uint32_t vs_version_info = 1;
constexpr std::uint16_t en_us = 0x0409;
constexpr std::uint32_t subdirectory_bit = 0x80000000;
// More entries than any real directory holds; a larger count is damage.
constexpr std::uint32_t max_entries = 4096;

struct directory_entry {
  std::uint32_t name;  // an ID unless the high bit is set
  std::uint32_t offset;
};

// IMAGE_RESOURCE_DIRECTORY: 16 bytes, NumberOfNamedEntries (u16 at 12) and
// NumberOfIdEntries (u16 at 14), followed by that many 8-byte entries (Name
// or ID, OffsetToData), named ones first. Offsets count from the start of
// the resource section.
std::optional<std::vector<directory_entry>> read_directory(const pe_image& image,
                                                           std::uint32_t base,
                                                           std::uint32_t offset) {
  if (offset > UINT32_MAX - base - 16) return std::nullopt;
  const auto header = image.read_rva(base + offset, 16);
  if (!header) return std::nullopt;
  const byte_reader h{*header};
  const std::uint32_t count = std::uint32_t{*h.u16_at(12)} + *h.u16_at(14);
  if (count == 0 || count > max_entries) return std::nullopt;
  const auto table = image.read_rva(base + offset + 16, count * 8);
  if (!table) return std::nullopt;
  const byte_reader t{*table};
  std::vector<directory_entry> entries(count);
  for (std::uint32_t i = 0; i < count; ++i) entries[i] = {*t.u32_at(8 * i), *t.u32_at(8 * i + 4)};
  return entries;
}

// The subdirectory of the entry with ID `id`, or of the first entry when `id`
// is not given or not found and `fallback` allows it.
std::optional<directory_entry> pick(const std::vector<directory_entry>& entries,
                                    std::optional<std::uint32_t> id, bool fallback) {
  for (const directory_entry& e : entries)
    if (id && e.name == *id) return e;
  if (fallback) return entries.front();
  return std::nullopt;
}

}  // namespace

std::optional<pe_image::directory> find_version_resource(const pe_image& image) {
  const auto resources = image.data_directory(resource_directory);
  if (!resources) return std::nullopt;
  const std::uint32_t base = resources->rva;

  // Type, name and language: three levels, each a subdirectory but the last,
  // which names the data entry. The walk has a fixed depth, so a tree that
  // points back into itself cannot make it loop.
  const auto types = read_directory(image, base, 0);
  if (!types) return std::nullopt;
  const auto type = pick(*types, rt_version, false);
  if (!type || !(type->offset & subdirectory_bit)) return std::nullopt;
  const auto names = read_directory(image, base, type->offset & ~subdirectory_bit);
  if (!names) return std::nullopt;
  const auto name = pick(*names, vs_version_info, true);
  if (!(name->offset & subdirectory_bit)) return std::nullopt;
  const auto languages = read_directory(image, base, name->offset & ~subdirectory_bit);
  if (!languages) return std::nullopt;
  const auto language = pick(*languages, en_us, true);
  if (language->offset & subdirectory_bit) return std::nullopt;

  // IMAGE_RESOURCE_DATA_ENTRY: OffsetToData (an RVA), Size, CodePage.
  if (language->offset > UINT32_MAX - base - 16) return std::nullopt;
  const auto data_entry = image.read_rva(base + language->offset, 16);
  if (!data_entry) return std::nullopt;
  const byte_reader entry{*data_entry};
  const pe_image::directory found{*entry.u32_at(0), *entry.u32_at(4)};
  if (found.size == 0) return std::nullopt;
  return found;
}

}  // namespace tolmark
