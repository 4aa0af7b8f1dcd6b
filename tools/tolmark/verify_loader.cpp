// Loads the verifier module when a run asks to verify, from beside the tool
// in the build tree or from the library directory of the prefix it is
// installed under.

#include <dlfcn.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "verify_module/verify_output.hpp"

#ifndef TOLMARK_VERIFY_MODULE
#define TOLMARK_VERIFY_MODULE "../lib/tolmark/tolmark-verify.so"
#endif

namespace tolmark_tool {
namespace {

// The directory of the running tool, with a trailing slash; empty when it
// cannot be told.
std::string own_directory() {
  std::string path(4096, '\0');
  const ssize_t n = ::readlink("/proc/self/exe", path.data(), path.size());
  if (n <= 0 || static_cast<std::size_t>(n) >= path.size()) return {};
  path.resize(static_cast<std::size_t>(n));
  return path.substr(0, path.rfind('/') + 1);
}

verify_start_fn load_verifier(std::string& error) {
  const std::string here = own_directory();
  if (here.empty()) {
    error = "cannot tell where the tool lies, so cannot find its verifier";
    return nullptr;
  }
  for (const std::string& candidate : {here + TOLMARK_VERIFY_MODULE, here + "tolmark-verify.so"}) {
    void* module = ::dlopen(candidate.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!module) {
      if (::access(candidate.c_str(), F_OK) == 0) {
        const char* why = ::dlerror();
        error = why ? why : candidate + ": cannot be loaded";
        return nullptr;
      }
      continue;
    }
    // Kept loaded for the rest of the run: its objects live as long.
    if (void* entry = ::dlsym(module, verify_start_name))
      return reinterpret_cast<verify_start_fn>(entry);
    error = candidate + ": no " + verify_start_name;
    return nullptr;
  }
  error = "the verifier tolmark-verify.so is not installed beside the tool (" + here +
          TOLMARK_VERIFY_MODULE + ")";
  return nullptr;
}

}  // namespace

std::unique_ptr<verify_run> verify_run::start(const verify_options& options, bool json,
                                              bool plain_report_mode, bool coloured, int& status) {
  status = 0;
  const auto usage = [&](const char* why) {
    std::fprintf(stderr, "tolmark: %s\nTry 'tolmark --help'.\n", why);
    status = 2;
    return nullptr;
  };
  if (!options.on) {
    if (!options.ca_files.empty() || !options.ca_paths.empty())
      return usage("--ca-file and --ca-path go with --verify");
    if (options.strict || options.all) return usage("--strict and --all go with --verify");
    return nullptr;
  }
  if (plain_report_mode) return usage("--verify gives the readable layout or --json only");
  std::string error;
  const verify_start_fn start_run = load_verifier(error);
  if (!start_run) {
    std::fprintf(stderr, "tolmark: %s\n", error.c_str());
    status = 2;
    return nullptr;
  }
  return std::unique_ptr<verify_run>{start_run(options, json, coloured, status)};
}

}  // namespace tolmark_tool
