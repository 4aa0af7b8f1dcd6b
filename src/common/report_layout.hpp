#pragma once

// A report's markup taken apart, and the report laid out for reading: the one
// parser and the one layout that the tool, the library, the desktop panels and
// the DLL's test host all use.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace tolmark {

// Views into the report's own text, so that taking many reports apart
// allocates nothing a field.
struct layout_field {
  std::u16string_view label;  // without its line feed, colon and padding
  std::u16string_view value;  // as the report writes it, trailing blanks kept
};
struct layout_section {
  std::u16string_view title;    // without its line feed and brackets
  std::u16string_view trailer;  // text after the header that is no field, such as the error text
  std::size_t first = 0, count = 0;  // its fields in report_layout::fields
};
struct report_layout {
  std::vector<layout_section> sections;
  std::vector<layout_field> fields;
};

// U+0004 and a header, then fields of U+0001, a label, U+0002 and a value; a
// value runs to the next markup character. The views point into `report`.
report_layout layout_of(std::u16string_view report);

// What goes around the section headers and the labels, on a terminal the
// colours' escape sequences; nothing by default.
struct layout_colours {
  std::u16string_view section, label, reset;
};

// The report for reading: each section as "[title]" and its trailer, each
// field as "label:" padded to 18 columns and the value without its trailing
// blanks, a blank line between sections, a final line feed.
std::u16string readable_layout(const report_layout& layout, const layout_colours& style = {});

// A value without the blanks that pad it at the end.
std::u16string_view without_trailing_blanks(std::u16string_view text);

}  // namespace tolmark
