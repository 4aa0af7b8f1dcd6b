#include "render.hpp"

#include <langinfo.h>
#include <locale.h>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string_view>
#include <utility>

#include "names.hpp"
#include "tolmark/tolmark.hpp"

namespace tolmark_tool {
namespace {

using tolmark::field_view;
using tolmark::report_view;
using tolmark::section_view;

bool same_name(std::u16string_view wanted_lower, std::u16string_view name) {
  if (wanted_lower.size() != name.size()) return false;
  for (std::size_t i = 0; i < name.size(); ++i) {
    char16_t c = name[i];
    if (c >= u'A' && c <= u'Z') c = static_cast<char16_t>(c - u'A' + u'a');
    if (c != wanted_lower[i]) return false;
  }
  return true;
}

bool kept(const std::vector<std::u16string>& wanted, std::u16string_view name) {
  if (wanted.empty()) return true;
  for (const std::u16string& w : wanted)
    if (same_name(w, name)) return true;
  return false;
}

std::u16string_view without_trailing_blanks(std::u16string_view text) {
  while (!text.empty() && text.back() == u' ') text.remove_suffix(1);
  return text;
}

// The sections and fields that --section and --field keep; a section keeps
// only its fields, and none at all when fields were asked for and it has none
// of them.
report_view selected(report_view view, const render_options& options) {
  if (options.sections.empty() && options.fields.empty()) return view;
  report_view out;
  for (section_view section : view.sections) {
    if (!kept(options.sections, section.title)) continue;
    const std::size_t first = out.fields.size();
    for (std::size_t i = section.first; i < section.first + section.count; ++i)
      if (kept(options.fields, view.fields[i].label)) out.fields.push_back(view.fields[i]);
    const std::size_t count = out.fields.size() - first;
    if (!options.fields.empty()) {
      if (count == 0) continue;
      section.trailer = {};
    }
    section.first = first;
    section.count = count;
    out.sections.push_back(section);
  }
  return out;
}

std::string readable(const report_view& view, const palette& colour) {
  const std::u16string section = tolmark::utf16_from_bytes(colour.section);
  const std::u16string label = tolmark::utf16_from_bytes(colour.label);
  const std::u16string reset = tolmark::utf16_from_bytes(colour.reset);
  return tolmark::utf8_from_utf16(tolmark::readable_report(view, {section, label, reset}));
}

void append_version(std::string& out, const std::optional<tolmark::version_number>& v) {
  if (!v) return;
  out += ", \"numbers\": [" + std::to_string(v->major) + ", " + std::to_string(v->minor) + ", " +
         std::to_string(v->build) + ", " + std::to_string(v->revision) + "]";
}

// The locale-free forms beside a field's text, made from the values the
// report was written from: names for the characteristics, numbers for the
// fixed versions, ISO 8601 UTC for the validity interval.
void append_structured(std::string& out, std::u16string_view section, const field_view& field,
                       const tolmark::file_report& values) {
  if (section == u"EXEHeader" && field.label == u"Characteristics") {
    if (!values.characteristics) return;
    const std::uint16_t bits = *values.characteristics;
    out += ", \"names\": [";
    const char* separator = "";
    for (const auto& [bit, name] :
         {std::pair{0x0002, "Executable"}, std::pair{0x1000, "System"}, std::pair{0x2000, "DLL"}}) {
      if (!(bits & bit)) continue;
      out += separator;
      out += '"';
      out += name;
      out += '"';
      separator = ", ";
    }
    out += ']';
  } else if (section == u"FixedFileInfo" && field.label == u"FileVersion") {
    append_version(out, values.file_version);
  } else if (section == u"FixedFileInfo" && field.label == u"ProductVersion") {
    append_version(out, values.product_version);
  } else if (section == u"SignatureInfo" && field.label == u"Time interval") {
    if (values.not_before)
      out += ", \"not_before\": \"" + tolmark::iso_8601(*values.not_before) + "\"";
    if (values.not_after)
      out += ", \"not_after\": \"" + tolmark::iso_8601(*values.not_after) + "\"";
  }
}

std::string json_entry(const std::string& path, std::u16string_view wide_path,
                       const tolmark::file_report& values, const render_options& options,
                       const std::string& error) {
  const std::u16string& report = values.text;
  std::string out;
  out.reserve(report.size() * 2 + 64);
  out += "{\"path\": ";
  append_json_string(out, wide_path);
  // A byte that is not UTF-8 is the only way to a lone low surrogate here.
  if (std::any_of(wide_path.begin(), wide_path.end(),
                  [](char16_t c) { return c >= 0xDC80 && c <= 0xDCFF; })) {
    out += ", \"path_base64\": \"";
    out += base64(path);
    out += '"';
  }
  if (report.empty()) {
    out += ", \"sections\": null";
    if (!error.empty()) {
      out += ", \"error\": ";
      append_json_name(out, error);
    }
    return out += '}';
  }
  out += ", \"sections\": [";
  const report_view view = selected(tolmark::view_report(report), options);
  for (const section_view& section : view.sections) {
    if (&section != &view.sections.front()) out += ", ";
    out += "{\"name\": ";
    append_json_string(out, section.title);
    if (!section.trailer.empty()) {
      out += ", \"text\": ";
      append_json_string(out, section.trailer);
    }
    out += ", \"fields\": [";
    for (std::size_t i = section.first; i < section.first + section.count; ++i) {
      const field_view& field = view.fields[i];
      if (i != section.first) out += ", ";
      const std::u16string_view value = without_trailing_blanks(field.value);
      out += "{\"label\": ";
      append_json_string(out, field.label);
      out += ", \"value\": ";
      append_json_string(out, value);
      append_structured(out, section.title, field, values);
      out += '}';
    }
    out += "]}";
  }
  return out += "]}";
}

}  // namespace

bool utf8_locale() {
  static const bool utf8 = [] {
    // As setlocale(LC_CTYPE, "") would find it; a locale that is not to be
    // had leaves "C", which is not UTF-8.
    const locale_t loc = newlocale(LC_CTYPE_MASK, "", static_cast<locale_t>(0));
    if (loc == static_cast<locale_t>(0)) return false;
    const bool is_utf8 = std::strcmp(nl_langinfo_l(CODESET, loc), "UTF-8") == 0;
    freelocale(loc);
    return is_utf8;
  }();
  return utf8;
}

std::string message(const std::string& path, const std::string& why, bool utf8_locale) {
  return "tolmark: " + quoted_name(path, utf8_locale) + ": " + why + "\n";
}

namespace {

// What a thread reuses from one file to the next: the report with its
// reasons, and the name in UTF-16.
struct describe_room {
  tolmark::file_report described;
  std::u16string wide_path;
};

bool ascii(std::string_view bytes) {
  std::size_t i = 0;
#if defined(__SSE2__)
  // Sixteen bytes at a time, the top bits alone; the last sixteen over some
  // already tested.
  const auto high = [&](std::size_t at) {
    return _mm_movemask_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes.data() + at)));
  };
  if (bytes.size() >= 16) {
    for (; i + 16 <= bytes.size(); i += 16)
      if (high(i) != 0) return false;
    return high(bytes.size() - 16) == 0;
  }
