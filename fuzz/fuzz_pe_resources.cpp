// PE headers, the section table and the resource tree, then the version
// block's queries on what was found.
#include "memory_platform.hpp"
#include "pe/pe_image.hpp"
#include "pe/pe_resources.hpp"
#include "pe/version_resource.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  tolmark::fuzzing::memory_file file({data, size});
  const auto image = tolmark::pe_image::read(file);
  if (!image) return 0;
  const auto tree = tolmark::read_version_resource(*image);
  if (!tree) return 0;
  for (const char16_t* path :
       {u"\\", u"\\VarFileInfo\\Translation", u"\\StringFileInfo\\040904b0\\ProductName"}) {
    const void* value = nullptr;
    std::uint32_t length = 0;
    tolmark::query_version_tree(*tree, path, &value, &length);
  }
  return 0;
}
