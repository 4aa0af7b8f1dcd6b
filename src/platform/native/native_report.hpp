#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "base/kept_room.hpp"
#include "pe/pe_image.hpp"
#include "pe/refusals.hpp"
#include "pe/version_resource.hpp"
#include "platform/platform.hpp"

namespace tolmark {

// One report on Linux: the open file, its PE image parsed once for every
// reader, its version resource read once for the size query and the fill,
// and what the shim's size query read for the fetch that follows it.
class native_report final : public report_context {
 public:
  using report_context::report_context;
  // A thread that reports file after file keeps the last report's storage
  // for the next.
  static void* operator new(std::size_t size) { return kept_room<native_report>::take(size); }
  static void operator delete(void* room, std::size_t size) noexcept {
    kept_room<native_report>::give(room, size);
  }

  // The file's PE image, read from its headers on first use; null when the
  // file cannot be opened or is no PE image.
  const pe_image* image();

  // The file's version resource, read from the image on first use; null when
  // it has none.
  const version_resource* version();
  // The runtime version that the shim's size query read, for the fetch.
  std::optional<std::u16string> runtime_version;

 private:
  bool parsed_ = false;
  std::optional<pe_image> image_;
  bool version_read_ = false;
  std::optional<version_resource> version_;
};

// The context of this platform's own making that `report` is.
native_report& native_context(report_context& report);

}  // namespace tolmark
