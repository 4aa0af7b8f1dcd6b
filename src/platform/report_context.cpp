/*
 * Makes the default report context and opens its file lazily.
 */
#include "platform/platform.hpp"

namespace tolmark {

platform_file* report_context::file() {
  if (!opened_) {
    file_ = platform_.open_shared(path_);
    // A null result counts as opened; if open_shared throws, the next call tries again.
    opened_ = true;
  }
  return file_.get();
}

std::unique_ptr<report_context> Platform::open_report(const char16_t* path) {
  return std::make_unique<report_context>(*this, path);
}

}  // namespace tolmark
