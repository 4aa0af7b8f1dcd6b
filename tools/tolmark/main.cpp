// tolmark: prints the report of each Windows executable named.

#include <fcntl.h>
#include <getopt.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "tolmark/tolmark.hpp"
#include "verify_output.hpp"

#ifndef TOLMARK_VERSION
#define TOLMARK_VERSION "unknown"
#endif

namespace {

namespace fs = std::filesystem;

enum class output { rendered, raw, escaped, json };

constexpr const char* usage_text =
    "Usage: tolmark [OPTION]... FILE...\n"
    "Describe Windows executables: header type, machine and characteristics, the\n"
    "managed runtime version, the version resource's strings and numbers, and the\n"
    "signer certificate of an embedded signature (shown, not verified).\n"
    "\n"
    "Output:\n"
    "  (default)           each report laid out for reading; with several files each\n"
    "                      is headed by '======== FILE'\n"
    "  --json              one JSON array for the run: for each file an object with\n"
    "                      \"path\" and \"sections\" (each with \"name\" and \"fields\", a\n"
    "                      list of {\"label\", \"value\"} in report order), \"sections\"\n"
    "                      being null for a file without a report\n"
    "  --raw               each report exactly as the plugin gives it, as UTF-8,\n"
    "                      markup characters kept (U+0004 before a section header,\n"
    "                      U+0001 before a label, U+0002 before a value), nothing added\n"
    "  -0, --null          with --raw: end each report with a NUL byte, also for a file\n"
    "                      without a report, so that several reports can be split\n"
    "  --escape            one line per file: the report with every code unit outside\n"
    "                      printable ASCII written \\uXXXX and a backslash doubled, or '-'\n"
    "                      for a file without a report\n"
    "  --color[=WHEN]      colour the readable layout: auto (the default: on a terminal,\n"
    "                      unless NO_COLOR is set), always or never\n"
    "\n"
    "Input:\n"
    "  -r, --recursive     describe the regular files below each directory named\n"
    "  -L, --dereference   with -r, follow symbolic links\n"
    "  --files-from LIST   also read file names from LIST, one per line ('-': standard\n"
    "                      input)\n"
    "\n"
    "Verification:\n"
    "  --verify            verify each file's signatures in place of its report:\n"
    "                      integrity, signer, chain and signing time, each signature\n"
    "                      and nested signature with a status, and one for the file\n"
    "  --ca-file FILE      with --verify: trust the roots in FILE (PEM); repeatable\n"
    "  --ca-path DIR       with --verify: trust the roots in DIR (hashed names)\n"
    "\n"
    "  -h, --help          show this help and exit\n"
    "  --version           show the version and exit\n"
    "\n"
    "Files that cannot be read are named on standard error and the run goes on.\n"
    "Exit status: 0 when every file had a report, 1 when some had none (not an\n"
    "executable tolmark describes, or unreadable), 2 on a usage error. With --verify:\n"
    "0 when every file verified against the given roots, 3 when some file did not or\n"
    "is unsigned, 4 when every file is intact and signed but no roots were given.\n";

void put(const std::string& bytes) { std::fwrite(bytes.data(), 1, bytes.size(), stdout); }

void complain(const std::string& path, const std::string& why) {
  std::fflush(stdout);
  std::fprintf(stderr, "tolmark: %s: %s\n", path.c_str(), why.c_str());
}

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

// The regular files below `dir`, in name order.
void walk(const std::string& dir, bool follow, std::vector<std::string>& files) {
  std::error_code error;
  auto options = fs::directory_options::skip_permission_denied;
  if (follow) options |= fs::directory_options::follow_directory_symlink;
  std::vector<std::string> found;
  fs::recursive_directory_iterator it(dir, options, error), end;
  if (error) {
    complain(dir, error.message());
    return;
  }
  for (; it != end; it.increment(error)) {
    if (error) {
      complain(it->path().string(), error.message());
      break;
    }
    const bool regular =
        follow ? it->is_regular_file(error) : it->is_regular_file(error) && !it->is_symlink(error);
    if (regular) found.push_back(it->path().string());
  }
  std::sort(found.begin(), found.end());
  files.insert(files.end(), found.begin(), found.end());
}

struct palette {
  const char* section = "";
  const char* label = "";
  const char* reset = "";
};

std::string readable(const std::vector<tolmark::report_section>& sections, const palette& colour) {
  std::string out;
  for (const auto& section : sections) {
    if (!out.empty()) out += '\n';
    out += std::string(colour.section) + "[" + tolmark::utf8_from_utf16(section.title) + "]" +
           colour.reset + tolmark::utf8_from_utf16(section.trailer) + "\n";
    for (const auto& field : section.fields) {
      std::string label = tolmark::utf8_from_utf16(field.label) + ":";
      if (label.size() < 18) label.resize(18, ' ');
      std::string value = tolmark::utf8_from_utf16(field.value);
      while (!value.empty() && value.back() == ' ') value.pop_back();
      out += std::string(colour.label) + label + colour.reset + value + "\n";
    }
  }
  return out;
}

nlohmann::ordered_json json_of(const std::string& path, const std::u16string& report) {
  nlohmann::ordered_json entry{{"path", path}};
  if (report.empty()) {
    entry["sections"] = nullptr;
    return entry;
  }
  nlohmann::ordered_json sections = nlohmann::ordered_json::array();
  for (const auto& section : tolmark::parse_report(report)) {
    nlohmann::ordered_json fields = nlohmann::ordered_json::array();
    for (const auto& field : section.fields)
      fields.push_back({{"label", tolmark::utf8_from_utf16(field.label)},
                        {"value", tolmark::utf8_from_utf16(field.value)}});
    nlohmann::ordered_json s{{"name", tolmark::utf8_from_utf16(section.title)}, {"fields", fields}};
    if (!section.trailer.empty()) s["text"] = tolmark::utf8_from_utf16(section.trailer);
    sections.push_back(std::move(s));
  }
  entry["sections"] = std::move(sections);
  return entry;
}

}  // namespace

