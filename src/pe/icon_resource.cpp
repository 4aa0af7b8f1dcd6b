#include "pe/icon_resource.hpp"

#include <algorithm>
#include <cstring>

#include "pe/byte_reader.hpp"

namespace tolmark {
namespace {

constexpr std::size_t resource_directory = 2;
constexpr std::uint16_t rt_icon = 3;
constexpr std::uint16_t rt_group_icon = 14;
constexpr std::uint32_t offset_mask = 0x7FFFFFFF;
constexpr std::uint32_t subdirectory_bit = 0x80000000;
// A directory lists at most this many entries here: the counts are 16-bit,
// so this is the most the file can state.
constexpr std::uint32_t entries_limit = 2 * 0xFFFF;

struct entry {
  std::uint32_t name;
  std::uint32_t offset;
  bool directory() const { return (offset & subdirectory_bit) != 0; }
};

struct directory {
  std::uint32_t named = 0;
  std::vector<entry> entries;
};

// IMAGE_RESOURCE_DIRECTORY at `offset` from the resource directory's start:
// the counts at 12 and 14, then the 8-byte entries, named ones first.
std::optional<directory> read_directory(const pe_image& image, std::uint32_t base,
                                        std::uint32_t offset, const refusals& why) {
  const std::uint64_t at = std::uint64_t{base} + offset;
  if (at > UINT32_MAX - 16)
    return why.refuse_rva(refusal_code::icon_data_invalid, "icon: directory beyond 4 GiB", at),
           std::nullopt;
  const auto rva = static_cast<std::uint32_t>(at);
  const auto header = image.read_rva(rva, 16);
  if (!header)
    return why.refuse_rva(refusal_code::icon_data_invalid, "icon: directory not mapped", rva),
           std::nullopt;
  field_reader h{byte_reader{*header}};
  directory dir;
  dir.named = h.u16(12);
  const std::uint32_t count = dir.named + h.u16(14);
  if (!h.ok() || count > entries_limit) return std::nullopt;
  const auto table = image.read_rva(rva + 16, count * 8);
  if (!table)
    return why.refuse_rva(refusal_code::icon_data_invalid, "icon: directory entries not mapped",
                          rva + 16),
           std::nullopt;
  field_reader t{byte_reader{*table}};
  dir.entries.resize(count);
  for (std::uint32_t i = 0; i < count; ++i) dir.entries[i] = {t.u32(8 * i), t.u32(8 * i + 4)};
  if (!t.ok()) return std::nullopt;
  return dir;
}

// The ID entry `id` by binary search over the ID entries, as the platform's
// lookup finds it.
std::optional<entry> find_id(const directory& dir, std::uint16_t id, bool want_directory) {
  long low = dir.named;
  long high = static_cast<long>(dir.entries.size()) - 1;
  while (low <= high) {
    const long mid = (low + high) / 2;
    const auto found = static_cast<std::uint16_t>(dir.entries[mid].name);
    if (found == id) {
      if (dir.entries[mid].directory() != want_directory) return std::nullopt;
      return dir.entries[mid];
    }
    if (found > id)
      high = mid - 1;
    else
      low = mid + 1;
  }
  return std::nullopt;
}

std::optional<entry> first_of_kind(const directory& dir, bool want_directory) {
  for (const entry& e : dir.entries)
    if (e.directory() == want_directory) return e;
  return std::nullopt;
}

// IMAGE_RESOURCE_DATA_ENTRY: the data's RVA and size; the bytes as mapped.
std::optional<std::vector<std::byte>> read_data(const pe_image& image, std::uint32_t base,
                                                const entry& leaf, std::uint32_t limit,
                                                const refusals& why) {
  const std::uint64_t at = std::uint64_t{base} + (leaf.offset & offset_mask);
  if (at > UINT32_MAX - 16)
    return why.refuse_rva(refusal_code::icon_data_invalid, "icon: data entry beyond 4 GiB", at),
           std::nullopt;
  const auto data_entry = image.read_rva(static_cast<std::uint32_t>(at), 16);
  if (!data_entry)
    return why.refuse_rva(refusal_code::icon_data_invalid, "icon: data entry not mapped", at),
           std::nullopt;
  field_reader e{byte_reader{*data_entry}};
  const std::uint32_t rva = e.u32(0), size = e.u32(4);
  if (!e.ok()) return std::nullopt;
  if (size == 0 || rva == 0)
    return why.refuse_rva(refusal_code::icon_data_invalid, "icon: empty data", at), std::nullopt;
  if (size > limit)
    return why.refuse_rva(refusal_code::icon_data_invalid, "icon: data larger than the limit", at),
           std::nullopt;
  auto data = image.read_rva(rva, size);
  if (!data)
    return why.refuse_rva(refusal_code::icon_data_invalid, "icon: data not mapped", rva),
           std::nullopt;
  return data;
}

struct group_place {
  std::uint32_t base;
  std::uint16_t language;
};

std::optional<std::vector<std::byte>> first_group(const pe_image& image, group_place& place,
                                                  const refusals& why) {
  const auto resources = image.data_directory(resource_directory);
  if (!resources || resources->size < 16)
    return why.refuse(refusal_code::no_icon_group, "icon: no resource directory"), std::nullopt;
  place.base = resources->rva;
  const auto types = read_directory(image, place.base, 0, why);
  if (!types) return std::nullopt;
  const auto type = find_id(*types, rt_group_icon, true);
  if (!type)
    return why.refuse_rva(refusal_code::no_icon_group, "icon: no RT_GROUP_ICON", place.base),
           std::nullopt;
  const auto names = read_directory(image, place.base, type->offset & offset_mask, why);
  if (!names) return std::nullopt;
  const auto name = first_of_kind(*names, true);
  if (!name)
    return why.refuse_rva(refusal_code::no_icon_group, "icon: no icon group", place.base),
           std::nullopt;
  const auto languages = read_directory(image, place.base, name->offset & offset_mask, why);
  if (!languages) return std::nullopt;
  const auto language = first_of_kind(*languages, false);
  if (!language)
    return why.refuse_rva(refusal_code::no_icon_group, "icon: no language of the group",
                          place.base),
           std::nullopt;
  place.language = static_cast<std::uint16_t>(language->name);
  // A group of 0xFFFF entries is 6 + 14 * 0xFFFF bytes.
  return read_data(image, place.base, *language, 6 + 14 * 0xFFFF, why);
}

std::vector<icon_entry> parse_group(std::span<const std::byte> data, const refusals& why) {
  const byte_reader r{data};
  field_reader h{r};
  const std::uint16_t reserved = h.u16(0), type = h.u16(2), count = h.u16(4);
  if (!h.ok() || reserved != 0 || type != 1) {
    why.refuse(refusal_code::no_icon_group, "icon: not an icon group");
    return {};
  }
  std::vector<icon_entry> entries;
  for (std::uint32_t i = 0; i < count; ++i) {
    const std::size_t at = 6 + 14 * std::size_t{i};
    const auto bytes = r.child(at, 14);
    if (!bytes) break;  // a group cut short keeps the entries it has
    const auto b = bytes->bytes();
    field_reader f{*bytes};
    const std::uint32_t width = std::to_integer<std::uint8_t>(b[0]);
    const std::uint32_t height = std::to_integer<std::uint8_t>(b[1]);
    entries.push_back(
        {width == 0 ? 256 : width, height == 0 ? 256 : height, f.u16(6), f.u32(8), f.u16(12)});
  }
  return entries;
}

std::uint32_t side_of(const icon_entry& e) { return std::max(e.width, e.height); }

}  // namespace

std::vector<icon_entry> read_icon_group(const pe_image& image, const refusals& why) {
  group_place place{};
  const auto data = first_group(image, place, why);
  if (!data) return {};
  return parse_group(*data, why);
}

std::optional<std::size_t> best_icon_entry(std::span<const icon_entry> entries,
                                           std::uint32_t size) {
  std::optional<std::size_t> best;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    if (!best) {
      best = i;
      continue;
    }
    const icon_entry& e = entries[i];
    const icon_entry& b = entries[*best];
    const std::uint32_t es = side_of(e), bs = side_of(b);
    const bool e_fits = es >= size, b_fits = bs >= size;
    bool better;
    if (es == bs)
      better = e.bit_count > b.bit_count;
    else if (e_fits != b_fits)
      better = e_fits;
    else
      better = e_fits ? es < bs : es > bs;
    if (better) best = i;
  }
  return best;
}

