#include "report/module_state.hpp"

namespace tolmark {

module_handle shim_module = nullptr;
proc_address shim_get_file_version = nullptr;

void module_notify(Platform& platform, std::uint32_t reason) {
  switch (reason) {
    case dll_process_attach:
      shim_module = platform.load_library(u"mscoree.dll");
      if (shim_module)
        shim_get_file_version = platform.get_proc_address(shim_module, "GetFileVersion");
      break;
    case dll_process_detach:
      if (shim_module) platform.free_library(shim_module);
      shim_module = nullptr;
      shim_get_file_version = nullptr;
      break;
    default: break;
  }
}

}  // namespace tolmark
