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

// The version bytes are UTF-8. As the platform's conversion reads them, each
// maximal part of an ill-formed sequence (a lead byte with the continuation
// bytes that fit it, or a byte that begins nothing) reads as one U+FFFD.
std::u16string decode(const std::string& text) {
  const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
  const std::size_t n = text.size();
  std::u16string out;
  for (std::size_t i = 0; i < n;) {
    const unsigned char lead = bytes[i];
    if (lead < 0x80) {
      out += static_cast<char16_t>(lead);
      ++i;
      continue;
    }
    // Sequence length and the range of the first continuation byte.
    int length = 0;
    unsigned char low = 0x80, high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF)
      length = 2;
    else if (lead >= 0xE0 && lead <= 0xEF)
      length = 3, low = lead == 0xE0 ? 0xA0 : 0x80, high = lead == 0xED ? 0x9F : 0xBF;
    else if (lead >= 0xF0 && lead <= 0xF4)
      length = 4, low = lead == 0xF0 ? 0x90 : 0x80, high = lead == 0xF4 ? 0x8F : 0xBF;
    std::uint32_t code = length == 2 ? lead & 0x1F : length == 3 ? lead & 0x0F : lead & 0x07;
    std::size_t j = i + 1;
    for (int k = 1; length && k < length; ++k, ++j) {
      if (j >= n || bytes[j] < low || bytes[j] > high) break;
      code = code << 6 | (bytes[j] & 0x3F);
      low = 0x80, high = 0xBF;
    }
    if (length == 0 || j - i != static_cast<std::size_t>(length)) {
      out += u'\xFFFD';
      i = length == 0 ? i + 1 : j;
      continue;
    }
    if (code >= 0x10000) {
      out += static_cast<char16_t>(0xD800 + ((code - 0x10000) >> 10));
      out += static_cast<char16_t>(0xDC00 + ((code - 0x10000) & 0x3FF));
    } else {
      out += static_cast<char16_t>(code);
    }
    i = j;
  }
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
    const auto metadata = read_clr_metadata(*image);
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