std::optional<std::vector<std::byte>> read_icon_image(const pe_image& image, std::uint16_t id,
                                                      const refusals& why) {
  group_place place{};
  const auto resources = image.data_directory(resource_directory);
  if (!resources || resources->size < 16) return std::nullopt;
  place.base = resources->rva;
  // The group's language, for the image of the same language.
  {
    group_place group{};
    if (first_group(image, group, {})) place.language = group.language;
  }
  const auto types = read_directory(image, place.base, 0, why);
  if (!types) return std::nullopt;
  const auto type = find_id(*types, rt_icon, true);
  if (!type)
    return why.refuse_rva(refusal_code::no_icon_group, "icon: no RT_ICON", place.base),
           std::nullopt;
  const auto names = read_directory(image, place.base, type->offset & offset_mask, why);
  if (!names) return std::nullopt;
  const auto name = find_id(*names, id, true);
  if (!name)
    return why.refuse_rva(refusal_code::no_icon_group, "icon: no image of the group's ID",
                          place.base),
           std::nullopt;
  const auto languages = read_directory(image, place.base, name->offset & offset_mask, why);
  if (!languages) return std::nullopt;
  auto language = find_id(*languages, place.language, false);
  if (!language) language = first_of_kind(*languages, false);
  if (!language)
    return why.refuse_rva(refusal_code::no_icon_group, "icon: no language of the image",
                          place.base),
           std::nullopt;
  return read_data(image, place.base, *language, icon_bytes_limit, why);
}

