// The library's verification: the verifier module loaded on the first call,
// from beside the library, so that a program that only reports never loads
// libcrypto.

#include <dlfcn.h>

#include <mutex>
#include <string>

#include "common/text_codec.hpp"
#include "tolmark/tolmark.hpp"

namespace tolmark {
namespace {

using fill_fn = void (*)(const char*, const verify_options&, verification&);

struct verifier {
  fill_fn fill = nullptr;
  std::string error;
};

// The directory of this library, with a trailing slash.
std::string own_directory() {
  Dl_info info{};
  if (!::dladdr(reinterpret_cast<void*>(&own_directory), &info) || !info.dli_fname) return {};
  const std::string path = info.dli_fname;
  const std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string{} : path.substr(0, slash + 1);
}

verifier load() {
  verifier v;
  const std::string here = own_directory();
  if (here.empty()) {
    v.error = "cannot tell where the library lies, so cannot find its verifier";
    return v;
  }
  // Installed: lib/tolmark/tolmark-verify.so beside lib/libtolmark.so; in
  // the build tree the two lie side by side.
  std::string last_error;
  for (const std::string& candidate :
       {here + "tolmark/tolmark-verify.so", here + "tolmark-verify.so"}) {
    void* module = ::dlopen(candidate.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!module) {
      const char* why = ::dlerror();
      if (why) last_error = why;
      continue;
    }
    // Kept loaded for the life of the process: it holds libcrypto's state.
    v.fill = reinterpret_cast<fill_fn>(::dlsym(module, "tolmark_verify_fill"));
    if (!v.fill) v.error = candidate + ": no tolmark_verify_fill";
    return v;
  }
  v.error = "the verifier tolmark-verify.so is not installed beside the library (" + here +
            "tolmark/): " + last_error;
  return v;
}

const verifier& shared_verifier() {
  static const verifier v = load();
  return v;
}

}  // namespace

verification verify_file(const char16_t* path, const verify_options& options) {
  verification out;
  const verifier& v = shared_verifier();
  if (!v.fill) {
    out.error = v.error;
    return out;
  }
  v.fill(bytes_from_utf16(path ? path : u"").c_str(), options, out);
  return out;
}

}  // namespace tolmark
