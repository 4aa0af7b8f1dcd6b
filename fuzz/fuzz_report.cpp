// The whole native report of an in-memory file: header, runtime, version
// and signature readers together.
#include "memory_platform.hpp"
#include "report/module_state.hpp"
#include "report/report.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  tolmark::fuzzing::memory_platform platform({data, size});
  static const bool attached = [&] {
    tolmark::module_notify(platform, tolmark::dll_process_attach);
    return true;
  }();
  (void)attached;
  const std::u16string report = tolmark::build_report(platform, u"input.exe");
  if (report.find(u'\0') != std::u16string::npos) __builtin_trap();  // no NUL may reach the host
  return 0;
}
