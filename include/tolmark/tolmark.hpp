#pragma once

// tolmark: describes Windows executables.
//
// A report is UTF-16 text with three markup characters: U+0004 before each
// section header, U+0001 before each field label and U+0002 before each
// field value. Call attach() once before the first report and detach() once
// after the last one; without attach() no report has a "[.NET]" section.

#include <string>
#include <string_view>

namespace tolmark {

void attach();
void detach();

// The report of the file at the NUL-terminated UTF-16 `path`, or an empty
// text when the file is not an executable that tolmark describes. Paths that
// are not valid UTF-8 are passed as produced by utf16_from_bytes.
std::u16string build_report(const char16_t* path);

// Byte strings and UTF-16 text: invalid UTF-8 bytes map to lone surrogates
// U+DC80..U+DCFF and back, so every file name round-trips.
std::u16string utf16_from_bytes(std::string_view bytes);
std::string utf8_from_utf16(std::u16string_view text);

}  // namespace tolmark
