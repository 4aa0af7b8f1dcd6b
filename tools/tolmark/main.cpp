// tolmark: prints the report of each Windows executable named.

#include <getopt.h>
#include <langinfo.h>
#include <unistd.h>

#include <sys/stat.h>
#include <cerrno>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "inputs.hpp"
#include "job_count.hpp"
#include "ordered_pool.hpp"
#include "render.hpp"
#include "tolmark/tolmark.hpp"
#include "verify_output.hpp"

#ifndef TOLMARK_VERSION
#define TOLMARK_VERSION "unknown"
#endif

namespace {

using namespace tolmark_tool;

constexpr const char* usage_text =
    "Usage: tolmark [OPTION]... FILE...\n"
    "Describe Windows executables: header type, machine and characteristics, the\n"
    "managed runtime version, the version resource's strings and numbers, and the\n"
    "signer certificate of an embedded signature (shown, not verified).\n"
    "\n"
    "Output:\n"
    "  (default)           each report laid out for reading; with several files each\n"
    "                      is headed by '======== FILE', the name quoted as a shell\n"
    "                      would read it where it has to be\n"
    "  --json              one JSON array for the run, an element a file: \"path\",\n"
    "                      \"sections\" (each with \"name\" and \"fields\", a list of\n"
    "                      {\"label\", \"value\"} in report order, with locale-free\n"
    "                      forms beside some values), null for a file without a report\n"
    "  --raw               each report exactly as the plugin gives it, as UTF-8,\n"
    "                      markup characters kept (U+0004 before a section header,\n"
    "                      U+0001 before a label, U+0002 before a value), nothing added\n"
    "  --escape            one line per file: the name and the report, a tab between,\n"
    "                      every code unit outside printable ASCII written \\uXXXX and a\n"
    "                      backslash doubled; '-' for a file without a report\n"
    "  -q, --quiet         print nothing; exit 0 at the first file with a report\n"
    "  --section LIST      show only these sections (comma-separated names, such as\n"
    "                      EXEHeader,SignatureInfo)\n"
    "  --field LIST        show only these fields (comma-separated labels)\n"
    "  --color[=WHEN]      colour the readable layout: auto (the default: on a terminal,\n"
    "                      unless NO_COLOR is set), always or never\n"
    "  -v, --verbose       say on standard error why a file has no report, and why\n"
    "                      each part of a report that is missing is missing\n"
    "\n"
    "Input:\n"
    "  -r, --recursive     describe the regular files below each directory named\n"
    "  -L, --dereference   with -r, follow symbolic links\n"
    "  --files-from LIST   also read file names from LIST, one per line ('-': standard\n"
    "                      input)\n"
    "  -0, --null          names in lists end with a NUL byte, not a line feed; with\n"
    "                      --raw, each report ends with a NUL byte as well\n"
    "  -j, --jobs N        describe N files at a time (default: one per CPU it may use;\n"
    "                      1 for one at a time); the output is the same\n"
    "\n"
    "Verification:\n"
    "  --verify            verify each file's signatures in place of its report:\n"
    "                      integrity, signer, chain and signing time, each signature\n"
    "                      and nested signature with a status, and one for the file\n"
    "  --ca-file FILE      with --verify: trust the roots in FILE (PEM); repeatable\n"
    "  --ca-path DIR       with --verify: trust the roots in DIR (hashed names)\n"
    "  --strict            with --verify: refuse bytes inside the certificate entry\n"
    "                      after the signature, which Windows accepts by default\n"
    "  --all               with --verify: a file is valid only when every signature\n"
    "                      in it is\n"
    "\n"
    "  -h, --help          show this help and exit\n"
    "  --version           show the version and exit\n"
    "\n"
    "Exit status: 0 when some file had a report, 1 when none had, 2 when a file or\n"
    "directory could not be read, the output could not be written, or on a usage\n"
    "error (with -q, 0 whenever a report was found). With --verify: 0 when every\n"
    "file verified against the given roots, 1 when some file could not be read or\n"
    "is no PE image, 2 when the output could not be written, 3 when some file did\n"
    "not verify or is unsigned, 4 when every file is intact and signed but no roots\n"
    "were given.\n";

int usage_error(const std::string& why) {
  std::fprintf(stderr, "tolmark: %s\nTry 'tolmark --help'.\n", why.c_str());
  return 2;
}

std::vector<std::u16string> names_of(const char* list) {
  std::vector<std::u16string> names;
  std::u16string text = tolmark::utf16_from_bytes(list);
  for (std::size_t at = 0; at <= text.size();) {
    std::size_t end = text.find(u',', at);
    if (end == std::u16string::npos) end = text.size();
    std::u16string name = text.substr(at, end - at);
    if (name.size() >= 2 && name.front() == u'[' && name.back() == u']')
      name = name.substr(1, name.size() - 2);
    for (char16_t& c : name)
      if (c >= u'A' && c <= u'Z') c = static_cast<char16_t>(c - u'A' + u'a');
    if (!name.empty()) names.push_back(name);
    at = end + 1;
  }
  return names;
}

// Writes each result as it comes, in order, and keeps what the exit status
// needs.
class run_output {
 public:
  explicit run_output(const render_options& options) : options_(options) {}

