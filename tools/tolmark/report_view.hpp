#pragma once

#include <string>
#include <vector>

namespace tolmark {

// A report taken apart at its markup characters.
struct report_field {
  std::u16string label;  // without its line feed, colon and padding
  std::u16string value;
};
struct report_section {
  std::u16string title;  // without its line feed and brackets
  std::vector<report_field> fields;
  std::u16string trailer;  // text after the header with no field, such as the error text
};

std::vector<report_section> parse_report(std::u16string_view report);

}  // namespace tolmark
