#include "common/markup.hpp"
#include "tolmark/tolmark.hpp"

namespace tolmark {
namespace {

std::u16string trimmed(std::u16string_view text) {
  while (!text.empty() && (text.front() == u'\n' || text.front() == u' ')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == u' ' || text.back() == u':')) text.remove_suffix(1);
  return std::u16string{text};
}

}  // namespace

// The markup: U+0004 and a header, then fields of U+0001, a label, U+0002
// and a value; a value runs to the next markup character.
std::vector<report_section> parse_report(std::u16string_view report) {
  std::vector<report_section> sections;
  std::size_t at = 0;
  const auto run = [&](std::size_t from) {
    const std::size_t end = report.find_first_of(u"\x0001\x0002\x0004", from);
    return report.substr(from, (end == std::u16string_view::npos ? report.size() : end) - from);
  };
  while (at < report.size()) {
    const char16_t mark = report[at];
    const std::u16string_view text = run(at + 1);
    if (mark == mark_section) {
      std::u16string title = trimmed(text);
      if (title.size() >= 2 && title.front() == u'[') {
        const std::size_t close = title.find(u']');
        sections.push_back({title.substr(1, close - 1), {}, {}});
        if (close + 1 < title.size()) sections.back().trailer = title.substr(close + 1);
      } else {
        sections.push_back({title, {}, {}});
      }
    } else if (mark == mark_label && !sections.empty()) {
      sections.back().fields.push_back({trimmed(text), {}});
    } else if (mark == mark_value && !sections.empty() && !sections.back().fields.empty()) {
      sections.back().fields.back().value = std::u16string{text};
    }
    at += 1 + text.size();
  }
  return sections;
}

}  // namespace tolmark
