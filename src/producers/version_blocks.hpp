#pragma once

#include <cstdint>

#include "common/report_stream.hpp"
#include "platform/platform.hpp"

namespace tolmark {

// The version-information block as read, for bounding what the queries
// return: no value is read past its end, whatever length is claimed.
struct version_block {
  const std::byte* data;
  std::uint32_t size;
};

// Writes "[StringFileInfo]" and "[FixedFileInfo]" from the file's version
// resource, or nothing when the file has none or it cannot be read.
void append_version_blocks(report_stream& out, Platform& platform, report_context& report);

// The tables a name is looked up under, in turn, into `order` (room for
// count + 2): translation entry 0, then 040904e4, then 040904b0, then entries
// 1 to count - 1. Returns how many.
std::size_t lookup_order(const translation_entry* entries, std::uint32_t count,
                         translation_entry* order);

}  // namespace tolmark
