#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

namespace tolmark {

// Why a reader found nothing, as a stable number. The numbers are part of
// the library's interface (the C header lists them as TOLMARK_REASON_*):
// new ones are added, none is ever renumbered.
enum class refusal_code : int {
  // The file itself.
  cannot_open = 1,       // missing, access denied, a directory: an error, not a verdict
  not_regular_file = 2,  // a FIFO, a device, a socket
  report_failed = 3,     // memory ran out while the report was written
  // The header probe.
  dos_header_short = 10,
  no_mz_signature = 11,
  e_lfanew_negative = 12,
  nt_headers_short = 13,
  no_image_signature = 14,
  machine_not_described = 15,
  // The image's own headers and section table.
  optional_header_magic = 20,
  optional_header_short = 21,
  section_table_short = 22,
  section_raw_data_past_end = 23,
  section_overlap = 24,
  section_mapped_too_far = 25,
  section_alignment_invalid = 26,
  section_address_unaligned = 27,
  section_past_size_of_image = 28,
  // The resource tree and the version resource.
  no_resource_directory = 30,
  resource_not_mapped = 31,
  no_version_resource = 32,
  version_resource_empty = 33,
  version_resource_too_large = 34,
  // The CLI header and the metadata root.
  no_cli_header = 40,
  cli_header_outside = 41,
  metadata_root_outside = 42,
  metadata_version_length = 43,
  metadata_version_past_file = 44,
  metadata_root_unsigned = 45,
  // The certificate table and its signed message.
  no_certificate_table = 50,
  certificate_table_past_end = 51,
  certificate_entry_invalid = 52,
  signed_message_invalid = 53,
  certificate_table_not_listed = 54,  // NumberOfRvaAndSizes lists no entry 4
  // The icon group and its images (the thumbnail).
  no_icon_group = 60,
  icon_data_invalid = 61,
  icon_image_invalid = 62,
};

// One reason: the check that refused, where in the file it looked (a file
// offset or an address in the image, or nowhere in particular), and the text
// for a person.
struct refusal {
  enum class place : unsigned char { none, file_offset, rva };
  refusal_code code{};
  place where = place::none;
  std::uint64_t offset = 0;  // meaningful only with a place
  std::string text;

  // "text", "text at 0x40" or "text at RVA 0x2000".
  std::string message() const {
    if (where == place::none) return text;
    char at[40];
    std::snprintf(at, sizeof at, where == place::rva ? " at RVA 0x%llx" : " at 0x%llx",
                  static_cast<unsigned long long>(offset));
    return text + at;
  }
};

// A receiver of reasons that keeps them its own way: a caller that reports
// file after file can write them straight into storage it reuses. `text` is
// only valid during the call.
class reason_sink {
 public:
  virtual void keep(refusal_code code, refusal::place where, std::uint64_t offset,
                    std::string_view text) = 0;

 protected:
  ~reason_sink() = default;
};

// Where a reader's reasons for finding nothing go: a list, or a sink of the
// caller's. Readers give their verdict as before; the reasons only explain
// it, and with neither they cost nothing. Each refuse call returns false, so
// that a reader can say `return why.refuse(...)` where it gives up.
class refusals {
 public:
  refusals() = default;
  explicit refusals(std::vector<refusal>* list) : list_(list) {}
  explicit refusals(reason_sink* sink) : sink_(sink) {}

  // A check that looked at no place in particular.
  bool refuse(refusal_code code, std::string_view what) const {
    return keep(code, refusal::place::none, 0, what);
  }
  // A check of the bytes at a file offset.
  bool refuse_at(refusal_code code, std::string_view what, std::uint64_t offset) const {
    return keep(code, refusal::place::file_offset, offset, what);
  }
  // A check of the bytes at an address of the image.
  bool refuse_rva(refusal_code code, std::string_view what, std::uint64_t rva) const {
    return keep(code, refusal::place::rva, rva, what);
  }
  bool enabled() const { return list_ != nullptr || sink_ != nullptr; }

 private:
  bool keep(refusal_code code, refusal::place where, std::uint64_t offset,
            std::string_view what) const {
    try {
      if (sink_)
        sink_->keep(code, where, offset, what);
      else if (list_)
        list_->push_back({code, where, offset, std::string{what}});
    } catch (...) {
      // a reason that cannot be kept is only a reason lost
    }
    return false;
  }
  std::vector<refusal>* list_ = nullptr;
  reason_sink* sink_ = nullptr;
};

}  // namespace tolmark
