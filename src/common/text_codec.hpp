#pragma once

#include <string>
#include <string_view>

namespace tolmark {

// UTF-8 bytes to UTF-16. A byte that is not part of a valid sequence becomes
// the lone surrogate U+DC80 + byte, so that any byte string, a file name in
// particular, survives the round trip through bytes_from_utf16.
std::u16string utf16_from_bytes(std::string_view bytes);

// The inverse of utf16_from_bytes: lone surrogates U+DC80..U+DCFF turn back
// into their byte; any other lone surrogate becomes U+FFFD.
std::string bytes_from_utf16(std::u16string_view text);

// UTF-16 report text as UTF-8 for printing; every lone surrogate becomes
// U+FFFD, so the output is always valid UTF-8.
std::string utf8_from_utf16(std::u16string_view text);

// One line of printable ASCII that names every code unit of `text`: a
// backslash is doubled, any code unit outside 0x20..0x7E is written \uXXXX.
std::string escaped_line(std::u16string_view text);

// The report laid out for reading: markup characters dropped, a blank line
// before every section but the first, trailing blanks cut, a final line feed.
std::u16string rendered_text(std::u16string_view report);

}  // namespace tolmark
