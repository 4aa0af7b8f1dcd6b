#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <string_view>

// The library exports utf16_from_bytes, utf8_from_utf16 and the escaped line to
// its users, whose header declares them again.
#if defined(_WIN32) || !defined(__GNUC__)
#define TOLMARK_TEXT_EXPORT
#else
#define TOLMARK_TEXT_EXPORT __attribute__((visibility("default")))
#endif

namespace tolmark {

// A byte that is not part of a valid UTF-8 sequence becomes the lone
// surrogate U+DC80 + byte, so that any byte string, a file name in
// particular, survives the round trip through bytes_from_utf16.
TOLMARK_TEXT_EXPORT std::u16string utf16_from_bytes(std::string_view bytes);

// The inverse of utf16_from_bytes: lone surrogates U+DC80..U+DCFF turn back
// into their byte; any other lone surrogate becomes U+FFFD.
std::string bytes_from_utf16(std::u16string_view text);
// The same, written over `out`, whose room is used again.
void bytes_from_utf16(std::u16string_view text, std::string& out);

// Every lone surrogate becomes U+FFFD, so the output is always valid UTF-8.
TOLMARK_TEXT_EXPORT std::string utf8_from_utf16(std::u16string_view text);

// UTF-8 as the platform's conversion reads it, appended to `out`: a lead
// octet with the continuations its form needs is a character; where a
// sequence breaks off, what it has read so far becomes one U+FFFD, and a
// second octet outside its lead's range (overlong, surrogate or beyond
// U+10FFFF) is taken into that U+FFFD with the lead. Returns whether any
// U+FFFD was written.
bool append_utf8_as_platform(std::span<const std::byte> bytes, std::u16string& out);

// One line of printable ASCII that names every code unit of `text`: a
// backslash is doubled, any code unit outside 0x20..0x7E is written \uXXXX.
TOLMARK_TEXT_EXPORT std::string escaped_line(std::u16string_view text);
// The same line appended to `out`.
TOLMARK_TEXT_EXPORT void append_escaped_line(std::u16string_view text, std::string& out);

// The report laid out for reading: markup characters dropped, a blank line
// before every section but the first, trailing blanks cut, a final line feed.
std::u16string rendered_text(std::u16string_view report);

}  // namespace tolmark
