#pragma once

#include <string>
#include <vector>

#include "pe/refusals.hpp"
#include "platform/platform.hpp"

namespace tolmark {

// The report of the context's file, produced against `platform`: the header
// block, then the runtime section, the two version sections and the signature
// section, each present only when it has something to say; empty when the
// file is not an executable the header probe accepts. An exception from a
// producer ends the report with the error text. The context keeps the values
// the producers wrote, and gives their reasons to its sink.
std::u16string build_report(Platform& platform, report_context& context);
// The same into `out`, over what it held.
void build_report(Platform& platform, report_context& context, std::u16string& out);

// The same for the file at `path`. With `reasons`, each reader that found
// nothing says why there; the first reason of a file without a report is the
// verdict (the file could not be opened, or the header probe refused it).
std::u16string build_report(Platform& platform, const char16_t* path,
                            std::vector<refusal>* reasons = nullptr);

// The platform that this build ships, and the report against it: defined by
// the DLL's entry points and by the library.
Platform& shipped_platform();
std::u16string build_report(const char16_t* path);

}  // namespace tolmark
