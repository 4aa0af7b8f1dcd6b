// tolmark: prints the report of each Windows executable named.

#include <fcntl.h>
#include <getopt.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

#include "common/text_codec.hpp"
#include "tolmark/tolmark.hpp"

#ifndef TOLMARK_VERSION
#define TOLMARK_VERSION "unknown"
#endif

namespace {

enum class output { rendered, raw, escaped };

constexpr const char* usage_text =
    "Usage: tolmark [OPTION]... FILE...\n"
    "Describe Windows executables: header type, machine and characteristics, the\n"
    "managed runtime version, the version resource's strings and numbers, and the\n"
    "signer certificate of an embedded signature.\n"
    "\n"
    "  --raw               print each report exactly as the plugin gives it, as UTF-8,\n"
    "                      markup characters kept (U+0004 before a section header,\n"
    "                      U+0001 before a label, U+0002 before a value), nothing added\n"
    "  -0, --null          with --raw: end each report with a NUL byte, also for a file\n"
    "                      without a report, so that several reports can be split\n"
    "  --escape            one line per file: the report with every code unit outside\n"
    "                      printable ASCII written \\uXXXX and a backslash doubled, or '-'\n"
    "                      for a file without a report\n"
    "  --files-from LIST   also read file names from LIST, one per line ('-': standard\n"
    "                      input)\n"
    "  -h, --help          show this help and exit\n"
    "  --version           show the version and exit\n"
    "\n"
    "By default each report is laid out for reading; with several files each is headed\n"
    "by '======== FILE'. Files that cannot be read are named on standard error and the\n"
    "run goes on.\n"
    "\n"
    "Exit status: 0 when every file had a report, 1 when some had none (not an\n"
    "executable tolmark describes, or unreadable), 2 on a usage error.\n";

void put(const std::string& bytes) { std::fwrite(bytes.data(), 1, bytes.size(), stdout); }

// Why `path` cannot be described, for files the report gives no reason for;
// empty when it opens as a regular file.
std::string unreadable_reason(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return std::strerror(errno);
  struct stat st {};
  std::string reason;
  if (::fstat(fd, &st) != 0)
    reason = std::strerror(errno);
  else if (S_ISDIR(st.st_mode))
    reason = "is a directory";
  else if (!S_ISREG(st.st_mode))
    reason = "not a regular file";
  ::close(fd);
  return reason;
}

bool read_list(const std::string& list, std::vector<std::string>& files) {
  std::ifstream file;
  std::istream* in = &std::cin;
  if (list != "-") {
    file.open(list, std::ios::binary);
    if (!file) return false;
    in = &file;
  }
  for (std::string line; std::getline(*in, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (!line.empty()) files.push_back(line);
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  output mode = output::rendered;
  bool null_terminated = false;
  std::vector<std::string> lists;
  enum { opt_raw = 256, opt_escape, opt_files_from, opt_version };
  const option options[] = {
      {"raw", no_argument, nullptr, opt_raw},
      {"null", no_argument, nullptr, '0'},
      {"escape", no_argument, nullptr, opt_escape},
      {"files-from", required_argument, nullptr, opt_files_from},
      {"help", no_argument, nullptr, 'h'},
      {"version", no_argument, nullptr, opt_version},
      {nullptr, 0, nullptr, 0},
  };
  for (int c; (c = getopt_long(argc, argv, "0h", options, nullptr)) != -1;) {
    switch (c) {
      case opt_raw: mode = output::raw; break;
      case opt_escape: mode = output::escaped; break;
      case '0': null_terminated = true; break;
      case opt_files_from: lists.emplace_back(optarg); break;
      case 'h': std::fputs(usage_text, stdout); return 0;
      case opt_version: std::printf("tolmark %s\n", TOLMARK_VERSION); return 0;
      default: std::fputs("Try 'tolmark --help'.\n", stderr); return 2;
    }
  }
  if (null_terminated && mode != output::raw) {
    std::fputs("tolmark: --null goes with --raw\nTry 'tolmark --help'.\n", stderr);
    return 2;
  }
  std::vector<std::string> files(argv + optind, argv + argc);
  for (const std::string& list : lists) {
    if (!read_list(list, files)) {
      std::fprintf(stderr, "tolmark: %s: %s\n", list.c_str(), std::strerror(errno));
      return 2;
    }
  }
  if (files.empty()) {
    std::fputs("tolmark: no file named\nTry 'tolmark --help'.\n", stderr);
    return 2;
  }

  tolmark::attach();
  bool all_reported = true;
  for (const std::string& path : files) {
    const std::u16string report = tolmark::build_report(tolmark::utf16_from_bytes(path).c_str());
    if (report.empty()) {
      all_reported = false;
      if (const std::string reason = unreadable_reason(path); !reason.empty()) {
        std::fflush(stdout);
        std::fprintf(stderr, "tolmark: %s: %s\n", path.c_str(), reason.c_str());
      }
    }
    switch (mode) {
      case output::raw:
        put(tolmark::utf8_from_utf16(report));
        if (null_terminated) put(std::string(1, '\0'));
        break;
      case output::escaped:
        put(report.empty() ? "-\n" : tolmark::escaped_line(report) + "\n");
        break;
      case output::rendered:
        if (files.size() > 1) put("======== " + path + "\n");
        if (!report.empty())
          put(tolmark::utf8_from_utf16(tolmark::rendered_text(report)));
        else if (files.size() > 1)
          put("(no report)\n");
        break;
    }
  }
  tolmark::detach();
  return std::fflush(stdout) == 0 && all_reported ? 0 : 1;
}
