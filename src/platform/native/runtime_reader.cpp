#include "platform/native/runtime_reader.hpp"

#include <algorithm>
#include <optional>
#include <string>

#include "common/text_codec.hpp"
#include "pe/clr_metadata.hpp"

namespace tolmark {
namespace {

constexpr hresult e_pointer = static_cast<hresult>(0x80004003);
constexpr hresult e_fail = static_cast<hresult>(0x80004005);
constexpr hresult e_not_sufficient_buffer = static_cast<hresult>(0x8007007A);
constexpr hresult clr_e_bad_image = static_cast<hresult>(0x8013110E);

// The version bytes are UTF-8, converted as the platform converts them.
std::u16string decode(const std::string& text) {
  std::u16string out;
  append_utf8_as_platform(std::as_bytes(std::span{text.data(), text.size()}), out);
  return out;
}

}  // namespace

hresult native_get_file_version(native_report& report, char16_t* buffer, std::uint32_t size,
                                std::uint32_t* length) {
  if (!length) return e_pointer;
  *length = 0;
  // The size query reads the file; the fetch after it uses what it read.
  if (!report.runtime_version || !buffer) {
    report.runtime_version.reset();
    if (!report.file()) return e_fail;
    const pe_image* image = report.image();
    if (!image) return clr_e_bad_image;
    const auto metadata = read_clr_metadata(*image, report.why());
    if (!metadata || !metadata->in_bounds || !metadata->signed_root) return clr_e_bad_image;
    report.runtime_version = decode(metadata->version);
  }
  const std::u16string& version = *report.runtime_version;
  if (version.size() >= UINT32_MAX) return clr_e_bad_image;
  *length = static_cast<std::uint32_t>(version.size() + 1);
  if (!buffer) return e_pointer;
  if (size < *length) return e_not_sufficient_buffer;
  std::copy(version.begin(), version.end(), buffer);
  buffer[version.size()] = u'\0';
  return s_ok;
}

}  // namespace tolmark
