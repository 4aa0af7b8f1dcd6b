#include "render.hpp"

#include <algorithm>
#include <string_view>

#include "diagnose.hpp"
#include "names.hpp"
#include "tolmark/tolmark.hpp"

namespace tolmark_tool {
namespace {

std::u16string lower(std::u16string_view text) {
  std::u16string out{text};
  for (char16_t& c : out)
    if (c >= u'A' && c <= u'Z') c = static_cast<char16_t>(c - u'A' + u'a');
  return out;
}

bool kept(const std::vector<std::u16string>& wanted, std::u16string_view name) {
  return wanted.empty() || std::find(wanted.begin(), wanted.end(), lower(name)) != wanted.end();
}

std::u16string_view without_trailing_blanks(std::u16string_view text) {
  while (!text.empty() && text.back() == u' ') text.remove_suffix(1);
  return text;
}

// The sections and fields that --section and --field keep; a section keeps
// only its fields, and none at all when fields were asked for and it has none
// of them.
std::vector<tolmark::report_section> selected(std::vector<tolmark::report_section> sections,
                                              const render_options& options) {
  if (options.sections.empty() && options.fields.empty()) return sections;
  std::vector<tolmark::report_section> out;
  for (auto& section : sections) {
    if (!kept(options.sections, section.title)) continue;
    if (!options.fields.empty()) {
      std::erase_if(section.fields,
                    [&](const tolmark::report_field& f) { return !kept(options.fields, f.label); });
      if (section.fields.empty()) continue;
      section.trailer.clear();
    }
    out.push_back(std::move(section));
  }
  return out;
}

std::string readable(const std::vector<tolmark::report_section>& sections, const palette& colour) {
  std::string out;
  for (const auto& section : sections) {
    if (!out.empty()) out += '\n';
    out += colour.section;
    out += '[';
    out += tolmark::utf8_from_utf16(section.title);
    out += ']';
    out += colour.reset;
    out += tolmark::utf8_from_utf16(section.trailer);
    out += '\n';
    for (const auto& field : section.fields) {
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
void append_structured(std::string& out, std::u16string_view section,
                       const tolmark::report_field& field, std::u16string_view value) {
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

std::string json_entry(const std::string& path, const std::u16string& report,
                       const render_options& options, const std::string& error) {
  std::string out = "{\"path\": ";
  append_json_name(out, path);
  if (!valid_utf8(path)) out += ", \"path_base64\": \"" + base64(path) + "\"";
  if (report.empty()) {
    out += ", \"sections\": null";
    if (!error.empty()) {
      out += ", \"error\": ";
      append_json_name(out, error);
    }
    return out + "}";
  }
  out += ", \"sections\": [";
  bool first_section = true;
  for (const auto& section : selected(tolmark::parse_report(report), options)) {
    if (!first_section) out += ", ";
    first_section = false;
    out += "{\"name\": ";
    append_json_string(out, section.title);
    if (!section.trailer.empty()) {
      out += ", \"text\": ";
      append_json_string(out, section.trailer);
    }
    out += ", \"fields\": [";
    bool first_field = true;
    for (const auto& field : section.fields) {
      if (!first_field) out += ", ";
      first_field = false;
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
  return out + "]}";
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
  for (const std::string& reason : reasons) result.err += message(path, reason, options.utf8_locale);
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
    case output::json: result.out = json_entry(path, report, options, error); break;
    case output::rendered:
      if (options.many) result.out = "======== " + quoted_name(path, options.utf8_locale) + "\n";
      if (result.reported)
        result.out += readable(selected(tolmark::parse_report(report), options), options.colour);
      else if (options.many)
        result.out += "(no report)\n";
      break;
  }
  return result;
}

}  // namespace tolmark_tool
