#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace tolmark {

// Where a reader's reasons for finding nothing go: which check refused the
// file, at which offset. Readers give their verdict as before; the reasons
// only explain it, and with no sink they cost nothing.
class refusals {
 public:
  refusals() = default;
  explicit refusals(std::vector<std::string>* sink) : sink_(sink) {}

  // Records "what at 0xOFFSET"; returns false, so that a reader can say
  // `return why.refuse(...)` where it gives up.
  bool refuse(const char* what, std::uint64_t offset) const {
    if (sink_) {
      char at[32];
      std::snprintf(at, sizeof at, " at 0x%llx", static_cast<unsigned long long>(offset));
      try {
        sink_->push_back(what + std::string(at));
      } catch (...) {
        // a reason that cannot be kept is only a reason lost
      }
    }
    return false;
  }
  bool enabled() const { return sink_ != nullptr; }

 private:
  std::vector<std::string>* sink_ = nullptr;
};

}  // namespace tolmark