bool is_png(std::span<const std::byte> data) {
  static constexpr unsigned char signature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  return data.size() >= 8 && std::memcmp(data.data(), signature, 8) == 0;
}

std::optional<rgba_image> decode_dib(std::span<const std::byte> data, const refusals& why) {
  const byte_reader r{data};
  field_reader h{r};
  const std::uint32_t header_size = h.u32(0);
  const auto width = static_cast<std::int32_t>(h.u32(4));
  const auto doubled = static_cast<std::int32_t>(h.u32(8));
  const std::uint16_t bits = h.u16(14);
  const std::uint32_t compression = h.u32(16);
  const std::uint32_t colours_used = h.u32(32);
  if (!h.ok() || header_size < 40 || header_size > data.size())
    return why.refuse(refusal_code::icon_image_invalid, "icon: no BITMAPINFOHEADER"), std::nullopt;
  if (width <= 0 || doubled <= 1 || static_cast<std::uint32_t>(width) > icon_side_limit ||
      static_cast<std::uint32_t>(doubled / 2) > icon_side_limit)
    return why.refuse(refusal_code::icon_image_invalid, "icon: image size out of range"),
           std::nullopt;
  const auto w = static_cast<std::uint32_t>(width);
  const auto ht = static_cast<std::uint32_t>(doubled / 2);

  std::size_t at = header_size;
  std::uint32_t masks[3] = {0, 0, 0};
  if (compression == 3) {  // BI_BITFIELDS: three masks after a 40-byte header
    if (bits != 16 && bits != 32)
      return why.refuse(refusal_code::icon_image_invalid, "icon: bit fields at this depth"),
             std::nullopt;
    for (int i = 0; i < 3; ++i) {
      const auto m = r.u32_at(header_size == 40 ? at + 4 * i : 40 + 4 * i);
      if (!m) return std::nullopt;
      masks[i] = *m;
    }
    if (header_size == 40) at += 12;
    const bool standard =
        (bits == 32 && masks[0] == 0xFF0000 && masks[1] == 0xFF00 && masks[2] == 0xFF) ||
        (bits == 16 && masks[0] == 0x7C00 && masks[1] == 0x3E0 && masks[2] == 0x1F);
    if (!standard)
      return why.refuse(refusal_code::icon_image_invalid,
                        "icon: bit fields other than the standard"),
             std::nullopt;
  } else if (compression != 0) {
    return why.refuse(refusal_code::icon_image_invalid, "icon: compressed DIB"), std::nullopt;
  }

  std::uint32_t palette_size = 0;
  switch (bits) {
    case 1:
    case 4:
    case 8:
      palette_size = colours_used != 0 ? colours_used : 1u << bits;
      if (palette_size > (1u << bits)) palette_size = 1u << bits;
      break;
    case 16:
    case 24:
    case 32: break;
    default:
      return why.refuse(refusal_code::icon_image_invalid, "icon: bits per pixel"), std::nullopt;
  }
  const auto palette = r.child(at, 4 * std::size_t{palette_size});
  if (!palette)
    return why.refuse(refusal_code::icon_image_invalid, "icon: palette cut short"), std::nullopt;
  at += 4 * std::size_t{palette_size};

  const std::size_t stride = (std::size_t{w} * bits + 31) / 32 * 4;
  const std::size_t mask_stride = (std::size_t{w} + 31) / 32 * 4;
  const auto colour = r.child(at, stride * ht);
  if (!colour)
    return why.refuse(refusal_code::icon_image_invalid, "icon: colour bits cut short"),
           std::nullopt;
  at += stride * ht;
  // The mask as far as it stands in the data; the rest counts as opaque.
  const std::size_t mask_have = std::min(data.size() - at, mask_stride * ht);
  const auto mask = r.child(at, mask_have);

  const auto byte_at = [](const byte_reader& b, std::size_t i) {
    return std::to_integer<std::uint8_t>(b.bytes()[i]);
  };
  rgba_image out;
  out.width = w;
  out.height = ht;
  out.pixels.assign(std::size_t{w} * ht * 4, 0);
  bool any_alpha = false;
  for (std::uint32_t y = 0; y < ht; ++y) {
    const std::size_t row = std::size_t{ht - 1 - y} * stride;  // bottom up
    std::uint8_t* px = &out.pixels[std::size_t{y} * w * 4];
    for (std::uint32_t x = 0; x < w; ++x, px += 4) {
      std::uint8_t red = 0, green = 0, blue = 0, alpha = 255;
      if (bits <= 8) {
        const std::size_t bit = std::size_t{x} * bits;
        const std::uint8_t byte = byte_at(*colour, row + bit / 8);
        const unsigned index = (byte >> (8 - bits - bit % 8)) & ((1u << bits) - 1);
        if (index < palette_size) {
          blue = byte_at(*palette, 4 * index);
          green = byte_at(*palette, 4 * index + 1);
          red = byte_at(*palette, 4 * index + 2);
        }
      } else if (bits == 16) {
        const unsigned v = byte_at(*colour, row + 2 * x) | byte_at(*colour, row + 2 * x + 1) << 8;
        red = static_cast<std::uint8_t>(((v >> 10) & 31) * 255 / 31);
        green = static_cast<std::uint8_t>(((v >> 5) & 31) * 255 / 31);
        blue = static_cast<std::uint8_t>((v & 31) * 255 / 31);
      } else {
        const std::size_t p = row + std::size_t{x} * (bits / 8);
        blue = byte_at(*colour, p);
        green = byte_at(*colour, p + 1);
        red = byte_at(*colour, p + 2);
        if (bits == 32) {
          alpha = byte_at(*colour, p + 3);
          any_alpha = any_alpha || alpha != 0;
        }
      }
      px[0] = red;
      px[1] = green;
      px[2] = blue;
      px[3] = alpha;
    }
  }
  // The AND mask: a set bit is a transparent pixel. A 32-bit image with
  // alpha of its own ignores it.
  if (bits != 32 || !any_alpha) {
    for (std::uint32_t y = 0; y < ht; ++y) {
      const std::size_t row = std::size_t{ht - 1 - y} * mask_stride;
      for (std::uint32_t x = 0; x < w; ++x) {
        std::uint8_t* px = &out.pixels[(std::size_t{y} * w + x) * 4];
        const std::size_t i = row + x / 8;
        const bool transparent = mask && i < mask->size() && (byte_at(*mask, i) >> (7 - x % 8)) & 1;
        px[3] = transparent ? 0 : 255;
      }
    }
  }
  return out;
}

