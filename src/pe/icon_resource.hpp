#pragma once

// The executable's own icon: the first icon group of its resources
// (RT_GROUP_ICON), the image of that group that best fits a size, and that
// image as pixels. Every count and size comes from the file and is checked
// against the bytes that stand mapped, and against fixed limits, before
// anything is allocated for it: a thumbnailer runs this on every file that
// is downloaded.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "pe/pe_image.hpp"
#include "pe/refusals.hpp"

namespace tolmark {

// Larger images are refused: the group entry's byte counts allow 256 x 256
// at most, and no icon in use is larger than this.
constexpr std::uint32_t icon_side_limit = 1024;
// The most bytes one RT_ICON image is read for.
constexpr std::uint32_t icon_bytes_limit = 8u << 20;

// GRPICONDIRENTRY: what the group says of one of its images.
struct icon_entry {
  std::uint32_t width;   // 0 in the file stands for 256
  std::uint32_t height;  // likewise
  std::uint16_t bit_count;
  std::uint32_t bytes;
  std::uint16_t id;  // the RT_ICON resource's name
};

// The images of the file's first icon group, in group order, as the shell
// takes a file's icon: the first group of the type's directory (named
// entries before IDs, as they are stored), its first language. Empty when
// the file has no group or it cannot be read.
std::vector<icon_entry> read_icon_group(const pe_image& image, const refusals& why = {});

// The index of the entry that best fits `size`: the smallest square at
// least that large, else the largest; among equal sizes the most bits per
// pixel, then the first. Entries whose stated size is not square count by
// their larger side.
std::optional<std::size_t> best_icon_entry(std::span<const icon_entry> entries, std::uint32_t size);

// The data of the RT_ICON resource `id`, in the group's language when it has
// one, else its first; nothing when it is missing, empty, larger than the
// limit or not mapped.
std::optional<std::vector<std::byte>> read_icon_image(const pe_image& image, std::uint16_t id,
                                                      const refusals& why = {});

bool is_png(std::span<const std::byte> data);

// Non-premultiplied RGBA, rows top to bottom.
struct rgba_image {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<std::uint8_t> pixels;  // 4 * width * height
};

// A DIB icon image: BITMAPINFOHEADER (or a later header of that layout)
// with the doubled height, the palette, the colour bits bottom up and the
// AND mask. 1, 4 and 8 bits through the palette, 16 bits as 5-5-5, 24 and
// 32 bits direct; BI_RGB only, and BI_BITFIELDS with the standard masks. A
// 32-bit image whose alpha is all zero takes its transparency from the
// mask, as the other depths do; a mask cut off by the end of the data
// leaves those pixels opaque.
std::optional<rgba_image> decode_dib(std::span<const std::byte> data, const refusals& why = {});

// `image` scaled to fit a `size` square, keeping its proportions: larger
// images averaged down (over premultiplied colour, so that transparent
// pixels lend no colour), smaller ones enlarged by the largest whole factor
// that fits, pixel by pixel, so that they stay sharp.
rgba_image fit_icon(const rgba_image& image, std::uint32_t size);

}  // namespace tolmark
