// The library's public entry points, over the native platform.

#include "common/text_codec.hpp"
#include "platform/native/native_platform.hpp"
#include "plugin/module_state.hpp"
#include "plugin/report.hpp"
#include "tolmark/tolmark.hpp"

namespace tolmark {

Platform& shipped_platform() {
  static NativePlatform platform;
  return platform;
}

std::u16string build_report(const char16_t* path) { return build_report(shipped_platform(), path); }

std::u16string build_report(const char16_t* path, std::vector<std::string>* reasons) {
  return build_report(shipped_platform(), path, reasons);
}

void attach() { module_notify(shipped_platform(), dll_process_attach); }

void detach() { module_notify(shipped_platform(), dll_process_detach); }

}  // namespace tolmark
