#pragma once

#include <optional>

#include "pe/pe_image.hpp"
#include "pe/refusals.hpp"

namespace tolmark {

// The data of the image's version resource as its data entry states it (an
// RVA and a byte count, not yet checked against the mapping), found as the
// platform's resource lookup finds it: type RT_VERSION and name 1 among the
// ID entries of their directories, by binary search as the entries are
// sorted; the language en-US (0x0409), else neutral (0x0000), else English
// (0x0009), else the first entry.
std::optional<pe_image::directory> find_version_resource(const pe_image& image,
                                                         const refusals& why = {});

}  // namespace tolmark
