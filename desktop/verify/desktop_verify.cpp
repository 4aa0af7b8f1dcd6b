// The verification as the desktop modules load it: on demand, off the file
// manager's main thread, so that libcrypto is mapped only into a file
// manager that has shown a signed file. One C entry point gives the verdict
// as lines of tab-separated fields, so that no C++ type crosses the module's
// edge:
//   file  STATUS  REASON
//   signature  INDEX  STATUS  SUBJECT  ISSUER  NOT_BEFORE  NOT_AFTER  STAMPED  REASON
// STATUS as status_name() spells it, times in ISO 8601, STAMPED "1" when a
// verified time stamp dates the signature. Tabs and line feeds inside a
// field are written as blanks.

#include <cstdlib>
#include <cstring>
#include <string>

#include "verify/authenticode.hpp"

namespace tv = tolmark::verify;

namespace {

std::string clean(std::string text) {
  for (char& c : text)
    if (c == '\t' || c == '\n' || c == '\r') c = ' ';
  return text;
}

void signature_lines(std::string& out, const tv::signature& s) {
  bool stamped = false;
  for (const tv::timestamp_check& t : s.timestamps) stamped = stamped || t.verified;
  const tv::certificate& c = s.signer.signer;
  out += "signature\t" + clean(s.index) + "\t" + std::string{tv::status_name(s.state)} + "\t" +
         clean(c.subject) + "\t" + clean(c.issuer) + "\t" + clean(c.not_before) + "\t" +
         clean(c.not_after) + "\t" + (stamped ? "1" : "0") + "\t" + clean(s.reason) + "\n";
  for (const tv::signature& nested : s.nested) signature_lines(out, nested);
}

}  // namespace

// The verdict on the file at `path`, checked against the roots in the PEM
// file `roots` when it is not null; a malloc'd text for
// tolmark_desktop_verify_free, or null when memory runs out.
extern "C" __attribute__((visibility("default"))) char* tolmark_desktop_verify(const char* path,
                                                                               const char* roots) {
  try {
    std::string out;
    tv::options how;
    tv::store_ptr store;
    if (roots != nullptr) {
      std::string error;
      store = tv::load_roots({roots}, {}, error);
      if (!store) out += "roots\t" + clean(error) + "\n";
      how.roots = store.get();
    }
    const tv::file_report report = tv::verify_path(path, how);
    out +=
        "file\t" + std::string{tv::status_name(report.state)} + "\t" + clean(report.reason) + "\n";
    for (const tv::signature& s : report.signatures) signature_lines(out, s);
    char* text = static_cast<char*>(std::malloc(out.size() + 1));
    if (text != nullptr) std::memcpy(text, out.c_str(), out.size() + 1);
    return text;
  } catch (...) {
    return nullptr;
  }
}

extern "C" __attribute__((visibility("default"))) void tolmark_desktop_verify_free(char* text) {
  std::free(text);
}
