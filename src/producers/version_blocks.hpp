#pragma once

#include <cstdint>

#include "common/report_stream.hpp"
#include "platform/platform.hpp"

namespace tolmark {

// One entry of \VarFileInfo\Translation.
struct translation_entry {
  std::uint16_t language;
  std::uint16_t code_page;
};

// The version-information block as read, for bounding what the queries
// return: no value is read past its end, whatever length is claimed.
struct version_block {
  const std::byte* data;
  std::uint32_t size;
};

// Writes "[StringFileInfo]" and "[FixedFileInfo]" from the file's version
// resource, or nothing when the file has none or it cannot be read.
void append_version_blocks(report_stream& out, Platform& platform, report_context& report);

// Looks `name` up under translation entry 0, then 040904e4, then 040904b0,
// then entries 1 to count - 1; true with the value's location and length in
// characters at the first path that exists.
bool query_string_value(Platform& platform, const translation_entry* entries, std::uint32_t count,
                        const version_block& block, const char16_t* name, const char16_t** value,
                        std::uint32_t* length);

}  // namespace tolmark
