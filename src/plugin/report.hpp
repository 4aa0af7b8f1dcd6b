#pragma once

#include <string>

#include "platform/platform.hpp"

namespace tolmark {

// The report of the file at `path`, produced against `platform`: the header
// block, then the runtime section, the two version sections and the signature
// section, each present only when it has something to say; empty when the
// file is not an executable the header probe accepts. An exception from a
// producer ends the report with the error text.
// With `reasons`, each reader that found nothing says why there.
std::u16string build_report(Platform& platform, const char16_t* path,
                            std::vector<std::string>* reasons = nullptr);

// The platform that this build ships, and the report against it: defined by
// the DLL's entry points and by the library.
Platform& shipped_platform();
std::u16string build_report(const char16_t* path);

}  // namespace tolmark
