#include "platform/native/runtime_reader.hpp"

#include <algorithm>
#include <optional>
#include <string>

#include "common/clr_metadata.hpp"
#include "common/text_codec.hpp"

namespace tolmark {
namespace {

constexpr hresult e_pointer = static_cast<hresult>(0x80004003);
constexpr hresult e_fail = static_cast<hresult>(0x80004005);
constexpr hresult e_not_sufficient_buffer = static_cast<hresult>(0x8007007A);
constexpr hresult clr_e_bad_image = static_cast<hresult>(0x8013110E);

// The version bytes are UTF-8; a byte that is not part of a valid sequence
// reads as U+FFFD, as the platform's conversion gives it.
std::u16string decode(const std::string& bytes) {
  std::u16string text = utf16_from_bytes(bytes);
  std::replace_if(
      text.begin(), text.end(), [](char16_t c) { return c >= 0xDC80 && c <= 0xDCFF; }, u'\xFFFD');
  return text;
}

// The size query and the fetch that follows it for the same path share one
// reading of the file.
struct last_version {
  std::u16string path;
  std::optional<std::u16string> version;
};
thread_local last_version last_query;

}  // namespace

hresult native_get_file_version(Platform& platform, const char16_t* path, char16_t* buffer,
                                std::uint32_t size, std::uint32_t* length) {
  if (!path || !length) return e_pointer;
  *length = 0;
  std::optional<std::u16string> remembered;
  if (buffer && last_query.version && last_query.path == path) remembered.swap(last_query.version);
  last_query = {};
  if (!remembered) {
    const auto file = platform.open_shared(path);
    if (!file) return e_fail;
    const auto metadata = read_clr_metadata(*file);
    if (!metadata || !metadata->in_bounds || !metadata->signed_root) return clr_e_bad_image;
    remembered = decode(metadata->version);
  }
  const std::u16string version = std::move(*remembered);
  if (!buffer) last_query = {path, version};
  if (version.size() >= UINT32_MAX) return clr_e_bad_image;
  *length = static_cast<std::uint32_t>(version.size() + 1);
  if (!buffer) return e_pointer;
  if (size < *length) return e_not_sufficient_buffer;
  std::copy(version.begin(), version.end(), buffer);
  buffer[version.size()] = u'\0';
  return s_ok;
}

}  // namespace tolmark
