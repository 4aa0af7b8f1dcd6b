// The CLI header and the metadata root of a PE image.
#include "memory_platform.hpp"
#include "pe/clr_metadata.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  tolmark::memory_file file{std::as_bytes(std::span{data, size})};
  if (const auto image = tolmark::pe_image::read(file)) tolmark::read_clr_metadata(*image);
  return 0;
}
