// Linked with the platform that a build ships.
#include "plugin/report.hpp"

namespace tolmark {

std::u16string build_report(const char16_t* path) { return build_report(shipped_platform(), path); }

}  // namespace tolmark
