#include "pe/icon_resource.hpp"

#include <algorithm>
#include <cstring>

#include "base/byte_reader.hpp"
#include "pe/pe_resources.hpp"

namespace tolmark {
namespace {

constexpr std::uint16_t rt_icon = 3;
constexpr std::uint16_t rt_group_icon = 14;
constexpr resource_tree::codes icon_codes{refusal_code::no_icon_group,
                                          refusal_code::icon_data_invalid};

// The bytes of a leaf's data as mapped, at most `limit` of them.
std::optional<std::vector<std::byte>> read_data(const pe_image& image, const resource_tree& tree,
                                                const resource_tree::entry& leaf,
                                                std::uint32_t limit, const refusals& why) {
  const auto data = tree.data_of(leaf, why);
  if (!data) return std::nullopt;
  const std::uint64_t at = std::uint64_t{tree.base()} + leaf.target();
  if (data->size == 0 || data->rva == 0)
    return why.refuse_rva(refusal_code::icon_data_invalid, "icon: empty data", at), std::nullopt;
  if (data->size > limit)
    return why.refuse_rva(refusal_code::icon_data_invalid, "icon: data larger than the limit", at),
           std::nullopt;
  auto bytes = image.read_rva(data->rva, data->size);
  if (!bytes)
    return why.refuse_rva(refusal_code::icon_data_invalid, "icon: data not mapped", data->rva),
           std::nullopt;
  return bytes;
}

// The first group of the type's directory (named entries before IDs, as
// they are stored), its first language; `language_id` is set to
// that language's ID.
std::optional<std::vector<std::byte>> first_group(const pe_image& image, const resource_tree& tree,
                                                  std::uint16_t& language_id, const refusals& why) {
  const auto types = tree.root(why);
  if (!types) return std::nullopt;
  const auto type = types->find_id(rt_group_icon, true);
  if (!type)
    return why.refuse_rva(refusal_code::no_icon_group, "icon: no RT_GROUP_ICON", tree.base()),
           std::nullopt;
  const auto names = tree.open(*type, why);
  if (!names) return std::nullopt;
  const auto name = names->first_of_kind(true);
  if (!name)
    return why.refuse_rva(refusal_code::no_icon_group, "icon: no icon group", tree.base()),
           std::nullopt;
  const auto languages = tree.open(*name, why);
  if (!languages) return std::nullopt;
  const auto language = languages->first_of_kind(false);
  if (!language)
    return why.refuse_rva(refusal_code::no_icon_group, "icon: no language of the group",
                          tree.base()),
           std::nullopt;
  language_id = language->id();
  // A group of 0xFFFF entries is 6 + 14 * 0xFFFF bytes.
  return read_data(image, tree, *language, 6 + 14 * 0xFFFF, why);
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
  const auto tree = resource_tree::open(image, icon_codes, why);
  if (!tree) return {};
  std::uint16_t language = 0;
  const auto data = first_group(image, *tree, language, why);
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
  const auto tree = resource_tree::open(image, icon_codes, why);
  if (!tree) return std::nullopt;
  // The group's language, for the image of the same language.
  std::uint16_t group_language = 0;
  first_group(image, *tree, group_language, {});
  const auto types = tree->root(why);
  if (!types) return std::nullopt;
  const auto type = types->find_id(rt_icon, true);
  if (!type)
    return why.refuse_rva(refusal_code::no_icon_group, "icon: no RT_ICON", tree->base()),
           std::nullopt;
  const auto names = tree->open(*type, why);
  if (!names) return std::nullopt;
  const auto name = names->find_id(id, true);
  if (!name)
    return why.refuse_rva(refusal_code::no_icon_group, "icon: no image of the group's ID",
                          tree->base()),
           std::nullopt;
  const auto languages = tree->open(*name, why);
  if (!languages) return std::nullopt;
  auto language = languages->find_id(group_language, false);
  if (!language) language = languages->first_of_kind(false);
  if (!language)
    return why.refuse_rva(refusal_code::no_icon_group, "icon: no language of the image",
                          tree->base()),
           std::nullopt;
  return read_data(image, *tree, *language, icon_bytes_limit, why);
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
