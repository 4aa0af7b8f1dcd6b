#include "pe/pe_resources.hpp"

#include <array>

#include "base/byte_reader.hpp"

namespace tolmark {
namespace {

constexpr std::size_t resource_directory = 2;
constexpr std::uint16_t rt_version = 16;
constexpr std::uint16_t vs_version_info = 1;
constexpr std::uint32_t directory_header_size = 16;

}  // namespace

std::optional<resource_tree::entry> resource_tree::directory::find_id(std::uint16_t id,
                                                                      bool want_directory) const {
  const std::span<const entry> entries = this->entries();
  long low = named;
  long high = static_cast<long>(entries.size()) - 1;
  while (low <= high) {
    const long mid = (low + high) / 2;
    const std::uint16_t entry_id = entries[mid].id();
    if (entry_id == id) {
      if (entries[mid].is_directory() != want_directory) return std::nullopt;
      return entries[mid];
    }
    if (entry_id > id)
      high = mid - 1;
    else
      low = mid + 1;
  }
  return std::nullopt;
}

std::optional<resource_tree::entry> resource_tree::directory::first_of_kind(
    bool want_directory) const {
  for (const entry& e : entries())
    if (e.is_directory() == want_directory) return e;
  return std::nullopt;
}

std::optional<resource_tree> resource_tree::open(const pe_image& image, codes codes,
                                                 const refusals& why) {
  const auto resources = image.data_directory(resource_directory);
  if (!resources) return why.refuse(codes.absent, "no resource directory"), std::nullopt;
  if (resources->size < directory_header_size)
    return why.refuse_rva(codes.damaged, "resource directory smaller than its header",
                          resources->rva),
           std::nullopt;
  return resource_tree{image, resources->rva, codes};
}

std::optional<resource_tree::directory> resource_tree::root(const refusals& why) const {
  return read_directory(0, why);
}

std::optional<resource_tree::directory> resource_tree::open(const entry& e,
                                                            const refusals& why) const {
  return read_directory(e.target(), why);
}

// IMAGE_RESOURCE_DIRECTORY: 16 bytes, NumberOfNamedEntries (u16 at 12) and
// NumberOfIdEntries (u16 at 14), followed by that many 8-byte entries (Name
// or ID, OffsetToData), named ones first. Offsets count from the start of
// the resource directory; the whole table is read at once, and its size
// (at most 2 * 0xFFFF entries) is checked against the mapping first.
std::optional<resource_tree::directory> resource_tree::read_directory(std::uint32_t offset,
                                                                      const refusals& why) const {
  const std::uint64_t at = std::uint64_t{base_} + offset;
  if (at > UINT32_MAX - directory_header_size)
    return why.refuse_rva(codes_.damaged, "resource directory beyond 4 GiB", at), std::nullopt;
  const auto rva = static_cast<std::uint32_t>(at);
  directory view;
  view.offset = offset;
  // The header with room for the entries the directory keeps itself, in
  // one read where the mapping holds that much; else the header alone.
  std::array<std::byte, directory_header_size + 8 * directory::inline_entries> room;
  constexpr auto head_size = static_cast<std::uint32_t>(room.size());
  // Where the file holds those bytes in memory already, they are decoded
  // there; no read follows until the entries are.
  const std::byte* head = image_->view_rva(rva, head_size);
  const bool whole = head != nullptr || image_->read_rva_into(rva, head_size, room.data());
  if (!head) head = room.data();
  if (!whole && !image_->read_rva_into(rva, directory_header_size, room.data()))
    return why.refuse_rva(codes_.damaged, "resource directory not mapped", rva), std::nullopt;
  const byte_reader h{head, directory_header_size};
  view.named = *h.u16_at(12);
  const std::uint32_t count = view.named + *h.u16_at(14);
  entry* out = view.few.data();
  if (count > directory::inline_entries) {
    view.many.resize(count);
    out = view.many.data();
  }
  // The entries as read with the header, or else read straight into their
  // place and decoded there: an entry's two u32 lie where the table has them.
  static_assert(sizeof(entry) == 8);
  const std::byte* table = head + directory_header_size;
  if (!whole || count > directory::inline_entries) {
    auto* const place = reinterpret_cast<std::byte*>(out);
    if (!image_->read_rva_into(rva + directory_header_size, count * 8, place))
      return why.refuse_rva(codes_.damaged, "resource entries not mapped", rva + 16), std::nullopt;
    table = place;
  }
  for (std::uint32_t i = 0; i < count; ++i) {
    const byte_reader t{table + 8 * i, 8};
    out[i] = {*t.u32_at(0), *t.u32_at(4)};
  }
  view.count = count;
  return view;
}

// IMAGE_RESOURCE_DATA_ENTRY: OffsetToData (an RVA), Size, CodePage.
std::optional<pe_image::directory> resource_tree::data_of(const entry& leaf,
                                                          const refusals& why) const {
  const std::uint64_t at = std::uint64_t{base_} + leaf.target();
  if (at > UINT32_MAX - directory_header_size)
    return why.refuse_rva(codes_.damaged, "resource data entry beyond 4 GiB", at), std::nullopt;
  std::array<std::byte, 16> data_entry;
  const std::byte* bytes = image_->view_rva(static_cast<std::uint32_t>(at), 16);
  if (!bytes) {
    if (!image_->read_rva_into(static_cast<std::uint32_t>(at), 16, data_entry.data()))
      return why.refuse_rva(codes_.damaged, "resource data entry not mapped", at), std::nullopt;
    bytes = data_entry.data();
  }
  const byte_reader entry{bytes, data_entry.size()};
  return pe_image::directory{*entry.u32_at(0), *entry.u32_at(4)};
}

std::optional<pe_image::directory> find_version_resource(const pe_image& image,
                                                         const refusals& why) {
  const auto tree = resource_tree::open(
      image, {refusal_code::no_resource_directory, refusal_code::resource_not_mapped}, why);
  if (!tree) return std::nullopt;
  const std::uint32_t base = tree->base();

  // Type, name and language: three levels, each a subdirectory but the last,
  // which names the data entry.
  const auto types = tree->root(why);
  if (!types) return std::nullopt;
  const auto type = types->find_id(rt_version, true);
  if (!type)
    return why.refuse_rva(refusal_code::no_version_resource, "no RT_VERSION entry", base),
           std::nullopt;
  const auto names = tree->open(*type, why);
  if (!names) return std::nullopt;
  const auto name = names->find_id(vs_version_info, true);
  if (!name)
    return why.refuse_rva(refusal_code::no_version_resource, "no version resource with ID 1",
                          base + type->target()),
           std::nullopt;
  const auto languages = tree->open(*name, why);
  if (!languages || languages->entries().empty())
    return why.refuse_rva(refusal_code::no_version_resource, "no language of the version resource",
                          base + name->target()),
           std::nullopt;
  std::optional<resource_tree::entry> language;
  for (const std::uint16_t id : {0x0409, 0x0000, 0x0009})
    if (!language) language = languages->find_id(id, false);
  if (!language) language = languages->first_of_kind(false);
  if (!language)
    return why.refuse_rva(refusal_code::no_version_resource, "no data entry among the languages",
                          base + name->target()),
           std::nullopt;

  const auto found = tree->data_of(*language, why);
  if (!found) return std::nullopt;
  const std::uint64_t entry_at = std::uint64_t{base} + language->target();
  if (found->size == 0)
    return why.refuse_rva(refusal_code::version_resource_empty, "version resource of size 0",
                          entry_at + 4),
           std::nullopt;
  if (found->rva == 0)
    return why.refuse_rva(refusal_code::version_resource_empty, "version resource at address 0",
                          entry_at),
           std::nullopt;
  return found;
}

}  // namespace tolmark
