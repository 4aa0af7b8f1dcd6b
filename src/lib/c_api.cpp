// The C interface over the C++ one: a report held as UTF-8 texts.

#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "pe/refusals.hpp"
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
  struct reason {
    int code;
    int place;
    unsigned long long offset;
    std::string text, message;
  };
  std::string text;
  std::vector<section> sections;
  std::vector<reason> reasons;
  tolmark::file_report values;  // its text and reasons moved out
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

const tolmark_report::reason* reason_at(const tolmark_report* report, size_t index) {
  if (!report || index >= report->reasons.size()) return nullptr;
  return &report->reasons[index];
}

// The numbers the C header promises are those the readers give.
using tolmark::refusal_code;
#define TOLMARK_SAME(name, code) \
  static_assert(static_cast<int>(refusal_code::code) == TOLMARK_REASON_##name, #name);
TOLMARK_SAME(CANNOT_OPEN, cannot_open)
TOLMARK_SAME(NOT_REGULAR_FILE, not_regular_file)
TOLMARK_SAME(REPORT_FAILED, report_failed)
TOLMARK_SAME(DOS_HEADER_SHORT, dos_header_short)
TOLMARK_SAME(NO_MZ_SIGNATURE, no_mz_signature)
TOLMARK_SAME(E_LFANEW_NEGATIVE, e_lfanew_negative)
TOLMARK_SAME(NT_HEADERS_SHORT, nt_headers_short)
TOLMARK_SAME(NO_IMAGE_SIGNATURE, no_image_signature)
TOLMARK_SAME(MACHINE_NOT_DESCRIBED, machine_not_described)
TOLMARK_SAME(OPTIONAL_HEADER_MAGIC, optional_header_magic)
TOLMARK_SAME(OPTIONAL_HEADER_SHORT, optional_header_short)
TOLMARK_SAME(SECTION_TABLE_SHORT, section_table_short)
TOLMARK_SAME(SECTION_RAW_DATA_PAST_END, section_raw_data_past_end)
TOLMARK_SAME(SECTION_OVERLAP, section_overlap)
TOLMARK_SAME(SECTION_MAPPED_TOO_FAR, section_mapped_too_far)
TOLMARK_SAME(SECTION_ALIGNMENT_INVALID, section_alignment_invalid)
TOLMARK_SAME(SECTION_ADDRESS_UNALIGNED, section_address_unaligned)
TOLMARK_SAME(SECTION_PAST_SIZE_OF_IMAGE, section_past_size_of_image)
TOLMARK_SAME(NO_RESOURCE_DIRECTORY, no_resource_directory)
TOLMARK_SAME(RESOURCE_NOT_MAPPED, resource_not_mapped)
TOLMARK_SAME(NO_VERSION_RESOURCE, no_version_resource)
TOLMARK_SAME(VERSION_RESOURCE_EMPTY, version_resource_empty)
TOLMARK_SAME(VERSION_RESOURCE_TOO_LARGE, version_resource_too_large)
TOLMARK_SAME(NO_CLI_HEADER, no_cli_header)
TOLMARK_SAME(CLI_HEADER_OUTSIDE, cli_header_outside)
TOLMARK_SAME(METADATA_ROOT_OUTSIDE, metadata_root_outside)
TOLMARK_SAME(METADATA_VERSION_LENGTH, metadata_version_length)
TOLMARK_SAME(METADATA_VERSION_PAST_FILE, metadata_version_past_file)
TOLMARK_SAME(METADATA_ROOT_UNSIGNED, metadata_root_unsigned)
TOLMARK_SAME(NO_CERTIFICATE_TABLE, no_certificate_table)
TOLMARK_SAME(CERTIFICATE_TABLE_PAST_END, certificate_table_past_end)
TOLMARK_SAME(CERTIFICATE_ENTRY_INVALID, certificate_entry_invalid)
TOLMARK_SAME(SIGNED_MESSAGE_INVALID, signed_message_invalid)
TOLMARK_SAME(CERTIFICATE_TABLE_NOT_LISTED, certificate_table_not_listed)
TOLMARK_SAME(NO_ICON_GROUP, no_icon_group)
TOLMARK_SAME(ICON_DATA_INVALID, icon_data_invalid)
TOLMARK_SAME(ICON_IMAGE_INVALID, icon_image_invalid)
#undef TOLMARK_SAME
static_assert(static_cast<int>(tolmark::reason_place::none) == TOLMARK_PLACE_NONE);
static_assert(static_cast<int>(tolmark::reason_place::file_offset) == TOLMARK_PLACE_FILE_OFFSET);
static_assert(static_cast<int>(tolmark::reason_place::rva) == TOLMARK_PLACE_RVA);

// The C form of `described` written over `out`, whose entries serve again;
// the text and the reasons are then only in their C form, and `described`
// keeps their room for the next report.
void fill(tolmark_report& out, tolmark::file_report& described) {
  out.text = tolmark::utf8_from_utf16(described.text);
  out.sections.clear();
  for (const auto& section : tolmark::parse_report(described.text)) {
    tolmark_report::section s{tolmark::utf8_from_utf16(section.title), {}};
    for (const auto& field : section.fields)
      s.fields.push_back(
          {tolmark::utf8_from_utf16(field.label), tolmark::utf8_from_utf16(field.value)});
    out.sections.push_back(std::move(s));
  }
  out.reasons.clear();
  for (const tolmark::reason& r : described.reasons)
    out.reasons.push_back({r.code, static_cast<int>(r.where), r.offset, r.text, r.message()});
  described.text.clear();
  described.reasons.clear();
}

// The C form of a report, or of the reasons there is none.
tolmark_report* held(tolmark::file_report described) {
  auto out = std::make_unique<tolmark_report>();
  out->values = std::move(described);
  fill(*out, out->values);
  // A report made once keeps no room for another.
  out->values.text.shrink_to_fit();
  out->values.reasons.shrink_to_fit();
  return out.release();
}

int put_version(const std::optional<tolmark::version_number>& v, unsigned short* parts) {
  if (!v) return 0;
  if (parts) {
    parts[0] = v->major;
    parts[1] = v->minor;
    parts[2] = v->build;
    parts[3] = v->revision;
  }
  return 1;
}

}  // namespace