#endif
  return std::all_of(bytes.begin() + static_cast<std::ptrdiff_t>(i), bytes.end(),
                     [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// How many bytes of an ASCII text, from its start, an escaped line writes as
// they stand: not a control character, DEL or a backslash.
std::size_t plain_run(std::string_view bytes) {
  std::size_t i = 0;
#if defined(__SSE2__)
  const __m128i space = _mm_set1_epi8(0x20);
  const __m128i del = _mm_set1_epi8(0x7F);
  const __m128i backslash = _mm_set1_epi8('\\');
  const auto stops = [&](std::size_t at) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes.data() + at));
    return static_cast<unsigned>(_mm_movemask_epi8(
        _mm_or_si128(_mm_or_si128(_mm_cmplt_epi8(v, space), _mm_cmpeq_epi8(v, del)),
                     _mm_cmpeq_epi8(v, backslash))));
  };
  if (bytes.size() >= 16) {
    for (; i + 16 <= bytes.size(); i += 16)
      if (const unsigned stop = stops(i)) return i + static_cast<std::size_t>(__builtin_ctz(stop));
    // The last sixteen, those before `i` already tested and passed.
    const std::size_t last = bytes.size() - 16;
    const unsigned stop = stops(last) >> (i - last);
    return stop ? i + static_cast<std::size_t>(__builtin_ctz(stop)) : bytes.size();
  }
