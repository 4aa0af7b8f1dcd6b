// tolmark: prints the report of each Windows executable named.

#include <getopt.h>
#include <unistd.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "inputs.hpp"
#include "job_count.hpp"
#include "names.hpp"
#include "ordered_pool.hpp"
#include "render.hpp"
#include "tolmark/tolmark.hpp"
#include "verify_module/verify_output.hpp"

#ifndef TOLMARK_VERSION
#define TOLMARK_VERSION "unknown"
#endif

namespace {

// A list's descriptor, closed when the run is done with it.
struct descriptor {
  int fd;
  explicit descriptor(int f) : fd(f) {}
  descriptor(descriptor&& other) noexcept : fd(other.fd) { other.fd = -1; }
  descriptor(const descriptor&) = delete;
  descriptor& operator=(const descriptor&) = delete;
  descriptor& operator=(descriptor&&) = delete;
  ~descriptor() {
    if (fd >= 0) ::close(fd);
  }
};

using namespace tolmark_tool;

// The options, --help's text and the names --section and --field know, made
// from the table in options.py.
#include "options.inc"

int usage_error(const std::string& why) {
  std::fprintf(stderr, "tolmark: %s\nTry 'tolmark --help'.\n", why.c_str());
  return 2;
}

// Writes `text` and exits as a run does: 2, with a message, when it could
// not be written (--help >/dev/full).
int print_and_exit(const char* text) {
  if (std::fputs(text, stdout) < 0 || std::fflush(stdout) != 0) {
    std::fprintf(stderr, "tolmark: write error: %s\n", std::strerror(errno));
    return 2;
  }
  return 0;
}

// Why `path` will not do as a file (or, with `dir`, a directory) to read;
// empty when it will.
std::string not_there(const std::string& path, bool dir) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0)
    return errno == ENOENT ? "no such file or directory" : std::strerror(errno);
  if (dir && !S_ISDIR(st.st_mode)) return "not a directory";
  if (!dir && S_ISDIR(st.st_mode)) return "a directory, not a file";
  return {};
}

// The first name of `wanted` that is none of `known`, as a message listing
// the known ones; empty when every name is known.
template <std::size_t N>
std::string unknown_name(const char* option, const std::vector<std::u16string>& wanted,
                         const char* const (&known)[N]) {
  for (const std::u16string& w : wanted) {
    bool found = false;
    for (const char* k : known) {
      std::u16string lower = tolmark::utf16_from_bytes(k);
      for (char16_t& c : lower)
        if (c >= u'A' && c <= u'Z') c = static_cast<char16_t>(c - u'A' + u'a');
      found |= lower == w;
    }
    if (found) continue;
    const bool section = std::strcmp(option, "--section") == 0;
    std::string why = std::string{option} + ": no " + (section ? "section" : "field") + " '" +
                      tolmark::utf8_from_utf16(w) + "'; the " + (section ? "sections" : "fields") +
                      " are:";
    for (const char* k : known) why += std::string{k == known[0] ? " " : ", "} + k;
    return why;
  }
  return {};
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
    if (write_failed_) return 2;  // whatever the run found, --verify's included
    if (verify) return verify->exit_status(true);
    if (options_.mode == output::quiet && reported_) return 0;
    if (trouble_) return 2;
    return reported_ ? 0 : 1;
  }

 private:
  bool write(std::string_view bytes) {
    if (write_failed_) return false;
    // Standard output is written by one thread at a time, this one.
    if (::fwrite_unlocked(bytes.data(), 1, bytes.size(), stdout) != bytes.size()) {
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
  // Describes a file over the result given, whose room serves again.
  using work_fn = std::function<void(const std::string&, file_result&)>;
  run_sink(run_output& out, unsigned jobs, work_fn work) : out_(out), work_(std::move(work)) {
    if (jobs > 1)
      pool_.emplace(
          jobs,
          [this](const std::string& path) {
            file_result r;
            work_(path, r);
            return r;
          },
          [this](const file_result& r) { return out_.emit(r); });
  }
  // Described here, the name is left to the caller, whose room serves the
  // next one, and so is the result.
  bool file(std::string&& path) override {
    if (pool_) return pool_->submit(std::move(path));
    work_(path, serial_);
    return out_.emit(serial_);
  }
  bool error(const std::string& path, const std::string& why) override {
    file_result r;
    r.err = message(path, why, utf8_locale());
    r.trouble = true;
    if (pool_) return pool_->submit_done(std::move(r));
    return out_.emit(r);
  }
  bool pause() override { return pool_ ? pool_->pause() : true; }
  void finish() {
    if (pool_) pool_->finish();
  }

 private:
  run_output& out_;
  work_fn work_;
  file_result serial_;
  std::optional<ordered_pool> pool_;
};

}  // namespace