int main(int argc, char** argv) {
  output mode = output::rendered;
  bool null_terminated = false, recursive = false, follow = false;
  std::string color = "auto";
  std::vector<std::string> lists;
  tolmark_tool::verify_options verify_options;
  enum { opt_raw = 256, opt_escape, opt_json, opt_color, opt_files_from, opt_version };
  enum { opt_verify = 384, opt_ca_file, opt_ca_path };
  const option options[] = {
      {"raw", no_argument, nullptr, opt_raw},
      {"null", no_argument, nullptr, '0'},
      {"escape", no_argument, nullptr, opt_escape},
      {"json", no_argument, nullptr, opt_json},
      {"color", optional_argument, nullptr, opt_color},
      {"colour", optional_argument, nullptr, opt_color},
      {"recursive", no_argument, nullptr, 'r'},
      {"dereference", no_argument, nullptr, 'L'},
      {"files-from", required_argument, nullptr, opt_files_from},
      {"help", no_argument, nullptr, 'h'},
      {"version", no_argument, nullptr, opt_version},
      {"verify", no_argument, nullptr, opt_verify},
      {"ca-file", required_argument, nullptr, opt_ca_file},
      {"ca-path", required_argument, nullptr, opt_ca_path},
      {nullptr, 0, nullptr, 0},
  };
  for (int c; (c = getopt_long(argc, argv, "0hrL", options, nullptr)) != -1;) {
    switch (c) {
      case opt_raw: mode = output::raw; break;
      case opt_escape: mode = output::escaped; break;
      case opt_json: mode = output::json; break;
      case opt_color: color = optarg ? optarg : "always"; break;
      case '0': null_terminated = true; break;
      case 'r': recursive = true; break;
      case 'L': follow = true; break;
      case opt_files_from: lists.emplace_back(optarg); break;
      case opt_verify: verify_options.on = true; break;
      case opt_ca_file: verify_options.ca_files.emplace_back(optarg); break;
      case opt_ca_path: verify_options.ca_paths.emplace_back(optarg); break;
      case 'h': std::fputs(usage_text, stdout); return 0;
      case opt_version: std::printf("tolmark %s\n", TOLMARK_VERSION); return 0;
      default: std::fputs("Try 'tolmark --help'.\n", stderr); return 2;
    }
  }
  if (color != "auto" && color != "always" && color != "never") {
    std::fprintf(stderr, "tolmark: --color takes auto, always or never, not '%s'\n", color.c_str());
    return 2;
  }
  if (null_terminated && mode != output::raw) {
    std::fputs("tolmark: --null goes with --raw\nTry 'tolmark --help'.\n", stderr);
    return 2;
  }
  const std::vector<std::string> named(argv + optind, argv + argc);
  // Lists are opened up front, so that a missing one is a usage error, and
  // read as the run goes: a list of any length costs no memory.
  std::vector<std::unique_ptr<std::ifstream>> list_files;
  for (const std::string& list : lists) {
    if (list == "-") continue;
    list_files.push_back(std::make_unique<std::ifstream>(list, std::ios::binary));
    if (!*list_files.back()) {
      std::fprintf(stderr, "tolmark: %s: %s\n", list.c_str(), std::strerror(errno));
      return 2;
    }
  }
  if (named.empty() && lists.empty()) {
    std::fputs("tolmark: no file named\nTry 'tolmark --help'.\n", stderr);
    return 2;
  }
  const bool many = named.size() > 1 || !lists.empty() || recursive;

  const char* no_color = std::getenv("NO_COLOR");
  const bool coloured =
      color == "always" || (color == "auto" && ::isatty(STDOUT_FILENO) && !(no_color && *no_color));
  const palette colour = coloured ? palette{"\033[1;34m", "\033[2m", "\033[0m"} : palette{};
  int verify_status = 0;
  const auto verify = tolmark_tool::verify_run::start(
      verify_options, mode == output::json, mode == output::raw || mode == output::escaped,
      coloured, verify_status);
  if (verify_status) return verify_status;

  tolmark::attach();
  bool all_reported = true;
  bool first_json = true;
  if (mode == output::json) put("[");
  const auto describe = [&](const std::string& path) {
    if (verify) {
      put(verify->file(path, many, first_json ? "\n" : ",\n"));
      first_json = false;
      return;
    }
    const std::u16string report = tolmark::build_report(tolmark::utf16_from_bytes(path).c_str());
    if (report.empty()) {
      all_reported = false;
      if (const std::string reason = unreadable_reason(path); !reason.empty())
        complain(path, reason);
    }
    switch (mode) {
      case output::raw:
        put(tolmark::utf8_from_utf16(report));
        if (null_terminated) put(std::string(1, '\0'));
        break;
      case output::escaped:
        put(report.empty() ? "-\n" : tolmark::escaped_line(report) + "\n");
        break;
      case output::json:
        put(std::string(first_json ? "\n" : ",\n") +
            json_of(path, report)
                .dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace));
        first_json = false;
        break;
      case output::rendered:
        if (many) put("======== " + path + "\n");
        if (!report.empty())
          put(readable(tolmark::parse_report(report), colour));
        else if (many)
          put("(no report)\n");
        break;
    }
  };
  for (const std::string& path : named) {
    std::error_code error;
    if (recursive && fs::is_directory(path, error)) {
      std::vector<std::string> below;
      walk(path, follow, below);
      for (const std::string& file : below) describe(file);
    } else {
      describe(path);
    }
  }
  std::size_t next_file = 0;
  for (const std::string& list : lists) {
    std::istream& in = list == "-" ? std::cin : *list_files[next_file++];
    for (std::string line; std::getline(in, line);) {
      if (!line.empty() && line.back() == '\r') line.pop_back();
      if (!line.empty()) describe(line);
    }
  }
  tolmark::detach();
  if (mode == output::json) put(first_json ? "]\n" : "\n]\n");
  if (verify) return verify->exit_status(std::fflush(stdout) == 0);
  return std::fflush(stdout) == 0 && all_reported ? 0 : 1;
}
