#include "common/report_layout.hpp"

#include "common/markup.hpp"

namespace tolmark {
namespace {

std::u16string_view trimmed(std::u16string_view text) {
  while (!text.empty() && (text.front() == u'\n' || text.front() == u' ')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == u' ' || text.back() == u':')) text.remove_suffix(1);
  return text;
}

bool is_mark(char16_t c) { return c == mark_section || c == mark_label || c == mark_value; }

}  // namespace

std::u16string_view without_trailing_blanks(std::u16string_view text) {
  while (!text.empty() && text.back() == u' ') text.remove_suffix(1);
  return text;
}

report_layout layout_of(std::u16string_view report) {
  report_layout layout;
  layout.sections.reserve(8);
  layout.fields.reserve(32);
  std::size_t at = 0;
  while (at < report.size()) {
    const char16_t mark = report[at];
    std::size_t end = at + 1;
    while (end < report.size() && !is_mark(report[end])) ++end;
    const std::u16string_view text = report.substr(at + 1, end - at - 1);
    if (mark == mark_section) {
      const std::u16string_view title = trimmed(text);
      layout_section section{title, {}, layout.fields.size(), 0};
      if (title.size() >= 2 && title.front() == u'[') {
        const std::size_t close = title.find(u']');
        section.title = title.substr(1, close - 1);
        if (close != std::u16string_view::npos && close + 1 < title.size())
          section.trailer = title.substr(close + 1);
      }
      layout.sections.push_back(section);
    } else if (mark == mark_label && !layout.sections.empty()) {
      layout.fields.push_back({trimmed(text), {}});
      ++layout.sections.back().count;
    } else if (mark == mark_value && !layout.sections.empty() && layout.sections.back().count > 0) {
      layout.fields.back().value = text;
    }
    at = end;
  }
  return layout;
}

std::u16string readable_layout(const report_layout& layout, const layout_colours& style) {
  constexpr std::size_t label_columns = 18;
  std::u16string out;
  for (const layout_section& section : layout.sections) {
    if (!out.empty()) out += u'\n';
    out += style.section;
    out += u'[';
    out += section.title;
    out += u']';
    out += style.reset;
    out += without_trailing_blanks(section.trailer);
    out += u'\n';
    for (std::size_t i = section.first; i < section.first + section.count; ++i) {
      const layout_field& field = layout.fields[i];
      out += style.label;
      out += field.label;
      out += u':';
      for (std::size_t n = field.label.size() + 1; n < label_columns; ++n) out += u' ';
      out += style.reset;
      out += without_trailing_blanks(field.value);
      out += u'\n';
    }
  }
  return out;
}

}  // namespace tolmark
