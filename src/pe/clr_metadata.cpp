#include "pe/clr_metadata.hpp"

#include <algorithm>
#include <vector>

#include "base/byte_reader.hpp"
#include "pe/pe_image.hpp"

namespace tolmark {
namespace {

constexpr std::size_t clr_directory = 14;
constexpr std::uint32_t cor20_header_size = 72;
constexpr std::uint32_t root_fixed_size = 16;
constexpr std::uint32_t bsjb = 0x424A5342;
// ECMA-335 caps the version string at 255 bytes; a larger length is damage.
constexpr std::uint32_t max_version_length = 256;

// The shim reads the version up to its first NUL whatever length the root
// states, then Flags (u16), Streams (u16) and each stream header: Offset and
// Size (u32 each) and a NUL-terminated name padded to 32 bits. True when all
// of that stands in the file.
bool shim_reads_in_file(const pe_image& image, std::uint32_t version_rva) {
  constexpr std::uint32_t window = 4096;
  const auto offset = image.file_offset_of(version_rva);
  if (!offset) return false;
  // The shim reads the file mapped into memory: past the file's end, to the
  // end of its last page, it reads zeros.
  const std::uint64_t mapped_end = (image.file().size() + 4095) / 4096 * 4096;
  if (*offset >= mapped_end) return false;
  std::vector<std::byte> bytes(std::min<std::uint64_t>(window, mapped_end - *offset));
  image.file().read_at(*offset, bytes.data(), bytes.size());
  const byte_reader r{bytes};
  std::size_t at = 0;
  while (r.fits(at, 1) && bytes[at] != std::byte{0}) ++at;
  if (!r.fits(at, 1)) return false;  // no NUL before the mapping or the window ends
  at = (at + 4) & ~std::size_t{3};   // the version's room is padded to 32 bits
  const auto streams = r.u16_at(at + 2);
  if (!streams) return false;
  at += 4;
  for (std::uint16_t i = 0; i < *streams; ++i) {
    if (!r.fits(at, 8)) return false;
    at += 8;
    const std::size_t name = at;
    while (r.fits(at, 1) && bytes[at] != std::byte{0}) ++at;
    if (!r.fits(at, 1)) return false;
    at = name + ((at - name + 4) & ~std::size_t{3});
  }
  return true;
}

}  // namespace

// IMAGE_COR20_HEADER: cb (u32), MajorRuntimeVersion and MinorRuntimeVersion
// (u16 each), MetaData (rva u32 at 8, size u32 at 12), ...
// Metadata root: Signature (u32 "BSJB"), MajorVersion, MinorVersion (u16),
// Reserved (u32), Length (u32 at 12), Version (Length bytes, NUL padded).
std::optional<clr_metadata> read_clr_metadata(const pe_image& image, const refusals& why) {
  const auto cli = image.data_directory(clr_directory);
  if (!cli) return why.refuse(refusal_code::no_cli_header, "no CLI header directory"), std::nullopt;
  // The runtime shim reads the file as data: each address by the section
  // whose raw data holds it.
  clr_metadata found;
  const auto cor20_bytes = image.read_flat(cli->rva, cor20_header_size);
  if (!cor20_bytes)
    return why.refuse_rva(refusal_code::cli_header_outside, "CLI header outside the sections' data",
                          cli->rva),
           found;
  field_reader cor20{byte_reader{*cor20_bytes}};
  const std::uint32_t metadata_rva = cor20.u32(8);
  const auto root_bytes = image.read_flat(metadata_rva, root_fixed_size);
  if (!cor20.ok() || !root_bytes)
    return why.refuse_rva(refusal_code::metadata_root_outside,
                          "metadata root outside the sections' data", metadata_rva),
           found;
  field_reader root{byte_reader{*root_bytes}};
  const std::uint32_t signature = root.u32(0);
  const std::uint32_t length = root.u32(12);
  if (!root.ok()) return found;
  if (length > max_version_length || metadata_rva > UINT32_MAX - root_fixed_size)
    return why.refuse_rva(refusal_code::metadata_version_length, "metadata version length over 256",
                          metadata_rva + 12),
           found;
  const auto version = image.read_flat(metadata_rva + root_fixed_size, length);
  if (!version)
    return why.refuse_rva(refusal_code::metadata_version_past_file,
                          "metadata version past the file", metadata_rva + 16),
           found;
  found.in_bounds = true;
  found.shim_readable = shim_reads_in_file(image, metadata_rva + root_fixed_size);
  found.signed_root = signature == bsjb;
  if (!found.signed_root)
    why.refuse_rva(refusal_code::metadata_root_unsigned, "metadata root without BSJB",
                   metadata_rva);
  found.version.assign(reinterpret_cast<const char*>(version->data()), version->size());
  found.version.resize(found.version.find('\0') == std::string::npos ? found.version.size()
                                                                     : found.version.find('\0'));
  return found;
}

}  // namespace tolmark
