#pragma once

#include <optional>

#include "pe/pe_image.hpp"

namespace tolmark {

// The data of the image's RT_VERSION resource as its data entry states it
// (an RVA and a byte count, not yet checked against the file). Among several,
// resource 1 is taken if present, else the first; among its languages en-US
// (0x0409) if present, else the first.
std::optional<pe_image::directory> find_version_resource(const pe_image& image);

}  // namespace tolmark
