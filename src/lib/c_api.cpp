// The C interface over the C++ one: a report held as UTF-8 texts.

#include <memory>
#include <string>
#include <vector>

#include "tolmark/tolmark.h"
#include "tolmark/tolmark.hpp"

#ifndef TOLMARK_VERSION
#define TOLMARK_VERSION "unknown"
#endif

struct tolmark_report {
  struct field {
    std::string label, value;
  };
  struct section {
    std::string name;
    std::vector<field> fields;
  };
  std::string text;
  std::vector<section> sections;
};

namespace {

const tolmark_report::section* section_at(const tolmark_report* report, size_t section) {
  if (!report || section >= report->sections.size()) return nullptr;
  return &report->sections[section];
}

const tolmark_report::field* field_at(const tolmark_report* report, size_t section, size_t field) {
  const auto* s = section_at(report, section);
  if (!s || field >= s->fields.size()) return nullptr;
  return &s->fields[field];
}

}  // namespace

extern "C" {

void tolmark_attach(void) { tolmark::attach(); }
void tolmark_detach(void) { tolmark::detach(); }
const char* tolmark_version(void) { return TOLMARK_VERSION; }

tolmark_report* tolmark_report_open(const char* path) {
  if (!path) return nullptr;
  try {
    const std::u16string report = tolmark::build_report(tolmark::utf16_from_bytes(path).c_str());
    if (report.empty()) return nullptr;
    auto out = std::make_unique<tolmark_report>();
    out->text = tolmark::utf8_from_utf16(report);
    for (const auto& section : tolmark::parse_report(report)) {
      tolmark_report::section s{tolmark::utf8_from_utf16(section.title), {}};
      for (const auto& field : section.fields)
        s.fields.push_back(
            {tolmark::utf8_from_utf16(field.label), tolmark::utf8_from_utf16(field.value)});
      out->sections.push_back(std::move(s));
    }
    return out.release();
  } catch (...) {
    return nullptr;  // nothing escapes into C
  }
}

void tolmark_report_free(tolmark_report* report) { delete report; }

const char* tolmark_report_text(const tolmark_report* report) {
  return report ? report->text.c_str() : nullptr;
}

size_t tolmark_section_count(const tolmark_report* report) {
  return report ? report->sections.size() : 0;
}

const char* tolmark_section_name(const tolmark_report* report, size_t section) {
  const auto* s = section_at(report, section);
  return s ? s->name.c_str() : nullptr;
}

size_t tolmark_field_count(const tolmark_report* report, size_t section) {
  const auto* s = section_at(report, section);
  return s ? s->fields.size() : 0;
}

const char* tolmark_field_label(const tolmark_report* report, size_t section, size_t field) {
  const auto* f = field_at(report, section, field);
  return f ? f->label.c_str() : nullptr;
}

const char* tolmark_field_value(const tolmark_report* report, size_t section, size_t field) {
  const auto* f = field_at(report, section, field);
  return f ? f->value.c_str() : nullptr;
}

}  // extern "C"