extern "C" {

void tolmark_attach(void) { tolmark::attach(); }
void tolmark_detach(void) { tolmark::detach(); }
const char* tolmark_version(void) { return TOLMARK_VERSION; }

tolmark_report* tolmark_report_open(const char* path) {
  tolmark_report* report = tolmark_describe(path);
  if (report && report->text.empty()) {
    delete report;
    return nullptr;
  }
  return report;
}

tolmark_report* tolmark_describe(const char* path) {
  if (!path) return nullptr;
  try {
    tolmark::file_report described;
    tolmark::report_named(path, described);
    return held(std::move(described));
  } catch (...) {
    return nullptr;  // nothing escapes into C
  }
}

int tolmark_describe_into(tolmark_report* report, const char* path) {
  if (!report) return 0;
  try {
    if (!path) throw std::invalid_argument{"no path"};
    tolmark::report_named(path, report->values);
    fill(*report, report->values);
    return 1;
  } catch (...) {
    // Nothing escapes into C, and nothing of the report before is left.
    report->text.clear();
    report->sections.clear();
    report->reasons.clear();
    report->values = {};
    return 0;
  }
}

tolmark_report* tolmark_describe_bytes(const void* data, size_t size) {
  if (!data && size) return nullptr;
  try {
    return held(tolmark::report_bytes(data, size));
  } catch (...) {
    return nullptr;
  }
}

int tolmark_report_present(const tolmark_report* report) { return report && !report->text.empty(); }

size_t tolmark_reason_count(const tolmark_report* report) {
  return report ? report->reasons.size() : 0;
}

int tolmark_reason_code(const tolmark_report* report, size_t reason) {
  const auto* r = reason_at(report, reason);
  return r ? r->code : 0;
}

int tolmark_reason_place(const tolmark_report* report, size_t reason) {
  const auto* r = reason_at(report, reason);
  return r ? r->place : TOLMARK_PLACE_NONE;
}

unsigned long long tolmark_reason_offset(const tolmark_report* report, size_t reason) {
  const auto* r = reason_at(report, reason);
  return r ? r->offset : 0;
}

const char* tolmark_reason_text(const tolmark_report* report, size_t reason) {
  const auto* r = reason_at(report, reason);
  return r ? r->text.c_str() : nullptr;
}

const char* tolmark_reason_message(const tolmark_report* report, size_t reason) {
  const auto* r = reason_at(report, reason);
  return r ? r->message.c_str() : nullptr;
}

int tolmark_report_machine(const tolmark_report* report, unsigned short* machine) {
  if (!report || !report->values.machine) return 0;
  if (machine) *machine = *report->values.machine;
  return 1;
}

int tolmark_report_characteristics(const tolmark_report* report, unsigned short* characteristics) {
  if (!report || !report->values.characteristics) return 0;
  if (characteristics) *characteristics = *report->values.characteristics;
  return 1;
}

int tolmark_report_file_version(const tolmark_report* report, unsigned short parts[4]) {
  return report ? put_version(report->values.file_version, parts) : 0;
}

int tolmark_report_product_version(const tolmark_report* report, unsigned short parts[4]) {
  return report ? put_version(report->values.product_version, parts) : 0;
}

int tolmark_report_validity(const tolmark_report* report, long long* not_before,
                            long long* not_after) {
  if (!report || !report->values.not_before || !report->values.not_after) return 0;
  if (not_before) *not_before = report->values.not_before->time_since_epoch().count();
  if (not_after) *not_after = report->values.not_after->time_since_epoch().count();
  return 1;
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

struct tolmark_verification {
  tolmark::verification result;
};

namespace {

const tolmark::verified_signature* signature_at(const tolmark_verification* v, size_t index) {
  if (!v || index >= v->result.signatures.size()) return nullptr;
  return &v->result.signatures[index];
}

const tolmark::verified_timestamp* timestamp_at(const tolmark_verification* v, size_t index,
                                                size_t stamp) {
  const auto* s = signature_at(v, index);
  if (!s || stamp >= s->timestamps.size()) return nullptr;
  return &s->timestamps[stamp];
}

std::vector<std::string> list_of(const char* const* items) {
  std::vector<std::string> out;
  for (; items && *items; ++items) out.emplace_back(*items);
  return out;
}

}  // namespace

extern "C" {

tolmark_verification* tolmark_verify(const char* path, const char* const* ca_files,
                                     const char* const* ca_paths) {
  return tolmark_verify_with(path, ca_files, ca_paths, 0);
}

tolmark_verification* tolmark_verify_with(const char* path, const char* const* ca_files,
                                          const char* const* ca_paths, unsigned flags) {
  try {
    auto out = std::make_unique<tolmark_verification>();
    tolmark::verify_options options;
    options.ca_files = list_of(ca_files);
    options.ca_paths = list_of(ca_paths);
    options.strict = (flags & TOLMARK_VERIFY_STRICT) != 0;
    options.all = (flags & TOLMARK_VERIFY_ALL) != 0;
    out->result =
        tolmark::verify_file(tolmark::utf16_from_bytes(path ? path : "").c_str(), options);
    return out.release();
  } catch (...) {
    return nullptr;
  }
}

void tolmark_verification_free(tolmark_verification* verification) { delete verification; }

const char* tolmark_verification_status(const tolmark_verification* v) {
  return v && !v->result.status.empty() ? v->result.status.c_str() : nullptr;
}

const char* tolmark_verification_reason(const tolmark_verification* v) {
  return v ? v->result.reason.c_str() : nullptr;
}

const char* tolmark_verification_code(const tolmark_verification* v) {
  return v ? v->result.code.c_str() : nullptr;
}

size_t tolmark_others_failing_count(const tolmark_verification* v) {
  return v ? v->result.others_failing.size() : 0;
}

const char* tolmark_other_failing(const tolmark_verification* v, size_t other) {
  if (!v || other >= v->result.others_failing.size()) return nullptr;
  return v->result.others_failing[other].c_str();
}

const char* tolmark_verification_error(const tolmark_verification* v) {
  return v && !v->result.error.empty() ? v->result.error.c_str() : nullptr;
}

size_t tolmark_signature_count(const tolmark_verification* v) {
  return v ? v->result.signatures.size() : 0;
}

#define TOLMARK_SIGNATURE_TEXT(name, member)                                      \
  const char* tolmark_signature_##name(const tolmark_verification* v, size_t i) { \
    const auto* s = signature_at(v, i);                                           \
    return s ? s->member.c_str() : nullptr;                                       \
  }
TOLMARK_SIGNATURE_TEXT(index, index)
TOLMARK_SIGNATURE_TEXT(status, status)
TOLMARK_SIGNATURE_TEXT(reason, reason)
TOLMARK_SIGNATURE_TEXT(digest_algorithm, digest_algorithm)
TOLMARK_SIGNATURE_TEXT(signed_digest, signed_digest)
TOLMARK_SIGNATURE_TEXT(file_digest, file_digest)
TOLMARK_SIGNATURE_TEXT(code, code)
TOLMARK_SIGNATURE_TEXT(chain, chain)
TOLMARK_SIGNATURE_TEXT(chain_code, chain_code)
TOLMARK_SIGNATURE_TEXT(chain_reason, chain_reason)
#undef TOLMARK_SIGNATURE_TEXT

int tolmark_signature_digest_matches(const tolmark_verification* v, size_t i) {
  const auto* s = signature_at(v, i);
  return s && s->digest_matches;
}

const char* tolmark_signature_signer_subject(const tolmark_verification* v, size_t i) {
  const auto* s = signature_at(v, i);
  return s && s->signer ? s->signer->subject.c_str() : nullptr;
}

size_t tolmark_timestamp_count(const tolmark_verification* v, size_t i) {
  const auto* s = signature_at(v, i);
  return s ? s->timestamps.size() : 0;
}

const char* tolmark_timestamp_time(const tolmark_verification* v, size_t i, size_t t) {
  const auto* stamp = timestamp_at(v, i, t);
  return stamp ? stamp->time.c_str() : nullptr;
}

int tolmark_timestamp_verified(const tolmark_verification* v, size_t i, size_t t) {
  const auto* stamp = timestamp_at(v, i, t);
  return stamp && stamp->verified;
}

#define TOLMARK_TIMESTAMP_TEXT(name)                                                        \
  const char* tolmark_timestamp_##name(const tolmark_verification* v, size_t i, size_t t) { \
    const auto* stamp = timestamp_at(v, i, t);                                              \
    return stamp ? stamp->name.c_str() : nullptr;                                           \
  }
TOLMARK_TIMESTAMP_TEXT(kind)
TOLMARK_TIMESTAMP_TEXT(reason)
TOLMARK_TIMESTAMP_TEXT(code)
#undef TOLMARK_TIMESTAMP_TEXT

}  // extern "C"
