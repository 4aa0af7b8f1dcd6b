#pragma once

// One file's part of the run: its report in the chosen output, and what the
// run says about it on standard error.

#include <string>
#include <vector>

namespace tolmark_tool {

enum class output { rendered, raw, escaped, json, quiet };

struct palette {
  const char* section = "";
  const char* label = "";
  const char* reset = "";
};

struct render_options {
  output mode = output::rendered;
  bool null_terminated = false;  // --raw: a NUL after each report
  bool many = false;             // headings and "(no report)" in the readable layout
  bool verbose = false;          // the reason for each file without a report
  palette colour;
  // What --section and --field keep, in lower case; empty keeps everything.
  std::vector<std::u16string> sections, fields;
};

struct file_result {
  std::string out;  // for standard output; in JSON one array element
  std::string err;  // for standard error, whole lines
  bool reported = false;
  bool trouble = false;  // the file could not be read
};

file_result describe(const std::string& path, const render_options& options);
// The same written over `result`, whose room serves again.
void describe(const std::string& path, const render_options& options, file_result& result);

// Whether the user's locale for characters (LC_ALL, LC_CTYPE or LANG, as
// setlocale finds it) writes UTF-8: names may then keep their printable
// UTF-8. Found at the first call, by a locale object of its own, so that a
// run that quotes no name never loads one.
bool utf8_locale();

// "tolmark: NAME: WHY\n", the name quoted as the readable layout quotes it.
std::string message(const std::string& path, const std::string& why, bool utf8_locale);

}  // namespace tolmark_tool
