#include <algorithm>
#include <array>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "common/text_codec.hpp"
#include "pe/der_reader.hpp"
#include "platform/native/signature_reader.hpp"

namespace tolmark::native_signature {
namespace {

// The platform's keys for the attribute types of a relative distinguished
// name, by the content octets and the dotted form of their identifiers (an
// identifier padded with 0x80 octets has other octets but the same arcs);
// any other type is written "OID." and its dotted form.
struct key {
  std::string_view oid;
  std::u16string_view dotted;
  std::u16string_view name;
};
constexpr std::array<key, 26> keys{{
    {"\x55\x04\x03", u"2.5.4.3", u"CN"},
    {"\x55\x04\x04", u"2.5.4.4", u"SN"},
    {"\x55\x04\x05", u"2.5.4.5", u"SERIALNUMBER"},
    {"\x55\x04\x06", u"2.5.4.6", u"C"},
    {"\x55\x04\x07", u"2.5.4.7", u"L"},
    {"\x55\x04\x08", u"2.5.4.8", u"S"},
    {"\x55\x04\x09", u"2.5.4.9", u"STREET"},
    {"\x55\x04\x0A", u"2.5.4.10", u"O"},
    {"\x55\x04\x0B", u"2.5.4.11", u"OU"},
    {"\x55\x04\x0C", u"2.5.4.12", u"T"},
    {"\x55\x04\x0D", u"2.5.4.13", u"Description"},
    {"\x55\x04\x0F", u"2.5.4.15", u"BusinessCategory"},
    {"\x55\x04\x10", u"2.5.4.16", u"PostalAddress"},
    {"\x55\x04\x11", u"2.5.4.17", u"PostalCode"},
    {"\x55\x04\x12", u"2.5.4.18", u"POBox"},
    {"\x55\x04\x14", u"2.5.4.20", u"Phone"},
    {"\x55\x04\x17", u"2.5.4.23", u"FAX"},
    {"\x55\x04\x18", u"2.5.4.24", u"X21Address"},
    {"\x55\x04\x2A", u"2.5.4.42", u"G"},
    {"\x55\x04\x2B", u"2.5.4.43", u"I"},
    {"\x55\x04\x2E", u"2.5.4.46", u"dnQualifier"},
    {"\x2A\x86\x48\x86\xF7\x0D\x01\x09\x01", u"1.2.840.113549.1.9.1", u"E"},
    {"\x2A\x86\x48\x86\xF7\x0D\x01\x09\x02", u"1.2.840.113549.1.9.2", u"UnstructuredName"},
    {"\x2A\x86\x48\x86\xF7\x0D\x01\x09\x08", u"1.2.840.113549.1.9.8", u"UnstructuredAddress"},
    {"\x09\x92\x26\x89\x93\xF2\x2C\x64\x01\x19", u"0.9.2342.19200300.100.1.25", u"DC"},
    {"\x09\x92\x26\x89\x93\xF2\x2C\x64\x01\x01", u"0.9.2342.19200300.100.1.1", u"UID"},
}};

// The dotted form of an OBJECT IDENTIFIER's content: each subidentifier in
// base 128, kept in 32 bits as the platform keeps it; the first stands for
// the first two arcs.
std::u16string dotted(der::bytes content) {
  std::u16string out;
  std::uint32_t value = 0;
  bool first = true;
  for (std::byte b : content) {
    value = value << 7 | (static_cast<std::uint8_t>(b) & 0x7F);
    if (static_cast<std::uint8_t>(b) & 0x80) continue;
    if (first) {
      const std::uint32_t top = value < 40 ? 0 : value < 80 ? 1 : 2;
      out += static_cast<char16_t>(u'0' + top);
      value -= top * 40;
      first = false;
    }
    out += u'.';
    for (const char c : std::to_string(value)) out += static_cast<char16_t>(c);
    value = 0;
  }
  return out;
}

// The keys of the types under 2.5.4 (the X.520 attributes), by their last
// arc; null where the platform has none.
constexpr std::array<const char16_t*, 0x2F> x520_keys = [] {
  std::array<const char16_t*, 0x2F> table{};
  for (const key& k : keys)
    if (k.oid.size() == 3 && k.oid[0] == '\x55' && k.oid[1] == '\x04')
      table[static_cast<std::uint8_t>(k.oid[2])] = k.name.data();
  return table;
}();

void append_key(der::bytes oid, std::u16string& out) {
  const std::string_view octets{reinterpret_cast<const char*>(oid.data()), oid.size()};
  if (octets.size() == 3 && octets[0] == '\x55' && octets[1] == '\x04' &&
      static_cast<std::uint8_t>(octets[2]) < x520_keys.size())
    if (const char16_t* const name = x520_keys[static_cast<std::uint8_t>(octets[2])])
      return void(out += name);
  // The last octet tells most keys apart before the whole is compared.
  for (const key& k : keys)
    if (!octets.empty() && octets.back() == k.oid.back() && octets == k.oid)
      return void(out += k.name);
  const std::u16string text = dotted(oid);
  for (const key& k : keys)
    if (text == k.dotted) return void(out += k.name);
  out += u"OID.";
  out += text;
}

void append_latin1(der::bytes bytes, std::u16string& out) {
  const std::size_t at = out.size();
  out.resize(at + bytes.size());
  {
    char16_t* const to = out.data() + at;
    const auto* const from = reinterpret_cast<const unsigned char*>(bytes.data());
    std::size_t i = 0;
#if defined(__SSE2__)
    // Sixteen octets at a time, each widened to a code unit.
    const __m128i zero = _mm_setzero_si128();
    for (; i + 16 <= bytes.size(); i += 16) {
      const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + i));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(to + i), _mm_unpacklo_epi8(b, zero));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(to + i + 8), _mm_unpackhi_epi8(b, zero));
    }