#endif
  while (i < bytes.size() && bytes[i] >= 0x20 && bytes[i] != 0x7F && bytes[i] != '\\') ++i;
  return i;
}

// The name as UTF-16 code units, as utf16_from_bytes gives it; a name of
// ASCII alone is widened byte by byte into the room it had.
void widen_name(const std::string& path, bool is_ascii, std::u16string& out) {
  if (is_ascii) {
    out.resize(path.size());
    std::copy(path.begin(), path.end(), out.begin());
  } else {
    out = tolmark::utf16_from_bytes(path);
  }
}

// append_escaped_line of a name of ASCII alone, from its bytes: each is one
// code unit.
void append_escaped_ascii(std::string_view bytes, std::string& out) {
  static constexpr char hex[] = "0123456789abcdef";
  for (auto at = bytes.begin(); at != bytes.end();) {
    const auto run_end = at + static_cast<std::ptrdiff_t>(plain_run(
                                  bytes.substr(static_cast<std::size_t>(at - bytes.begin()))));
    out.append(at, run_end);
    if (run_end == bytes.end()) break;
    const char c = *run_end;
    if (c == '\\') {
      out += "\\\\";
    } else {
      const char escape[] = {'\\', 'u', '0', '0', hex[c >> 4 & 0xF], hex[c & 0xF]};
      out.append(escape, sizeof escape);
    }
    at = run_end + 1;
  }
}

}  // namespace

file_result describe(const std::string& path, const render_options& options) {
  file_result result;
  describe(path, options, result);
  return result;
}

void describe(const std::string& path, const render_options& options, file_result& result) {
  result.out.clear();
  result.err.clear();
  result.trouble = false;
  thread_local describe_room room;
  // One run of the readers gives the report and, for what they found nothing
  // of, their reasons: the file is opened once, asked or not.
  const std::u16string& wide_path = room.wide_path;
  // The escaped line writes a name of ASCII from its bytes.
  const bool ascii_name = ascii(path);
  if (options.mode != output::escaped || !ascii_name) widen_name(path, ascii_name, room.wide_path);
  tolmark::report_named(path.c_str(), room.described);
  const tolmark::file_report& described = room.described;
  const std::u16string& report = described.text;
  result.reported = described.has_report();
  std::string error;
  if (described.unreadable()) {
    result.trouble = true;
    error = described.reasons.front().message();
    result.err = message(path, error, utf8_locale());
  } else if (options.verbose) {
    for (std::size_t i = 0; i < described.reasons.size(); ++i) {
      const std::string text = described.reasons[i].message();
      result.err +=
          message(path, !result.reported && i == 0 ? "no report: " + text : text, utf8_locale());
    }
  }
  switch (options.mode) {
    case output::quiet: break;
    case output::raw:
      result.out = tolmark::utf8_from_utf16(report);
      if (options.null_terminated) result.out += '\0';
      break;
    case output::escaped:
      // Room for the usual line, printable ASCII with a few escapes, at once.
      result.out.reserve(path.size() + report.size() + 64);
      if (ascii_name)
        append_escaped_ascii(path, result.out);
      else
        tolmark::append_escaped_line(wide_path, result.out);
      result.out += '\t';
      if (report.empty())
        result.out += '-';
      else
        tolmark::append_escaped_line(report, result.out);
      result.out += '\n';
      break;
    case output::json: result.out = json_entry(path, wide_path, described, options, error); break;
    case output::rendered:
      if (options.many) result.out = "======== " + quoted_name(path, utf8_locale()) + "\n";
      if (result.reported)
        result.out += readable(selected(tolmark::view_report(report), options), options.colour);
      else if (options.many)
        result.out += "(no report)\n";
      break;
  }
}

}  // namespace tolmark_tool