int main(int argc, char** argv) {
  argv[0] = const_cast<char*>("tolmark");  // how getopt's messages name the program
  render_options options;
  bool null_delimited = false, recursive = false, follow = false;
  long jobs = 0;  // the default, found only when several files are to be described
  std::string color = "auto";
  std::string output_option;  // the output form given, as spelled in messages
  std::vector<std::string> lists;
  verify_options verify_options;
  for (int c; (c = getopt_long(argc, argv, short_options, long_options, nullptr)) != -1;) {
    switch (c) {
      case opt_raw:
      case opt_escape:
      case opt_json:
      case 'q': {
        // One output form a run: a second one is a mistake, not a choice.
        const char* spelled = c == opt_raw      ? "--raw"
                              : c == opt_escape ? "--escape"
                              : c == opt_json   ? "--json"
                                                : "--quiet";
        if (!output_option.empty() && output_option != spelled)
          return usage_error(output_option + " and " + spelled + " choose different outputs");
        output_option = spelled;
        options.mode = c == opt_raw      ? output::raw
                       : c == opt_escape ? output::escaped
                       : c == opt_json   ? output::json
                                         : output::quiet;
        break;
      }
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
      case 'h': return print_and_exit(usage_text);
      case opt_version: return print_and_exit("tolmark " TOLMARK_VERSION "\n");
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
  if (const std::string why = unknown_name("--section", options.sections, known_sections);
      !why.empty())
    return usage_error(why);
  if (const std::string why = unknown_name("--field", options.fields, known_fields); !why.empty())
    return usage_error(why);
  // A root file or folder that is not there is named as such, before the
  // verifier tries to read certificates from it.
  for (const std::string& file : verify_options.ca_files)
    if (const std::string why = not_there(file, false); !why.empty())
      return usage_error("--ca-file " + quoted_name(file, utf8_locale()) + ": " + why);
  for (const std::string& dir : verify_options.ca_paths)
    if (const std::string why = not_there(dir, true); !why.empty())
      return usage_error("--ca-path " + quoted_name(dir, utf8_locale()) + ": " + why);
  const std::vector<std::string> named(argv + optind, argv + argc);
  // Lists are opened up front, so that a missing one is a usage error, and
  // read as the run goes: a list of any length costs no memory.
  std::vector<descriptor> list_files;
  for (const std::string& list : lists) {
    if (list == "-") continue;
    if (const std::string why = not_there(list, false); !why.empty())
      return usage_error("--files-from " + quoted_name(list, utf8_locale()) + ": " + why);
    list_files.emplace_back(::open(list.c_str(), O_RDONLY | O_CLOEXEC));
    if (list_files.back().fd < 0)
      return usage_error("--files-from " + quoted_name(list, utf8_locale()) + ": " +
                         std::strerror(errno));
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
  run_sink::work_fn work = [&options](const std::string& path, file_result& r) {
    describe(path, options, r);
  };
  if (verify)
    work = [&verify, &options](const std::string& path, file_result& r) {
      r = file_result{};
      r.out = verify->file(path, options.many, "", r.err);
    };

  static char buffer[1 << 16];
  std::setvbuf(stdout, buffer, _IOFBF, sizeof buffer);

  tolmark::attach();
  run_output out(options);
  int status;
  {
    // One file alone is described on this thread: a previewer starts no workers.
    if (options.many && jobs == 0) jobs = static_cast<long>(default_jobs());
    run_sink sink(out, options.many ? static_cast<unsigned>(jobs) : 1, work);
    bool go_on = true;
    for (const std::string& path : named) {
      struct stat st {};
      if (recursive && ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode))
        go_on = walk_tree(path, follow, sink);
      else
        go_on = sink.file(std::string{path});
      if (!go_on) break;
    }
    std::size_t next_file = 0;
    for (const std::string& list : lists) {
      if (!go_on) break;
      const int fd = list == "-" ? STDIN_FILENO : list_files[next_file++].fd;
      go_on = read_list(fd, null_delimited ? '\0' : '\n', sink);
    }
    sink.finish();
  }
  status = out.finish(verify.get());
  tolmark::detach();
  return status;
}