#endif
    for (; i < bytes.size(); ++i) to[i] = from[i];
  }
}

// The value's characters by its string type: BMPString is UTF-16 and
// UniversalString UTF-32, both big-endian; UTF8String is UTF-8; T61String is
// read as UTF-8 where it is valid UTF-8 and as 8-bit text otherwise; the
// other character strings are 8-bit text; an OCTET STRING shows nothing.
// Any other type makes the name unreadable.
bool append_value(const der::element& value, std::u16string& out) {
  const der::bytes bytes = value.content();
  const auto at = [&](std::size_t i) { return static_cast<std::uint8_t>(bytes[i]); };
  const std::size_t start = out.size();
  switch (value.tag) {
    case der::tag::bmp_string: {
      const std::size_t n = bytes.size() / 2;
      out.resize(start + n);
      char16_t* const to = out.data() + start;
      for (std::size_t i = 0; i < n; ++i)
        to[i] = static_cast<char16_t>(at(2 * i) << 8 | at(2 * i + 1));
      return true;
    }
    case der::tag::universal_string:
      for (std::size_t i = 0; i + 3 < bytes.size(); i += 4) {
        char32_t cp = 0;
        for (std::size_t k = 0; k < 4; ++k) cp = cp << 8 | at(i + k);
        if (cp >= 0x10000 && cp <= 0x10FFFF) {
          cp -= 0x10000;
          out += static_cast<char16_t>(0xD800 | cp >> 10);
          out += static_cast<char16_t>(0xDC00 | (cp & 0x3FF));
        } else {
          out += static_cast<char16_t>(cp);
        }
      }
      return true;
    case der::tag::utf8_string: append_utf8_as_platform(bytes, out); return true;
    case der::tag::t61_string:
      if (append_utf8_as_platform(bytes, out)) {
        out.resize(start);
        append_latin1(bytes, out);
      }
      return true;
    case der::tag::numeric_string:
    case der::tag::printable_string:
    case der::tag::videotex_string:
    case der::tag::ia5_string:
    case der::tag::graphic_string:
    case der::tag::visible_string:
    case der::tag::general_string: append_latin1(bytes, out); return true;
    case der::tag::octet_string: return true;
    default: return false;
  }
}

// White space as the platform's character class has it.
bool is_blank(char16_t c) { return c == u' ' || (c >= u'\t' && c <= u'\r'); }

