#include "producers/clr_version.hpp"

#include "common/text_fetch.hpp"

namespace tolmark {

std::u16string clr_version_text(Platform& platform, report_context& report, proc_address entry) {
  if (!entry) return {};
  std::uint32_t length = 0;
  return fetch_text(
      [&] {
        // Without a buffer the shim reports failure while it fills in the
        // length, so only the length is looked at.
        platform.shim_get_file_version(report, entry, nullptr, 0, &length);
        return length;
      },
      [&](char16_t* buffer, std::uint32_t size) {
        return platform.shim_get_file_version(report, entry, buffer, size, &length) == s_ok;
      });
}

}  // namespace tolmark