  bool emit(const file_result& r) {
    if (!r.err.empty()) {
      std::fflush(stdout);  // the message lands after the output before it
      std::fwrite(r.err.data(), 1, r.err.size(), stderr);
    }
    reported_ |= r.reported;
    trouble_ |= r.trouble;
    if (options_.mode == output::quiet) return !r.reported;
    if (options_.mode == output::json && (r.reported || !r.out.empty())) {
      if (r.out.empty()) return true;  // a message of the walk
      if (!write(first_ ? "[\n" : ",\n")) return false;
      first_ = false;
    }
    return write(r.out);
  }

  int finish(const verify_run* verify) {
    if (options_.mode == output::json) write(first_ ? "[]\n" : "\n]\n");
    if (!write_failed_ && std::fflush(stdout) != 0) {
      write_failed_ = true;
      write_errno_ = errno;
    }
    if (write_failed_)
      std::fprintf(stderr, "tolmark: write error: %s\n", std::strerror(write_errno_));
    if (verify) return verify->exit_status(!write_failed_);
    if (write_failed_) return 2;
    if (options_.mode == output::quiet && reported_) return 0;
    if (trouble_) return 2;
    return reported_ ? 0 : 1;
  }

 private:
  bool write(std::string_view bytes) {
    if (write_failed_) return false;
    if (std::fwrite(bytes.data(), 1, bytes.size(), stdout) != bytes.size()) {
      write_failed_ = true;
      write_errno_ = errno;
    }
    return !write_failed_;
  }

  const render_options& options_;
  bool first_ = true, reported_ = false, trouble_ = false, write_failed_ = false;
  int write_errno_ = 0;
};

// Files straight to the output, or through the workers when there are several.
class run_sink : public input_sink {
 public:
  using work_fn = std::function<file_result(const std::string&)>;
  run_sink(const render_options& options, run_output& out, unsigned jobs, work_fn work)
      : options_(options), out_(out), work_(std::move(work)) {
    if (jobs > 1) pool_.emplace(jobs, work_, [this](const file_result& r) { return out_.emit(r); });
  }
  bool file(std::string path) override {
    if (pool_) return pool_->submit(std::move(path));
    return out_.emit(work_(path));
  }
  bool error(const std::string& path, const std::string& why) override {
    file_result r;
    r.err = message(path, why, options_.utf8_locale);
    r.trouble = true;
    if (pool_) return pool_->submit_done(std::move(r));
    return out_.emit(r);
  }
  bool pause() override { return pool_ ? pool_->pause() : true; }
  void finish() {
    if (pool_) pool_->finish();
  }

 private:
  const render_options& options_;
  run_output& out_;
  work_fn work_;
  std::optional<ordered_pool> pool_;
};

}  // namespace

