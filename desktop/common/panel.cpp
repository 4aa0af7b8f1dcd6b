#include "panel.hpp"

#include <tolmark/tolmark.hpp>

namespace tolmark::desktop {
namespace {

std::string without_trailing_blanks(std::u16string_view text) {
  while (!text.empty() && text.back() == u' ') text.remove_suffix(1);
  return utf8_from_utf16(text);
}

}  // namespace

std::vector<panel_section> panel_sections(std::string_view path) noexcept {
  try {
    const std::u16string report = build_report(utf16_from_bytes(path).c_str());
    std::vector<panel_section> sections;
    for (const report_section& section : parse_report(report)) {
      panel_section& shown = sections.emplace_back();
      shown.title = utf8_from_utf16(section.title);
      for (const report_field& field : section.fields)
        shown.fields.push_back(
            {utf8_from_utf16(field.label), without_trailing_blanks(field.value)});
      shown.note = without_trailing_blanks(section.trailer);
    }
    return sections;
  } catch (...) {
    // Only memory running out throws here; the dialog then goes without.
    return {};
  }
}

std::string readable_text(const std::vector<panel_section>& sections) {
  std::string out;
  for (const panel_section& section : sections) {
    if (!out.empty()) out += '\n';
    out += "[" + section.title + "]" + section.note + "\n";
    for (const panel_field& field : section.fields) {
      std::string label = field.label + ":";
      if (label.size() < 18) label.resize(18, ' ');
      out += label + field.value + "\n";
    }
  }
  return out;
}

}  // namespace tolmark::desktop
