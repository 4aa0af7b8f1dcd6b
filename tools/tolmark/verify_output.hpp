#pragma once

// tolmark --verify: its options, and each file's verification laid out for
// reading or as JSON.

#include <memory>
#include <string>
#include <vector>

#include "verify/authenticode.hpp"

namespace tolmark_tool {

struct verify_options {
  bool on = false;
  std::vector<std::string> ca_files;
  std::vector<std::string> ca_paths;
};

// Exit statuses beside 0 (every file verified), 1 (some file unreadable or
// no PE image) and 2 (usage).
constexpr int exit_not_verified = 3;     // some file failed, or is unsigned
constexpr int exit_chain_unchecked = 4;  // every file intact and signed; no roots to check chains

class verify_run {
 public:
  // The run the options ask for; null when they are wrong, the reason
  // printed and `status` set to 2, or when --verify is not given.
  static std::unique_ptr<verify_run> start(const verify_options& options, bool json,
                                           bool plain_report_mode, bool coloured, int& status);
  // The verification of `path`: a readable block (headed when `headed`), or
  // a JSON array element preceded by `separator`.
  std::string file(const std::string& path, bool headed, const char* separator);
  // The run's exit status, given that standard output was written.
  int exit_status(bool written) const;

 private:
  verify_run() = default;
  tolmark::verify::store_ptr roots_;
  bool json_ = false;
  bool coloured_ = false;
  tolmark::verify::status worst_ = tolmark::verify::status::valid;
  bool any_unreadable_ = false;
};

}  // namespace tolmark_tool
