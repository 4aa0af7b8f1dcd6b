#include "pe/pe_resources.hpp"

#include <vector>

#include "pe/byte_reader.hpp"

namespace tolmark {
namespace {

constexpr std::size_t resource_directory = 2;
constexpr std::uint16_t rt_version = 16;
constexpr std::uint16_t vs_version_info = 1;
constexpr std::uint32_t directory_header_size = 16;
constexpr std::uint32_t offset_mask = 0x7FFFFFFF;  // the high bit marks a subdirectory

struct directory_entry {
  std::uint32_t name;  // an ID in the low 16 bits unless the high bit is set
  std::uint32_t offset;
};

// IMAGE_RESOURCE_DIRECTORY: 16 bytes, NumberOfNamedEntries (u16 at 12) and
// NumberOfIdEntries (u16 at 14), followed by that many 8-byte entries (Name
// or ID, OffsetToData), named ones first. Offsets count from the start of
// the resource directory; the whole table is read at once.
struct resource_directory_view {
  std::uint32_t named = 0;
  std::vector<directory_entry> entries;
};

std::optional<resource_directory_view> read_directory(const pe_image& image, std::uint32_t base,
                                                      std::uint32_t offset, const refusals& why) {
  const std::uint64_t at = std::uint64_t{base} + offset;
  if (at > UINT32_MAX - directory_header_size)
    return why.refuse_rva(refusal_code::resource_not_mapped, "resource directory beyond 4 GiB", at),
           std::nullopt;
  const auto rva = static_cast<std::uint32_t>(at);
  const auto header = image.read_rva(rva, directory_header_size);
  if (!header)
    return why.refuse_rva(refusal_code::resource_not_mapped, "resource directory not mapped", rva),
           std::nullopt;
  field_reader h{byte_reader{*header}};
  resource_directory_view view;
  view.named = h.u16(12);
  const std::uint32_t count = view.named + h.u16(14);
  if (!h.ok()) return std::nullopt;
  const auto table = image.read_rva(rva + directory_header_size, count * 8);
  if (!table)
    return why.refuse_rva(refusal_code::resource_not_mapped, "resource entries not mapped",
                          rva + 16),
           std::nullopt;
  field_reader t{byte_reader{*table}};
  view.entries.resize(count);
  for (std::uint32_t i = 0; i < count; ++i) view.entries[i] = {t.u32(8 * i), t.u32(8 * i + 4)};
  if (!t.ok()) return std::nullopt;
  return view;
}

bool is_directory(const directory_entry& e) { return (e.offset & ~offset_mask) != 0; }

// The ID entry whose ID is `id`, by the binary search the platform makes over
// the ID entries, which are meant to be sorted: an entry out of order may hide
// the one asked for. An entry of the wrong kind (a subdirectory where data is
// wanted, or the other way round) is not found.
std::optional<directory_entry> find_by_id(const resource_directory_view& dir, std::uint16_t id,
                                          bool want_directory) {
  long low = dir.named;
  long high = static_cast<long>(dir.entries.size()) - 1;
  while (low <= high) {
    const long mid = (low + high) / 2;
    const auto entry_id = static_cast<std::uint16_t>(dir.entries[mid].name);
    if (entry_id == id) {
      if (is_directory(dir.entries[mid]) != want_directory) return std::nullopt;
      return dir.entries[mid];
    }
    if (entry_id > id)
      high = mid - 1;
    else
      low = mid + 1;
  }
  return std::nullopt;
}

// The first entry of the kind wanted, named or not.
std::optional<directory_entry> first_of_kind(const resource_directory_view& dir,
                                             bool want_directory) {
  for (const directory_entry& e : dir.entries)
    if (is_directory(e) == want_directory) return e;
  return std::nullopt;
}

}  // namespace

std::optional<pe_image::directory> find_version_resource(const pe_image& image,
                                                         const refusals& why) {
  const auto resources = image.data_directory(resource_directory);
  if (!resources)
    return why.refuse(refusal_code::no_resource_directory, "no resource directory"), std::nullopt;
  if (resources->size < directory_header_size)
    return why.refuse_rva(refusal_code::resource_not_mapped,
                          "resource directory smaller than its header", resources->rva),
           std::nullopt;
  const std::uint32_t base = resources->rva;

  // Type, name and language: three levels, each a subdirectory but the last,
  // which names the data entry. The walk has a fixed depth, so a tree that
  // points back into itself cannot make it loop.
  const auto types = read_directory(image, base, 0, why);
  if (!types) return std::nullopt;
  const auto type = find_by_id(*types, rt_version, true);
  if (!type)
    return why.refuse_rva(refusal_code::no_version_resource, "no RT_VERSION entry", base),
           std::nullopt;
  const auto names = read_directory(image, base, type->offset & offset_mask, why);
  if (!names) return std::nullopt;
  const auto name = find_by_id(*names, vs_version_info, true);
  if (!name)
    return why.refuse_rva(refusal_code::no_version_resource, "no version resource with ID 1",
                          base + (type->offset & offset_mask)),
           std::nullopt;
  const auto languages = read_directory(image, base, name->offset & offset_mask, why);
  if (!languages || languages->entries.empty())
    return why.refuse_rva(refusal_code::no_version_resource, "no language of the version resource",
                          base + (name->offset & offset_mask)),
           std::nullopt;
  std::optional<directory_entry> language;
  for (const std::uint16_t id : {0x0409, 0x0000, 0x0009})
    if (!language) language = find_by_id(*languages, id, false);
  if (!language) language = first_of_kind(*languages, false);
  if (!language)
    return why.refuse_rva(refusal_code::no_version_resource, "no data entry among the languages",
                          base + (name->offset & offset_mask)),
           std::nullopt;

  // IMAGE_RESOURCE_DATA_ENTRY: OffsetToData (an RVA), Size, CodePage.
  const std::uint64_t entry_at = std::uint64_t{base} + (language->offset & offset_mask);
  if (entry_at > UINT32_MAX - directory_header_size)
    return why.refuse_rva(refusal_code::resource_not_mapped, "resource data entry beyond 4 GiB",
                          entry_at),
           std::nullopt;
  const auto data_entry = image.read_rva(static_cast<std::uint32_t>(entry_at), 16);
  if (!data_entry)
    return why.refuse_rva(refusal_code::resource_not_mapped, "resource data entry not mapped",
                          entry_at),
           std::nullopt;
  field_reader entry{byte_reader{*data_entry}};
  const pe_image::directory found{entry.u32(0), entry.u32(4)};
  if (!entry.ok()) return std::nullopt;
  if (found.size == 0)
    return why.refuse_rva(refusal_code::version_resource_empty, "version resource of size 0",
                          entry_at + 4),
           std::nullopt;
  if (found.rva == 0)
    return why.refuse_rva(refusal_code::version_resource_empty, "version resource at address 0",
                          entry_at),
           std::nullopt;
  return found;
}

}  // namespace tolmark
