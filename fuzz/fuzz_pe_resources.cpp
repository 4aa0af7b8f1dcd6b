// PE headers, the section table and the resource tree, then the version
// block's queries on what was found.
#include <algorithm>
#include <vector>
#include "memory_platform.hpp"

#include "pe/pe_image.hpp"
#include "pe/pe_resources.hpp"
#include "pe/version_resource.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  tolmark::memory_file file{std::as_bytes(std::span{data, size})};
  const auto image = tolmark::pe_image::read(file);
  if (!image) return 0;
  const auto resource = tolmark::read_version_resource(*image);
  if (!resource) return 0;
  // The block as the fill lays it out, in a room of the size the platform
  // reports (capped, as a fuzzer's memory is).
  std::vector<std::byte> block(std::min<std::uint32_t>(resource->info_size(), 1u << 20));
  const auto room = resource->fill_size(static_cast<std::uint32_t>(block.size()));
  tolmark::fill_version_block(*resource, *image, block.data(), room);
  for (const char16_t* path :
       {u"\\", u"\\VarFileInfo\\Translation", u"\\StringFileInfo\\040904b0\\ProductName"}) {
    const void* value = nullptr;
    std::uint32_t length = 0;
    tolmark::query_version_tree({block.data(), room}, path, &value, &length);
  }
  return 0;
}
