#pragma once

// What the file managers' properties dialogs show of a report: its sections
// in report order, each a title and fields of a label and a value, as UTF-8
// ready for a widget.

#include <string>
#include <string_view>
#include <vector>

namespace tolmark::desktop {

struct panel_field {
  std::string label;
  std::string value;
};

struct panel_section {
  std::string title;
  std::vector<panel_field> fields;
  std::string note;  // text after the header that is no field: the last-resort error text
};

// The sections for the file at `path`, given as the bytes the file system
// names it by; empty when the file has no report. The file is read once, by
// the library, and nothing escapes: the file managers call this inside their
// own process.
std::vector<panel_section> panel_sections(std::string_view path) noexcept;

// The sections as the command-line tool lays a report out for reading, so
// that a test can compare what a dialog shows with the tool's text.
std::string readable_text(const std::vector<panel_section>& sections);

}  // namespace tolmark::desktop
