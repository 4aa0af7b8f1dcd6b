#pragma once

// tolmark: describes Windows executables.
//
// A report is UTF-16 text with three markup characters: U+0004 before each
// section header, U+0001 before each field label and U+0002 before each
// field value. Call attach() once before the first report and detach() once
// after the last one; without attach() no report has a "[.NET]" section.

#include <string>
#include <string_view>
#include <vector>

#if defined(_WIN32) || !defined(__GNUC__)
#define TOLMARK_API
#else
#define TOLMARK_API __attribute__((visibility("default")))
#endif

namespace tolmark {

TOLMARK_API void attach();
TOLMARK_API void detach();

// The report of the file at the NUL-terminated UTF-16 `path`, or an empty
// text when the file is not an executable that tolmark describes. Paths that
// are not valid UTF-8 are passed as produced by utf16_from_bytes.
TOLMARK_API std::u16string build_report(const char16_t* path);
// The same, with the readers' reasons for each part they found nothing of
// (which check refused the file, at which offset) appended to `reasons`; the
// report is the same either way.
TOLMARK_API std::u16string build_report(const char16_t* path, std::vector<std::string>* reasons);

// Byte strings and UTF-16 text: invalid UTF-8 bytes map to lone surrogates
// U+DC80..U+DCFF and back, so every file name round-trips.
TOLMARK_API std::u16string utf16_from_bytes(std::string_view bytes);
TOLMARK_API std::string utf8_from_utf16(std::u16string_view text);

// One line of printable ASCII that names every code unit of `text`: a
// backslash is doubled, any code unit outside 0x20..0x7E is written \uXXXX.
TOLMARK_API std::string escaped_line(std::u16string_view text);

// A report taken apart at its markup characters, in report order.
struct report_field {
  std::u16string label;  // without its line feed, colon and padding
  std::u16string value;
};
struct report_section {
  std::u16string title;  // without its line feed and brackets
  std::vector<report_field> fields;
  std::u16string trailer;  // text after the header with no field, such as the error text
};
TOLMARK_API std::vector<report_section> parse_report(std::u16string_view report);

// A date and time as a report writes them (the user's locale's forms, as in
// the "Time interval" value "1/17/2027 13:46:42 PM  -  1/17/2028 13:46:42 PM"
// on either side of its "  -  ") in ISO 8601 UTC: "2027-01-17T13:46:42Z";
// empty when `text` is not in those forms. Read with the same locale as the
// report was written with.
TOLMARK_API std::string iso_8601_of_report_time(std::u16string_view text);

}  // namespace tolmark
