#pragma once

// The executable's own icon as a PNG of a given size: what the thumbnailer
// command and the Dolphin thumbnail plugin write.

#include <cstdint>
#include <string>
#include <vector>

namespace tolmark::thumbnail {

// The PNG of the file's icon at `path` fitted to a `size` square, or empty
// with `why` set when the file has no icon that can be read. An image that
// is already PNG-compressed and fits is copied as it is.
// `chosen`, when given, is set to "WxH BITSbit" of the image written.
std::vector<unsigned char> icon_png(const std::string& path, std::uint32_t size, std::string& why,
                                    std::string* chosen = nullptr);

}  // namespace tolmark::thumbnail
