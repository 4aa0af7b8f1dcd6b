// The CLI header and the metadata root of a PE image.
#include "common/clr_metadata.hpp"
#include "memory_platform.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  tolmark::fuzzing::memory_file file({data, size});
  tolmark::read_clr_metadata(file);
  return 0;
}
