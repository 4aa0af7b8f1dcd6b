#pragma once

#include <optional>
#include <string>

#include "pe/pe_image.hpp"
#include "platform/file.hpp"

namespace tolmark {

// Where an assembly's CLI metadata says which runtime it was built for.
struct clr_metadata {
  // Every structure up to the end of the version string lies inside the
  // image: data directory 14 and its IMAGE_COR20_HEADER, the metadata root's
  // fixed part and the version bytes of its stated length.
  bool in_bounds = false;
  // The root carries the "BSJB" signature.
  bool signed_root = false;
  // The version bytes of the stated length, up to the first NUL.
  std::string version;
};

// Nothing when the file is no PE image with a CLI header.
std::optional<clr_metadata> read_clr_metadata(const pe_image& image);

}  // namespace tolmark
