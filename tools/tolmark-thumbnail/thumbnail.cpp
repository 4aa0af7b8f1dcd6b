#include "thumbnail.hpp"

#include <fcntl.h>
#include <png.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

#include "base/descriptor_file.hpp"
#include "pe/icon_resource.hpp"
#include "pe/pe_image.hpp"

namespace tolmark::thumbnail {
namespace {

std::vector<unsigned char> png_of(const rgba_image& image, std::string& why) {
  png_image out;
  std::memset(&out, 0, sizeof out);
  out.version = PNG_IMAGE_VERSION;
  out.width = image.width;
  out.height = image.height;
  out.format = PNG_FORMAT_RGBA;
  png_alloc_size_t size = 0;
  if (!png_image_write_to_memory(&out, nullptr, &size, 0, image.pixels.data(), 0, nullptr)) {
    why = "cannot encode PNG";
    return {};
  }
  std::vector<unsigned char> bytes(size);
  if (!png_image_write_to_memory(&out, bytes.data(), &size, 0, image.pixels.data(), 0, nullptr)) {
    why = "cannot encode PNG";
    return {};
  }
  bytes.resize(size);
  return bytes;
}

}  // namespace

std::vector<unsigned char> icon_png(const std::string& path, std::uint32_t size, std::string& why,
                                    std::string* chosen_text) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) {
    why = std::string{"cannot open: "} + std::strerror(errno);
    return {};
  }
  // Opened without waiting: a pipe or a device is refused, never read.
  descriptor_file file{fd};
  if (!S_ISREG(file.kind())) {
    why = "not a regular file";
    return {};
  }
  const auto image = pe_image::read(file);
  if (!image) {
    why = "not a PE image";
    return {};
  }
  std::vector<refusal> reasons;
  const refusals refused{&reasons};
  const auto why_not = [&](const char* what) {
    why = what;
    if (!reasons.empty()) why += ": " + reasons.back().message();
    return std::vector<unsigned char>{};
  };
  const std::vector<icon_entry> entries = read_icon_group(*image, refused);
  // The best fit first; an image that cannot be read gives way to the next
  // best of the others.
  std::vector<icon_entry> left = entries;
  while (!left.empty()) {
    const std::size_t pick = *best_icon_entry(left, size);
    const icon_entry chosen = left[pick];
    left.erase(left.begin() + static_cast<std::ptrdiff_t>(pick));
    const auto data = read_icon_image(*image, chosen.id, refused);
    if (!data) continue;
    if (chosen_text != nullptr)
      *chosen_text = std::to_string(chosen.width) + "x" + std::to_string(chosen.height) + " " +
                     std::to_string(chosen.bit_count) + "bit";
    const auto* bytes = reinterpret_cast<const unsigned char*>(data->data());
    if (is_png(*data)) {
      png_image in;
      std::memset(&in, 0, sizeof in);
      in.version = PNG_IMAGE_VERSION;
      if (!png_image_begin_read_from_memory(&in, bytes, data->size())) continue;
      if (in.width == 0 || in.height == 0 || in.width > icon_side_limit ||
          in.height > icon_side_limit) {
        png_image_free(&in);
        continue;
      }
      if (std::max(in.width, in.height) <= size && std::max(in.width, in.height) * 2 > size) {
        png_image_free(&in);
        return {bytes, bytes + data->size()};
      }
      rgba_image decoded;
      decoded.width = in.width;
      decoded.height = in.height;
      decoded.pixels.resize(std::size_t{in.width} * in.height * 4);
      in.format = PNG_FORMAT_RGBA;
      if (!png_image_finish_read(&in, nullptr, decoded.pixels.data(), 0, nullptr)) {
        png_image_free(&in);
        continue;
      }
      return png_of(fit_icon(decoded, size), why);
    }
    const auto decoded = decode_dib(*data, refused);
    if (!decoded) continue;
    return png_of(fit_icon(*decoded, size), why);
  }
  return why_not(entries.empty() ? "no icon group" : "no image of the icon group can be read");
}

}  // namespace tolmark::thumbnail
