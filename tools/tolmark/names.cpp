#include "names.hpp"

#include <cstdint>

#include "tolmark/tolmark.hpp"

namespace tolmark_tool {
namespace {

// The length of the UTF-8 sequence at `at` that encodes a printable
// character, or 0 for an invalid sequence or a control character.
std::size_t printable_sequence(std::string_view s, std::size_t at) {
  const auto b0 = static_cast<std::uint8_t>(s[at]);
  std::size_t need = 0;
  char32_t cp = 0, min = 0;
  if ((b0 & 0xE0) == 0xC0) {
    need = 1, cp = b0 & 0x1F, min = 0x80;
  } else if ((b0 & 0xF0) == 0xE0) {
    need = 2, cp = b0 & 0x0F, min = 0x800;
  } else if ((b0 & 0xF8) == 0xF0) {
    need = 3, cp = b0 & 0x07, min = 0x10000;
  } else {
    return 0;
  }
  if (s.size() - at <= need) return 0;
  for (std::size_t k = 1; k <= need; ++k) {
    const auto b = static_cast<std::uint8_t>(s[at + k]);
    if ((b & 0xC0) != 0x80) return 0;
    cp = cp << 6 | (b & 0x3F);
  }
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
  if (cp < 0xA0 || cp == 0x2028 || cp == 0x2029) return 0;  // C1 controls, line breaks
  return need + 1;
}

bool shell_special(char c, bool first) {
  switch (c) {
    case ' ':
    case '!':
    case '"':
    case '$':
    case '&':
    case '\'':
    case '(':
    case ')':
    case '*':
    case ';':
    case '<':
    case '>':
    case '?':
    case '[':
    case '\\':
    case ']':
    case '^':
    case '`':
    case '{':
    case '|':
    case '}': return true;
    case '#':
    case '~': return first;
    default: return false;
  }
}

void append_escape(std::string& out, unsigned char c) {
  switch (c) {
    case '\a': out += "\\a"; return;
    case '\b': out += "\\b"; return;
    case '\t': out += "\\t"; return;
    case '\n': out += "\\n"; return;
    case '\v': out += "\\v"; return;
    case '\f': out += "\\f"; return;
    case '\r': out += "\\r"; return;
    default:
      out += '\\';
      out += static_cast<char>('0' + (c >> 6));
      out += static_cast<char>('0' + (c >> 3 & 7));
      out += static_cast<char>('0' + (c & 7));
  }
}

constexpr char hex_digits[] = "0123456789abcdef";

}  // namespace

std::string quoted_name(std::string_view name, bool utf8_locale) {
  // Which bytes need $'' escapes, and whether anything needs quotes at all.
  bool special = name.empty(), unprintable = false, has_quote = false, double_unsafe = false;
  for (std::size_t i = 0; i < name.size();) {
    const auto c = static_cast<unsigned char>(name[i]);
    if (c >= 0x80) {
      const std::size_t n = utf8_locale ? printable_sequence(name, i) : 0;
      if (n == 0) unprintable = true;
      i += n ? n : 1;
      continue;
    }
    if (c < 0x20 || c == 0x7F) unprintable = true;
    if (shell_special(static_cast<char>(c), i == 0)) special = true;
    if (c == '\'') has_quote = true;
    if (c == '"' || c == '$' || c == '`' || c == '\\' || c == '!') double_unsafe = true;
    ++i;
  }
  if (!special && !unprintable) return std::string{name};
  if (has_quote && !unprintable && !double_unsafe) return "\"" + std::string{name} + "\"";

  std::string out = "'";
  bool in_quotes = true;
  for (std::size_t i = 0; i < name.size();) {
    const auto c = static_cast<unsigned char>(name[i]);
    std::size_t n = 1;
    bool printable = c >= 0x20 && c != 0x7F;
    if (c >= 0x80) {
      n = utf8_locale ? printable_sequence(name, i) : 0;
      printable = n > 0;
      if (!n) n = 1;
    }
    if (!printable) {
      if (in_quotes) out += '\'';
      out += "$'";
      for (; i < name.size(); ++i) {  // the whole run in one $'' group
        const auto d = static_cast<unsigned char>(name[i]);
        const bool next_printable =
            d >= 0x80 ? utf8_locale && printable_sequence(name, i) > 0 : d >= 0x20 && d != 0x7F;
        if (next_printable) break;
        append_escape(out, d);
      }
      out += '\'';
      in_quotes = false;
      continue;
    }
    if (!in_quotes) {
      out += '\'';
      in_quotes = true;
    }
    if (c == '\'')
      out += "'\\''";
    else
      out.append(name.substr(i, n));
    i += n;
  }
  if (in_quotes) out += '\'';
  return out;
}

void append_json_string(std::string& out, std::u16string_view text) {
  // Written into room for the longest form, six bytes a code unit, then cut
  // to what was written.
  const std::size_t start = out.size();
  out.resize(start + text.size() * 6 + 2);
  char* p = out.data() + start;
  *p++ = '"';
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char16_t c = text[i];
    if (c >= 0x20 && c < 0x80) {
      if (c == u'"' || c == u'\\') *p++ = '\\';
      *p++ = static_cast<char>(c);
    } else if (c < 0x20 || (c >= 0xD800 && c <= 0xDFFF)) {
      const bool pair = c >= 0xD800 && c <= 0xDBFF && i + 1 < text.size() &&
                        text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF;
      if (pair) {
        const char32_t cp = 0x10000 + ((char32_t{c} - 0xD800) << 10) + (text[i + 1] - 0xDC00);
        *p++ = static_cast<char>(0xF0 | cp >> 18);
        *p++ = static_cast<char>(0x80 | (cp >> 12 & 0x3F));
        *p++ = static_cast<char>(0x80 | (cp >> 6 & 0x3F));
        *p++ = static_cast<char>(0x80 | (cp & 0x3F));
        ++i;
      } else if (c == u'\n') {
        *p++ = '\\', *p++ = 'n';
      } else if (c == u'\t') {
        *p++ = '\\', *p++ = 't';
      } else if (c == u'\r') {
        *p++ = '\\', *p++ = 'r';
      } else {
        *p++ = '\\', *p++ = 'u';
        for (int shift = 12; shift >= 0; shift -= 4) *p++ = hex_digits[c >> shift & 0xF];
      }
    } else if (c < 0x800) {
      *p++ = static_cast<char>(0xC0 | c >> 6);
      *p++ = static_cast<char>(0x80 | (c & 0x3F));
    } else {
      *p++ = static_cast<char>(0xE0 | c >> 12);
      *p++ = static_cast<char>(0x80 | (c >> 6 & 0x3F));
      *p++ = static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  *p++ = '"';
  out.resize(static_cast<std::size_t>(p - out.data()));
}

void append_json_name(std::string& out, std::string_view name) {
  append_json_string(out, tolmark::utf16_from_bytes(name));
}

bool valid_utf8(std::string_view bytes) {
  const std::u16string text = tolmark::utf16_from_bytes(bytes);
  for (const char16_t c : text)
    if (c >= 0xDC80 && c <= 0xDCFF) return false;
  return true;
}

std::string base64(std::string_view bytes) {
  static constexpr char digits[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  std::size_t i = 0;
  for (; i + 2 < bytes.size(); i += 3) {
    const std::uint32_t v = std::uint32_t(std::uint8_t(bytes[i])) << 16 |
                            std::uint32_t(std::uint8_t(bytes[i + 1])) << 8 |
                            std::uint8_t(bytes[i + 2]);
    for (int shift = 18; shift >= 0; shift -= 6) out += digits[v >> shift & 63];
  }
  if (i < bytes.size()) {
    std::uint32_t v = std::uint32_t(std::uint8_t(bytes[i])) << 16;
    if (i + 1 < bytes.size()) v |= std::uint32_t(std::uint8_t(bytes[i + 1])) << 8;
    out += digits[v >> 18 & 63];
    out += digits[v >> 12 & 63];
    out += i + 1 < bytes.size() ? digits[v >> 6 & 63] : '=';
    out += '=';
  }
  return out;
}

}  // namespace tolmark_tool
