// The icon reader: DIB images of every depth with their masks, the choice
// of image for a size, the resource walk over intact and damaged files, and
// the PNG that the thumbnailer writes.

#include <gtest/gtest.h>
#include <png.h>

#include <algorithm>
#include <cstring>

#include "base/memory_file.hpp"
#include "pe/icon_resource.hpp"
#include "pe_builder.hpp"
#include "scratch.hpp"
#include "thumbnail.hpp"

namespace tolmark {
namespace {

using fixtures::put16;
using fixtures::put32;

struct rgba {
  std::uint8_t r, g, b, a;
  bool operator==(const rgba&) const = default;
};

// A 3 x 2 picture (odd width, so that each row is padded), top row first:
// red, green, blue / white, black, transparent.
const rgba picture[2][3] = {{{255, 0, 0, 255}, {0, 255, 0, 255}, {0, 0, 255, 255}},
                            {{255, 255, 255, 255}, {0, 0, 0, 255}, {0, 0, 0, 0}}};

// The picture as a DIB of `bits` per pixel: the palette holds the five
// colours for 4 and 8 bits; 1 bit can hold two (black and white), so there
// the picture's colours are taken as black where they are not white. The
// mask marks the transparent pixel; `alpha` writes the alpha channel of a
// 32-bit image (else it is zero).
std::vector<std::byte> dib(std::uint16_t bits, bool alpha = false, bool with_mask = true) {
  const std::uint32_t w = 3, h = 2;
  const std::vector<rgba> palette =
      bits == 1
          ? std::vector<rgba>{{0, 0, 0, 0}, {255, 255, 255, 0}}
          : std::vector<rgba>{
                {255, 0, 0, 0}, {0, 255, 0, 0}, {0, 0, 255, 0}, {255, 255, 255, 0}, {0, 0, 0, 0}};
  const std::size_t colours = bits <= 8 ? palette.size() : 0;
  const std::size_t stride = (w * bits + 31) / 32 * 4, mask_stride = 4;
  std::vector<std::byte> d(40 + 4 * colours + stride * h + (with_mask ? mask_stride * h : 0));
  put32(d, 0, 40);
  put32(d, 4, w);
  put32(d, 8, 2 * h);
  put16(d, 12, 1);
  put16(d, 14, bits);
  put32(d, 32, static_cast<std::uint32_t>(colours));
  for (std::size_t i = 0; i < colours; ++i) {
    d[40 + 4 * i] = std::byte{palette[i].b};
    d[40 + 4 * i + 1] = std::byte{palette[i].g};
    d[40 + 4 * i + 2] = std::byte{palette[i].r};
  }
  const std::size_t bits_at = 40 + 4 * colours;
  const std::size_t mask_at = bits_at + stride * h;
  for (std::uint32_t y = 0; y < h; ++y) {
    const std::size_t row = bits_at + (h - 1 - y) * stride;
    for (std::uint32_t x = 0; x < w; ++x) {
      const rgba p = picture[y][x];
      if (bits <= 8) {
        unsigned index = 0;
        for (unsigned i = 0; i < palette.size(); ++i)
          if (palette[i].r == p.r && palette[i].g == p.g && palette[i].b == p.b) index = i;
        if (bits == 1) index = p.r == 255 && p.g == 255 && p.b == 255;
        const std::size_t bit = x * bits;
        auto& byte = d[row + bit / 8];
        byte |= std::byte(index << (8 - bits - bit % 8));
      } else if (bits == 16) {
        put16(d, row + 2 * x,
              static_cast<std::uint16_t>((p.r >> 3) << 10 | (p.g >> 3) << 5 | p.b >> 3));
      } else {
        const std::size_t at = row + x * (bits / 8);
        d[at] = std::byte{p.b};
        d[at + 1] = std::byte{p.g};
        d[at + 2] = std::byte{p.r};
        if (bits == 32 && alpha) d[at + 3] = std::byte{p.a};
      }
      if (with_mask && p.a == 0)
        d[mask_at + (h - 1 - y) * mask_stride + x / 8] |= std::byte(0x80 >> (x % 8));
    }
  }
  return d;
}

rgba pixel(const rgba_image& image, std::uint32_t x, std::uint32_t y) {
  const std::uint8_t* p = &image.pixels[(y * image.width + x) * 4];
  return {p[0], p[1], p[2], p[3]};
}

TEST(IconDib, EveryDepthGivesThePictureWithItsMask) {
  for (const std::uint16_t bits : {1, 4, 8, 16, 24, 32}) {
    SCOPED_TRACE(bits);
    const auto image = decode_dib(dib(bits));
    ASSERT_TRUE(image);
    ASSERT_EQ(image->width, 3u);
    ASSERT_EQ(image->height, 2u);
    for (std::uint32_t y = 0; y < 2; ++y)
      for (std::uint32_t x = 0; x < 3; ++x) {
        rgba want = picture[y][x];
        if (bits == 1 && !(want.r == 255 && want.g == 255 && want.b == 255))
          want = {0, 0, 0, want.a};
        rgba got = pixel(*image, x, y);
        if (want.a == 0) {
          EXPECT_EQ(got.a, 0) << x << "," << y;
          continue;
        }
        EXPECT_EQ(got, want) << x << "," << y;
      }
  }
}

TEST(IconDib, ThirtyTwoBitsTakeTheirOwnAlphaOverTheMask) {
  std::vector<std::byte> data = dib(32, true);
  // A mask bit set on an opaque pixel: ignored when the image has alpha.
  data.back() |= std::byte{0x80};
  const auto image = decode_dib(data);
  ASSERT_TRUE(image);
  EXPECT_EQ(pixel(*image, 0, 0).a, 255);
  EXPECT_EQ(pixel(*image, 2, 1).a, 0);
}

TEST(IconDib, AMaskCutOffLeavesThePixelsOpaque) {
  const auto image = decode_dib(dib(24, false, false));
  ASSERT_TRUE(image);
  EXPECT_EQ(pixel(*image, 2, 1), (rgba{0, 0, 0, 255}));
}

TEST(IconDib, DamagedHeadersAreRefused) {
  struct damage {
    const char* what;
    std::size_t at;
    std::uint32_t value;
  };
  for (const damage& d : {damage{"header size", 0, 12},
                          {"header past the data", 0, 4096},
                          {"no width", 4, 0},
                          {"negative width", 4, 0xFFFFFFFD},
                          {"width past the limit", 4, 5000},
                          {"height past the limit", 8, 1u << 30},
                          {"top-down", 8, 0xFFFFFFFC},
                          {"bits", 14, 7},
                          {"run-length coded", 16, 1}}) {
    SCOPED_TRACE(d.what);
    std::vector<std::byte> data = dib(8);
    if (d.at == 14)
      put16(data, d.at, static_cast<std::uint16_t>(d.value));
    else
      put32(data, d.at, d.value);
    EXPECT_FALSE(decode_dib(data));
  }
  std::vector<std::byte> cut = dib(24);
  cut.resize(40 + 12);  // the colour rows cut short
  EXPECT_FALSE(decode_dib(cut));
  std::vector<std::byte> palette_cut = dib(8);
  palette_cut.resize(44);
  EXPECT_FALSE(decode_dib(palette_cut));
}

TEST(IconChoice, BestFitForEachSize) {
  const std::vector<icon_entry> group = {{16, 16, 8, 0, 1},    {32, 32, 4, 0, 2},
                                         {32, 32, 32, 0, 3},   {48, 48, 32, 0, 4},
                                         {256, 256, 32, 0, 5}, {32, 32, 32, 0, 6}};
  struct row {
    std::uint32_t size;
    std::uint16_t id;
  };
  for (const row& r :
       {row{16, 1}, {8, 1}, {24, 3}, {32, 3}, {33, 4}, {128, 5}, {256, 5}, {512, 5}}) {
    SCOPED_TRACE(r.size);
    EXPECT_EQ(group[*best_icon_entry(group, r.size)].id, r.id);
  }
  EXPECT_FALSE(best_icon_entry({}, 32));
}

// A group entry for the DIB `data` with RT_ICON id `id`.
std::vector<std::byte> group_of(const std::vector<std::pair<std::uint16_t, std::uint8_t>>& images,
                                std::uint16_t count_stated = 0) {
  std::vector<std::byte> g(6 + 14 * images.size());
  put16(g, 2, 1);
  put16(g, 4, count_stated ? count_stated : static_cast<std::uint16_t>(images.size()));
  for (std::size_t i = 0; i < images.size(); ++i) {
    g[6 + 14 * i] = std::byte{images[i].second};
    g[6 + 14 * i + 1] = std::byte{images[i].second};
    put16(g, 6 + 14 * i + 4, 1);
    put16(g, 6 + 14 * i + 6, 32);
    put16(g, 6 + 14 * i + 12, images[i].first);
  }
  return g;
}

// The resources sorted by type and name, as a linker lays them out.
std::vector<std::byte> image_with(std::vector<fixtures::resource> resources) {
  std::stable_sort(resources.begin(), resources.end(), [](const auto& a, const auto& b) {
    return a.type != b.type ? a.type < b.type : a.name < b.name;
  });
  constexpr std::uint32_t rva = 0x2000;
  const std::vector<std::byte> rsrc = fixtures::resource_section(rva, resources);
  fixtures::pe_builder pe;
  pe.directories[2] = {rva, static_cast<std::uint32_t>(rsrc.size())};
  pe.sections.push_back({".rsrc", rva, rsrc});
  return pe.build();
}

struct read_icon {
  std::vector<icon_entry> entries;
  std::optional<std::vector<std::byte>> first;
};

read_icon read(const std::vector<std::byte>& file_bytes) {
  memory_file file{file_bytes};
  const auto image = pe_image::read(file);
  if (!image) return {};
  read_icon out{read_icon_group(*image), std::nullopt};
  if (!out.entries.empty()) out.first = read_icon_image(*image, out.entries[0].id);
  return out;
}

TEST(IconResources, TheFirstGroupAndItsImages) {
  const std::vector<std::byte> small = dib(24), other = dib(8);
  // Two groups: the first in the directory is the file's icon. The image
  // in the group's language wins over another language's.
  const auto found = read(image_with({{14, 7, 0x0409, group_of({{2, 16}, {3, 0}})},
                                      {14, 9, 0x0409, group_of({{4, 16}})},
                                      {3, 2, 0x0407, other},
                                      {3, 2, 0x0409, small},
                                      {3, 3, 0x0409, other},
                                      {3, 4, 0x0409, other}}));
  ASSERT_EQ(found.entries.size(), 2u);
  EXPECT_EQ(found.entries[0].id, 2);
  EXPECT_EQ(found.entries[1].width, 256u);  // 0 stands for 256
  ASSERT_TRUE(found.first);
  EXPECT_EQ(*found.first, small);
}

TEST(IconResources, DamagedFilesGiveNothingOrWhatStands) {
  const std::vector<std::byte> pic = dib(24);
  // No group at all, a group that is not one, an image that is missing.
  EXPECT_TRUE(read(image_with({{3, 1, 0x0409, pic}})).entries.empty());
  std::vector<std::byte> not_a_group = group_of({{1, 16}});
  put16(not_a_group, 2, 2);  // a cursor group
  EXPECT_TRUE(read(image_with({{14, 1, 0, not_a_group}, {3, 1, 0, pic}})).entries.empty());
  const auto missing = read(image_with({{14, 1, 0, group_of({{5, 16}})}, {3, 1, 0, pic}}));
  ASSERT_EQ(missing.entries.size(), 1u);
  EXPECT_FALSE(missing.first);
  // A count of 0xFFFF over one entry: the entries that stand are kept.
  const auto overstated =
      read(image_with({{14, 1, 0, group_of({{1, 16}}, 0xFFFF)}, {3, 1, 0, pic}}));
  EXPECT_EQ(overstated.entries.size(), 1u);
  EXPECT_TRUE(overstated.first);

  // The image's data entry pointing past the section, and a directory whose
  // subdirectory points back at the root: nothing, and no loop.
  std::vector<std::byte> file = image_with({{14, 1, 0, group_of({{1, 16}})}, {3, 1, 0, pic}});
  std::vector<std::byte> far = file, looped = file;
  // The tree's layout: root (16 + 2 * 8), then the type directories.
  const std::size_t rsrc_at = 0x200;
  // Root entries: RT_ICON (3) first, then RT_GROUP_ICON (14); point the
  // RT_ICON subdirectory at the root.
  put32(looped, rsrc_at + 16 + 4, 0x80000000);
  EXPECT_FALSE(read(looped).first);
  // Every data entry's size made huge.
  for (std::size_t at = rsrc_at; at + 16 <= far.size(); at += 4) {
    std::uint32_t v = 0;
    std::memcpy(&v, &far[at], 4);
    if (v == pic.size()) put32(far, at, 0x7FFFFFF0);
  }
  ASSERT_NE(far, file);
  EXPECT_FALSE(read(far).first);
}

TEST(IconFit, LargerAveragedSmallerEnlargedByWholeFactors) {
  rgba_image four{4, 4, std::vector<std::uint8_t>(64, 0)};
  // The left half opaque red, the right half transparent green.
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 4; ++x) {
      std::uint8_t* p = &four.pixels[(y * 4 + x) * 4];
      if (x < 2)
        p[0] = 255, p[3] = 255;
      else
        p[1] = 255;
    }
  const rgba_image one = fit_icon(four, 1);
  ASSERT_EQ(one.width, 1u);
  // Transparent pixels lend no colour.
  EXPECT_EQ(pixel(one, 0, 0), (rgba{255, 0, 0, 127}));
  const rgba_image ten = fit_icon(four, 10);
  ASSERT_EQ(ten.width, 8u);
  EXPECT_EQ(pixel(ten, 3, 7), (rgba{255, 0, 0, 255}));
  EXPECT_EQ(pixel(ten, 4, 0).a, 0);
}

std::vector<std::uint8_t> decoded_png(const std::vector<unsigned char>& bytes, std::uint32_t& w,
                                      std::uint32_t& h) {
  png_image in;
  std::memset(&in, 0, sizeof in);
  in.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_memory(&in, bytes.data(), bytes.size())) return {};
  in.format = PNG_FORMAT_RGBA;
  std::vector<std::uint8_t> px(PNG_IMAGE_SIZE(in));
  if (!png_image_finish_read(&in, nullptr, px.data(), 0, nullptr)) return {};
  w = in.width;
  h = in.height;
  return px;
}

