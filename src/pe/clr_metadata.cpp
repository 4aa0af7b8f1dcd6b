#include "pe/clr_metadata.hpp"

#include "pe/byte_reader.hpp"
#include "pe/pe_image.hpp"

namespace tolmark {
namespace {

constexpr std::size_t clr_directory = 14;
constexpr std::uint32_t cor20_header_size = 72;
constexpr std::uint32_t root_fixed_size = 16;
constexpr std::uint32_t bsjb = 0x424A5342;
// ECMA-335 caps the version string at 255 bytes; a larger length is damage.
constexpr std::uint32_t max_version_length = 256;

}  // namespace

// IMAGE_COR20_HEADER: cb (u32), MajorRuntimeVersion and MinorRuntimeVersion
// (u16 each), MetaData (rva u32 at 8, size u32 at 12), ...
// Metadata root: Signature (u32 "BSJB"), MajorVersion, MinorVersion (u16),
// Reserved (u32), Length (u32 at 12), Version (Length bytes, NUL padded).
std::optional<clr_metadata> read_clr_metadata(const pe_image& image) {
  const auto cli = image.data_directory(clr_directory);
  if (!cli) return std::nullopt;
  clr_metadata found;
  const auto cor20_bytes = image.read_rva(cli->rva, cor20_header_size);
  if (!cor20_bytes) return found;
  const byte_reader cor20{*cor20_bytes};
  const std::uint32_t metadata_rva = *cor20.u32_at(8);
  const auto root_bytes = image.read_rva(metadata_rva, root_fixed_size);
  if (!root_bytes) return found;
  const byte_reader root{*root_bytes};
  const std::uint32_t length = *root.u32_at(12);
  if (length > max_version_length || metadata_rva > UINT32_MAX - root_fixed_size) return found;
  const auto version = image.read_rva(metadata_rva + root_fixed_size, length);
  if (!version) return found;
  found.in_bounds = true;
  found.signed_root = root.u32_at(0) == bsjb;
  found.version.assign(reinterpret_cast<const char*>(version->data()), version->size());
  found.version.resize(found.version.find('\0') == std::string::npos ? found.version.size()
                                                                     : found.version.find('\0'));
  return found;
}

}  // namespace tolmark
