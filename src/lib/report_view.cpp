#include "common/report_layout.hpp"
#include "tolmark/tolmark.hpp"

namespace tolmark {

std::vector<report_section> parse_report(std::u16string_view report) {
  const report_layout layout = layout_of(report);
  std::vector<report_section> sections;
  sections.reserve(layout.sections.size());
  for (const layout_section& s : layout.sections) {
    report_section& out = sections.emplace_back();
    out.title = s.title;
    out.trailer = s.trailer;
    for (std::size_t i = s.first; i < s.first + s.count; ++i)
      out.fields.push_back(
          {std::u16string{layout.fields[i].label}, std::u16string{layout.fields[i].value}});
  }
  return sections;
}

report_view view_report(std::u16string_view report) {
  report_layout layout = layout_of(report);
  report_view view;
  view.sections.reserve(layout.sections.size());
  view.fields.reserve(layout.fields.size());
  for (const layout_section& s : layout.sections)
    view.sections.push_back({s.title, s.trailer, s.first, s.count});
  for (const layout_field& f : layout.fields) view.fields.push_back({f.label, f.value});
  return view;
}

std::u16string readable_report(const report_view& view, const layout_style& style) {
  report_layout layout;
  layout.sections.reserve(view.sections.size());
  layout.fields.reserve(view.fields.size());
  for (const section_view& s : view.sections)
    layout.sections.push_back({s.title, s.trailer, s.first, s.count});
  for (const field_view& f : view.fields) layout.fields.push_back({f.label, f.value});
  return readable_layout(layout, {style.section, style.label, style.reset});
}

}  // namespace tolmark
