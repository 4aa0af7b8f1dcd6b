// The icon reader over any bytes: the group, each of its images, and each
// DIB decoded and fitted to two sizes.
#include "memory_platform.hpp"

#include "pe/icon_resource.hpp"
#include "pe/pe_image.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto bytes = std::as_bytes(std::span{data, size});
  // The bytes as a DIB of their own, and as an image whose icons are read.
  if (const auto dib = tolmark::decode_dib(bytes)) {
    tolmark::fit_icon(*dib, 16);
    tolmark::fit_icon(*dib, 256);
  }
  tolmark::memory_file file{bytes};
  const auto image = tolmark::pe_image::read(file);
  if (!image) return 0;
  const auto entries = tolmark::read_icon_group(*image);
  tolmark::best_icon_entry(entries, 48);
  for (const tolmark::icon_entry& entry : entries) {
    const auto icon = tolmark::read_icon_image(*image, entry.id);
    if (!icon || tolmark::is_png(*icon)) continue;
    if (const auto dib = tolmark::decode_dib(*icon)) tolmark::fit_icon(*dib, 32);
  }
  return 0;
}