int main(int argc, char** argv) {
  argv[0] = const_cast<char*>("tolmark");  // how getopt's messages name the program
  std::setlocale(LC_CTYPE, "");
  render_options options;
  options.utf8_locale = std::strcmp(nl_langinfo(CODESET), "UTF-8") == 0;
  bool null_delimited = false, recursive = false, follow = false;
  long jobs = 0;  // the default, found only when several files are to be described
  std::string color = "auto";
  std::vector<std::string> lists;
  verify_options verify_options;
  enum {
    opt_raw = 256,
    opt_escape,
    opt_json,
    opt_color,
    opt_files_from,
    opt_version,
    opt_section,
    opt_field
  };
  enum { opt_verify = 384, opt_ca_file, opt_ca_path, opt_strict, opt_all };
  const option long_options[] = {
      {"raw", no_argument, nullptr, opt_raw},
      {"null", no_argument, nullptr, '0'},
      {"escape", no_argument, nullptr, opt_escape},
      {"json", no_argument, nullptr, opt_json},
      {"quiet", no_argument, nullptr, 'q'},
      {"silent", no_argument, nullptr, 'q'},
      {"section", required_argument, nullptr, opt_section},
      {"field", required_argument, nullptr, opt_field},
      {"color", optional_argument, nullptr, opt_color},
      {"colour", optional_argument, nullptr, opt_color},
      {"verbose", no_argument, nullptr, 'v'},
      {"recursive", no_argument, nullptr, 'r'},
      {"dereference", no_argument, nullptr, 'L'},
      {"files-from", required_argument, nullptr, opt_files_from},
      {"jobs", required_argument, nullptr, 'j'},
      {"help", no_argument, nullptr, 'h'},
      {"version", no_argument, nullptr, opt_version},
      {"verify", no_argument, nullptr, opt_verify},
      {"ca-file", required_argument, nullptr, opt_ca_file},
      {"ca-path", required_argument, nullptr, opt_ca_path},
      {"strict", no_argument, nullptr, opt_strict},
      {"all", no_argument, nullptr, opt_all},
      {nullptr, 0, nullptr, 0},
  };
  for (int c; (c = getopt_long(argc, argv, "0hqrvLj:", long_options, nullptr)) != -1;) {
    switch (c) {
      case opt_raw: options.mode = output::raw; break;
      case opt_escape: options.mode = output::escaped; break;
      case opt_json: options.mode = output::json; break;
      case 'q': options.mode = output::quiet; break;
      case opt_section:
        for (auto& name : names_of(optarg)) options.sections.push_back(std::move(name));
        break;
      case opt_field:
        for (auto& name : names_of(optarg)) options.fields.push_back(std::move(name));
        break;
      case opt_color: color = optarg ? optarg : "always"; break;
      case 'v': options.verbose = true; break;
      case '0': null_delimited = true; break;
      case 'r': recursive = true; break;
      case 'L': follow = true; break;
      case opt_files_from: lists.emplace_back(optarg); break;
      case opt_verify: verify_options.on = true; break;
      case opt_ca_file: verify_options.ca_files.emplace_back(optarg); break;
      case opt_ca_path: verify_options.ca_paths.emplace_back(optarg); break;
      case opt_strict: verify_options.strict = true; break;
      case opt_all: verify_options.all = true; break;
      case 'j': {
        char* end = nullptr;
        errno = 0;
        jobs = std::strtol(optarg, &end, 10);
        if (errno || end == optarg || *end || jobs < 1 || jobs > 1024)
          return usage_error(std::string{"-j takes a number of jobs from 1 to 1024, not '"} +
                             optarg + "'");
        break;
      }
      case 'h': std::fputs(usage_text, stdout); return 0;
      case opt_version: std::printf("tolmark %s\n", TOLMARK_VERSION); return 0;
      default: std::fputs("Try 'tolmark --help'.\n", stderr); return 2;
    }
  }
  if (color != "auto" && color != "always" && color != "never")
    return usage_error("--color takes auto, always or never, not '" + color + "'");
  if (null_delimited && options.mode != output::raw && lists.empty())
    return usage_error("--null goes with --raw or --files-from");
  options.null_terminated = null_delimited && options.mode == output::raw;
  if ((!options.sections.empty() || !options.fields.empty()) &&
      (options.mode == output::raw || options.mode == output::escaped))
    return usage_error("--section and --field go with the readable layout or --json");
  const std::vector<std::string> named(argv + optind, argv + argc);
  // Lists are opened up front, so that a missing one is a usage error, and
  // read as the run goes: a list of any length costs no memory.
  std::vector<std::unique_ptr<std::ifstream>> list_files;
  for (const std::string& list : lists) {
    if (list == "-") continue;
    list_files.push_back(std::make_unique<std::ifstream>(list, std::ios::binary));
    if (!*list_files.back()) return usage_error(list + ": " + std::strerror(errno));
  }
  if (named.empty() && lists.empty()) return usage_error("no file named");
  options.many = named.size() > 1 || !lists.empty() || recursive;

  const char* no_color = std::getenv("NO_COLOR");
  const bool coloured =
      color == "always" || (color == "auto" && ::isatty(STDOUT_FILENO) && !(no_color && *no_color));
  if (coloured) options.colour = palette{"\033[1;34m", "\033[2m", "\033[0m"};
  int verify_status = 0;
  const auto verify = verify_run::start(
      verify_options, options.mode == output::json,
      options.mode == output::raw || options.mode == output::escaped, coloured, verify_status);
  if (verify_status) return verify_status;
  run_sink::work_fn work = [&options](const std::string& path) { return describe(path, options); };
  if (verify)
    work = [&verify, &options](const std::string& path) {
      file_result r;
      r.out = verify->file(path, options.many, "", r.err);
      return r;
    };

  static char buffer[1 << 16];
  std::setvbuf(stdout, buffer, _IOFBF, sizeof buffer);
  std::ios::sync_with_stdio(false);

  tolmark::attach();
  run_output out(options);
  int status;
  {
    // One file alone is described on this thread: a previewer starts no workers.
    if (options.many && jobs == 0) jobs = static_cast<long>(default_jobs());
    run_sink sink(options, out, options.many ? static_cast<unsigned>(jobs) : 1, work);
    bool go_on = true;
    for (const std::string& path : named) {
      struct stat st {};
      if (recursive && ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode))
        go_on = walk_tree(path, follow, sink);
      else
        go_on = sink.file(path);
      if (!go_on) break;
    }
    std::size_t next_file = 0;
    for (const std::string& list : lists) {
      if (!go_on) break;
      std::istream& in = list == "-" ? std::cin : *list_files[next_file++];
      go_on = read_list(in, null_delimited ? '\0' : '\n', sink);
    }
    sink.finish();
  }
  status = out.finish(verify.get());
  tolmark::detach();
  return status;
}
