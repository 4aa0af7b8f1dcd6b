#pragma once

#include <optional>
#include <string>

#include "base/file.hpp"
#include "pe/pe_image.hpp"

namespace tolmark {

// Where an assembly's CLI metadata says which runtime it was built for.
struct clr_metadata {
  // Every structure up to the end of the version string lies in the file,
  // found as the file read as data finds it: data directory 14 and its IMAGE_COR20_HEADER, the
  // metadata root's fixed part and the version bytes of its stated length.
  bool in_bounds = false;
  // What the runtime shim reads past the stated length lies in the file too:
  // the version up to its first NUL, then the stream headers.
  bool shim_readable = false;
  // The root carries the "BSJB" signature.
  bool signed_root = false;
  // The version bytes of the stated length, up to the first NUL.
  std::string version;
};

// Nothing when the file is no PE image with a CLI header.
std::optional<clr_metadata> read_clr_metadata(const pe_image& image, const refusals& why = {});

}  // namespace tolmark