// A value is quoted when it is empty, has blanks at either end or holds a
// character that would otherwise end it; a quote inside is doubled. The
// value is what `out` holds from `start` on.
void quote_from(std::size_t start, std::u16string& out) {
  const std::u16string_view value = std::u16string_view{out}.substr(start);
  bool needs = value.empty() || is_blank(value.front()) || is_blank(value.back());
  // The characters that end a value all lie below 64: one bit each.
  constexpr std::uint64_t ends_value = 1ull << ',' | 1ull << '+' | 1ull << '=' | 1ull << '"' |
                                       1ull << '<' | 1ull << '>' | 1ull << '#' | 1ull << ';' |
                                       1ull << '\n';
  std::uint64_t seen = 0;
  for (const char16_t c : value) seen |= c < 64 ? (ends_value >> c & 1) : 0;
  needs |= seen != 0;
  if (!needs) return;
  // Rare: the value is written again after its opening quote, from its end
  // backwards, each quote inside doubled.
  const std::size_t length = value.size();
  const auto quotes = static_cast<std::size_t>(std::count(value.begin(), value.end(), u'"'));
  out.resize(start + length + quotes + 2);
  char16_t* const text = out.data() + start;
  std::size_t to = length + quotes + 1;
  text[to] = u'"';
  for (std::size_t from = length; from-- > 0;) {
    text[--to] = text[from];
    if (text[from] == u'"') text[--to] = u'"';
  }
  text[0] = u'"';
}

// Name ::= SEQUENCE OF RelativeDistinguishedName
// RelativeDistinguishedName ::= SET OF SEQUENCE { type OBJECT IDENTIFIER, value ANY }
// A name that does not decode so is written as nothing; bytes after it are
// not read. Appends to `out`; false when the name does not decode.
bool append_name(const data_blob& blob, std::u16string& out) {
  const auto name =
      der::read_element({reinterpret_cast<const std::byte*>(blob.pb_data), blob.cb_data});
  if (!name || name->tag != der::tag::sequence) return false;
  // The relative names, kept on the stack while there are few of them.
  std::array<der::element, 16> few;
  std::vector<der::element> many;
  std::size_t count = 0;
  der::reader each{*name};
  while (const auto relative_name = each.next()) {
    if (count < few.size()) {
      few[count] = *relative_name;
    } else {
      if (many.empty()) many.assign(few.begin(), few.end());
      many.push_back(*relative_name);
    }
    ++count;
  }
  if (each.failed()) return false;
  const std::span<const der::element> relative_names =
      count <= few.size() ? std::span<const der::element>{few.data(), count}
                          : std::span<const der::element>{many};
  // Relative names in reverse order, joined by ", " (an empty one adds
  // nothing but its separator); the attributes of one multi-valued name in
  // their encoded order, joined by " + ".
  out.reserve(blob.cb_data);
  for (auto relative_name = relative_names.rbegin(); relative_name != relative_names.rend();
       ++relative_name) {
    if (relative_name->tag != der::tag::set) return false;
    if (relative_name != relative_names.rbegin()) out += u", ";
    der::reader attributes{*relative_name};
    bool first = true;
    while (const auto attribute = attributes.next()) {
      if (attribute->tag != der::tag::sequence) return false;
      der::reader fields{*attribute};
      const auto type = fields.expect(der::tag::oid);
      const auto value = fields.next();
      if (!type || !value || !fields.at_end() || fields.failed()) return false;
      if (!type->content().empty() && (type->content().back() & std::byte{0x80}) != std::byte{0})
        return false;
      if (!first) out += u" + ";
      first = false;
      append_key(type->content(), out);
      out += u'=';
      const std::size_t start = out.size();
      if (!append_value(*value, out)) return false;
      quote_from(start, out);
    }
    if (attributes.failed()) return false;
  }
  return true;
}

}  // namespace

std::u16string name_text(const data_blob& blob) {
  std::u16string out;
  name_text(blob, out);
  return out;
}

void name_text(const data_blob& blob, std::u16string& out) {
  out.clear();
  if (!append_name(blob, out)) out.clear();
}

}  // namespace tolmark::native_signature
