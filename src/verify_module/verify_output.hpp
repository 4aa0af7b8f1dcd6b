#pragma once

// tolmark --verify: its options, and each file's verification laid out for
// reading or as JSON. The verifier is a module of its own (tolmark-verify.so,
// with libcrypto), loaded only by a run that verifies: a run that only
// reports never loads libcrypto, which would cost most of its start-up.

#include <memory>
#include <string>
#include <vector>

namespace tolmark_tool {

struct verify_options {
  bool on = false;
  std::vector<std::string> ca_files;
  std::vector<std::string> ca_paths;
  bool strict = false;  // --strict: refuse bytes inside an entry after its message
  bool all = false;     // --all: a file is valid only when every signature in it is
};

// Exit statuses beside 0 (every file verified), 1 (some file unreadable or
// no PE image) and 2 (usage, or the output could not be written).
constexpr int exit_not_verified = 3;     // some file failed, or is unsigned
constexpr int exit_chain_unchecked = 4;  // every file intact and signed; no roots to check chains

class verify_run {
 public:
  virtual ~verify_run() = default;
  // The run the options ask for; null when they are wrong or the verifier
  // cannot be loaded (the reason printed and `status` set to 2), or when
  // --verify is not given.
  static std::unique_ptr<verify_run> start(const verify_options& options, bool json,
                                           bool plain_report_mode, bool coloured, int& status);
  // The verification of `path`: a readable block (headed when `headed`), or
  // a JSON array element preceded by `separator`; what goes to standard
  // error in `err`. Safe to call from several threads at once.
  virtual std::string file(const std::string& path, bool headed, const char* separator,
                           std::string& err) = 0;
  // The run's exit status, given that standard output was written.
  virtual int exit_status(bool written) const = 0;
};

// The module's one entry, by this name: a run for options that ask for one,
// or null with the reason printed and `status` set to 2.
using verify_start_fn = verify_run* (*)(const verify_options& options, bool json, bool coloured,
                                        int& status);
inline constexpr const char* verify_start_name = "tolmark_verify_start";

}  // namespace tolmark_tool