TEST(Thumbnail, DibConvertedAndPngCopied) {
  const testing::scratch_dir dir;
  // A 16 x 16 PNG of one colour, made here with libpng.
  std::vector<std::uint8_t> blue(16 * 16 * 4);
  for (std::size_t i = 0; i < blue.size(); i += 4) blue[i + 2] = 255, blue[i + 3] = 255;
  png_image out;
  std::memset(&out, 0, sizeof out);
  out.version = PNG_IMAGE_VERSION;
  out.width = out.height = 16;
  out.format = PNG_FORMAT_RGBA;
  png_alloc_size_t size = 1 << 16;
  std::vector<std::byte> png(size);
  ASSERT_TRUE(png_image_write_to_memory(&out, png.data(), &size, 0, blue.data(), 0, nullptr));
  png.resize(size);

  const auto path = dir.write(
      "icons.exe",
      image_with({{14, 1, 0, group_of({{1, 3}, {2, 16}})}, {3, 1, 0, dib(24)}, {3, 2, 0, png}}));
  std::string why;
  // 16: the PNG fits and is copied byte for byte.
  const auto copied = thumbnail::icon_png(path.string(), 16, why);
  ASSERT_EQ(copied.size(), png.size()) << why;
  EXPECT_EQ(std::memcmp(copied.data(), png.data(), png.size()), 0);
  // 3: the DIB is the best fit, converted with its mask.
  const auto converted = thumbnail::icon_png(path.string(), 3, why);
  std::uint32_t w = 0, h = 0;
  const auto px = decoded_png(converted, w, h);
  ASSERT_EQ(w, 3u);
  ASSERT_EQ(px.size(), 24u);
  EXPECT_EQ(px[0], 255);  // red at the top left
  EXPECT_EQ(px[23], 0);   // the masked pixel at the bottom right
  // 64: the PNG enlarged to 64.
  EXPECT_EQ(decoded_png(thumbnail::icon_png(path.string(), 64, why), w, h).size(), 64u * 64 * 4);

  // Files with no icon: each says why.
  const auto none = dir.write("none.exe", image_with({{3, 1, 0, dib(8)}}));
  EXPECT_TRUE(thumbnail::icon_png(none.string(), 32, why).empty());
  EXPECT_NE(why.find("no icon group"), std::string::npos) << why;
  EXPECT_TRUE(thumbnail::icon_png(dir.path().string(), 32, why).empty());
  EXPECT_EQ(why, "not a regular file");
  EXPECT_TRUE(thumbnail::icon_png((dir.path() / "gone.exe").string(), 32, why).empty());
}

}  // namespace
}  // namespace tolmark