rgba_image fit_icon(const rgba_image& image, std::uint32_t size) {
  if (image.width == 0 || image.height == 0 || size == 0) return image;
  const std::uint32_t side = std::max(image.width, image.height);
  if (side == size) return image;
  rgba_image out;
  if (side < size) {
    const std::uint32_t k = size / side;
    if (k <= 1) return image;
    out.width = image.width * k;
    out.height = image.height * k;
    out.pixels.resize(std::size_t{out.width} * out.height * 4);
    for (std::uint32_t y = 0; y < out.height; ++y)
      for (std::uint32_t x = 0; x < out.width; ++x)
        std::memcpy(&out.pixels[(std::size_t{y} * out.width + x) * 4],
                    &image.pixels[(std::size_t{y / k} * image.width + x / k) * 4], 4);
    return out;
  }
  out.width = std::max<std::uint32_t>(
      1, static_cast<std::uint32_t>(std::uint64_t{image.width} * size / side));
  out.height = std::max<std::uint32_t>(
      1, static_cast<std::uint32_t>(std::uint64_t{image.height} * size / side));
  out.pixels.resize(std::size_t{out.width} * out.height * 4);
  // Each target pixel averages the source pixels whose centres fall in it.
  for (std::uint32_t y = 0; y < out.height; ++y) {
    const std::uint32_t y0 =
        static_cast<std::uint32_t>(std::uint64_t{y} * image.height / out.height);
    const std::uint32_t y1 = std::max(
        y0 + 1, static_cast<std::uint32_t>(std::uint64_t{y + 1} * image.height / out.height));
    for (std::uint32_t x = 0; x < out.width; ++x) {
      const std::uint32_t x0 =
          static_cast<std::uint32_t>(std::uint64_t{x} * image.width / out.width);
      const std::uint32_t x1 = std::max(
          x0 + 1, static_cast<std::uint32_t>(std::uint64_t{x + 1} * image.width / out.width));
      std::uint64_t r = 0, g = 0, b = 0, a = 0, n = 0;
      for (std::uint32_t sy = y0; sy < y1; ++sy)
        for (std::uint32_t sx = x0; sx < x1; ++sx) {
          const std::uint8_t* p = &image.pixels[(std::size_t{sy} * image.width + sx) * 4];
          r += std::uint64_t{p[0]} * p[3];
          g += std::uint64_t{p[1]} * p[3];
          b += std::uint64_t{p[2]} * p[3];
          a += p[3];
          ++n;
        }
      std::uint8_t* q = &out.pixels[(std::size_t{y} * out.width + x) * 4];
      q[0] = static_cast<std::uint8_t>(a ? r / a : 0);
      q[1] = static_cast<std::uint8_t>(a ? g / a : 0);
      q[2] = static_cast<std::uint8_t>(a ? b / a : 0);
      q[3] = static_cast<std::uint8_t>(a / n);
    }
  }
  return out;
}

}  // namespace tolmark
