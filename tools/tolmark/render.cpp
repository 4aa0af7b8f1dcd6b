#include "render.hpp"

#include <algorithm>
#include <string_view>

#include "diagnose.hpp"
#include "names.hpp"
#include "tolmark/tolmark.hpp"

namespace tolmark_tool {
namespace {

// A report taken apart where it lies, as tolmark::parse_report takes it
// apart, but into views of the report's own text: describing many files
// allocates nothing a field.
struct field_view {
  std::u16string_view label, value;
};
struct section_view {
  std::u16string_view title, trailer;
  std::size_t first = 0, count = 0;  // its fields in report_view::fields
};
struct report_view {
  std::vector<section_view> sections;
  std::vector<field_view> fields;
};

std::u16string_view trimmed(std::u16string_view text) {
  while (!text.empty() && (text.front() == u'\n' || text.front() == u' ')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == u' ' || text.back() == u':')) text.remove_suffix(1);
  return text;
}

// U+0004 and a header, then fields of U+0001, a label, U+0002 and a value;
// a value runs to the next markup character.
report_view view_of(std::u16string_view report) {
  report_view view;
  view.sections.reserve(8);
  view.fields.reserve(32);
  std::size_t at = 0;
  while (at < report.size()) {
    const char16_t mark = report[at];
    std::size_t end = at + 1;
    while (end < report.size() && report[end] != u'\x0001' && report[end] != u'\x0002' &&
           report[end] != u'\x0004')
      ++end;
    const std::u16string_view text = report.substr(at + 1, end - at - 1);
    if (mark == u'\x0004') {
      const std::u16string_view title = trimmed(text);
      section_view section{title, {}, view.fields.size(), 0};
      if (title.size() >= 2 && title.front() == u'[') {
        const std::size_t close = title.find(u']');
        section.title = title.substr(1, close - 1);
        if (close != std::u16string_view::npos && close + 1 < title.size())
          section.trailer = title.substr(close + 1);
      }
      view.sections.push_back(section);
    } else if (mark == u'\x0001' && !view.sections.empty()) {
      view.fields.push_back({trimmed(text), {}});
      ++view.sections.back().count;
    } else if (mark == u'\x0002' && !view.sections.empty() && view.sections.back().count > 0) {
      view.fields.back().value = text;
    }
    at = end;
  }
  return view;
}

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
  std::string out;
  for (const section_view& section : view.sections) {
    if (!out.empty()) out += '\n';
    out += colour.section;
    out += '[';
    out += tolmark::utf8_from_utf16(section.title);
    out += ']';
    out += colour.reset;
    out += tolmark::utf8_from_utf16(section.trailer);
    out += '\n';
    for (std::size_t i = section.first; i < section.first + section.count; ++i) {
      const field_view& field = view.fields[i];
      std::string label = tolmark::utf8_from_utf16(field.label) + ":";
      if (label.size() < 18) label.resize(18, ' ');
      out += colour.label;
      out += label;
      out += colour.reset;
      out += tolmark::utf8_from_utf16(without_trailing_blanks(field.value));
      out += '\n';
    }
  }
  return out;
}

// "1.2.3.4" as four numbers; false for anything else.
bool version_numbers(std::u16string_view text, unsigned long (&parts)[4]) {
  std::size_t at = 0;
  for (int i = 0; i < 4; ++i) {
    if (i > 0) {
      if (at >= text.size() || text[at] != u'.') return false;
      ++at;
    }
    const std::size_t start = at;
    unsigned long value = 0;
    for (; at < text.size() && text[at] >= u'0' && text[at] <= u'9' && at - start < 6; ++at)
      value = value * 10 + (text[at] - u'0');
    if (at == start) return false;
    parts[i] = value;
  }
  return at == text.size();
}

// The locale-free forms beside a field's text: names for the
// characteristics, numbers for the fixed versions, ISO 8601 UTC for the
// validity interval.
void append_structured(std::string& out, std::u16string_view section, const field_view& field,
                       std::u16string_view value) {
  if (section == u"EXEHeader" && field.label == u"Characteristics") {
    out += ", \"names\": [";
    bool first = true;
    for (std::size_t at = 0; at < value.size();) {
      const std::size_t end = std::min(value.find(u' ', at), value.size());
      if (end > at) {
        if (!first) out += ", ";
        append_json_string(out, value.substr(at, end - at));
        first = false;
      }
      at = end + 1;
    }
    out += ']';
  } else if (section == u"FixedFileInfo") {
    unsigned long parts[4];
    if (!version_numbers(value, parts)) return;
    out += ", \"numbers\": [";
    for (int i = 0; i < 4; ++i) {
      if (i > 0) out += ", ";
      out += std::to_string(parts[i]);
    }
    out += ']';
  } else if (section == u"SignatureInfo" && field.label == u"Time interval") {
    const std::size_t dash = value.find(u"  -  ");
    if (dash == std::u16string_view::npos) return;
    const std::string from = tolmark::iso_8601_of_report_time(value.substr(0, dash));
    const std::string to = tolmark::iso_8601_of_report_time(value.substr(dash + 5));
    if (!from.empty()) out += ", \"not_before\": \"" + from + "\"";
    if (!to.empty()) out += ", \"not_after\": \"" + to + "\"";
  }
}

std::string json_entry(const std::string& path, std::u16string_view wide_path,
                       const std::u16string& report, const render_options& options,
                       const std::string& error) {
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
  const report_view view = selected(view_of(report), options);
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
      append_structured(out, section.title, field, value);
      out += '}';
    }
    out += "]}";
  }
  return out += "]}";
}

}  // namespace

std::string message(const std::string& path, const std::string& why, bool utf8_locale) {
  return "tolmark: " + quoted_name(path, utf8_locale) + ": " + why + "\n";
}

file_result describe(const std::string& path, const render_options& options) {
  file_result result;
  // The readers' reasons for the parts they found nothing of cost a little,
  // and are kept only when asked for.
  std::vector<std::string> reasons;
  const std::u16string wide_path = tolmark::utf16_from_bytes(path);
  const std::u16string report = options.verbose ? tolmark::build_report(wide_path.c_str(), &reasons)
                                                : tolmark::build_report(wide_path.c_str());
  result.reported = !report.empty();
  std::string error;
  if (!result.reported) {
    const no_report_reason why = why_no_report(path);
    result.trouble = why.trouble;
    if (why.trouble) {
      error = why.text;
      result.err = message(path, why.text, options.utf8_locale);
    } else if (options.verbose) {
      result.err = message(path, "no report: " + why.text, options.utf8_locale);
    }
  }
  for (const std::string& reason : reasons)
    result.err += message(path, reason, options.utf8_locale);
  switch (options.mode) {
    case output::quiet: break;
    case output::raw:
      result.out = tolmark::utf8_from_utf16(report);
      if (options.null_terminated) result.out += '\0';
      break;
    case output::escaped:
      result.out = tolmark::escaped_line(tolmark::utf16_from_bytes(path));
      result.out += '\t';
      result.out += report.empty() ? std::string{"-"} : tolmark::escaped_line(report);
      result.out += '\n';
      break;
    case output::json: result.out = json_entry(path, wide_path, report, options, error); break;
    case output::rendered:
      if (options.many) result.out = "======== " + quoted_name(path, options.utf8_locale) + "\n";
      if (result.reported)
        result.out += readable(selected(view_of(report), options), options.colour);
      else if (options.many)
        result.out += "(no report)\n";
      break;
  }
  return result;
}

}  // namespace tolmark_tool
