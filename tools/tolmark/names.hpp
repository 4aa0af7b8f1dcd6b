#pragma once

// File names and report text as the tool's outputs write them.

#include <string>
#include <string_view>

namespace tolmark_tool {

// `name` as a shell would read it back, quoted only where it has to be: the
// readable layout and every message name files this way. Bytes that are not
// printable (control characters, bytes that are not UTF-8, and any byte past
// ASCII outside a UTF-8 locale) come out as $'\NNN' escapes, so that a name
// never breaks a line or reaches the terminal raw.
std::string quoted_name(std::string_view name, bool utf8_locale);

// Appends `text` as a JSON string, quotes included. Pairs of surrogates become
// UTF-8; a lone surrogate is written as its \uXXXX escape.
void append_json_string(std::string& out, std::u16string_view text);

// Appends the file name `name` as a JSON string: valid UTF-8 as it is, and
// each byte that is not as the lone surrogate U+DC80 + (byte - 0x80), the
// convention of Python's os.fsdecode, so that os.fsencode gives the name back.
void append_json_name(std::string& out, std::string_view name);

bool valid_utf8(std::string_view bytes);
std::string base64(std::string_view bytes);

}  // namespace tolmark_tool
