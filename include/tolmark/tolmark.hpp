#pragma once

// tolmark: describes Windows executables.
//
// A report is UTF-16 text with three markup characters: U+0004 before each
// section header, U+0001 before each field label and U+0002 before each
// field value. The runtime shim that names an assembly's runtime is loaded
// by the first report; attach() loads it ahead, and detach() releases it
// after the last report (a report after it loads it again).

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#if defined(_WIN32) || !defined(__GNUC__)
#define TOLMARK_API
#else
#define TOLMARK_API __attribute__((visibility("default")))
#endif

namespace tolmark {

TOLMARK_API void attach();
TOLMARK_API void detach();

// The report of the file at the NUL-terminated UTF-16 `path`, or an empty
// text when the file is not an executable that tolmark describes. Paths that
// are not valid UTF-8 are passed as produced by utf16_from_bytes.
TOLMARK_API std::u16string build_report(const char16_t* path);

// Why a reader found nothing: `code` is one of the TOLMARK_REASON_* numbers
// of tolmark.h, stable from release to release; `where` says whether
// `offset` is a file offset, an address in the image (RVA), or whether the
// check looked at no place in particular.
enum class reason_place { none, file_offset, rva };
struct reason {
  int code = 0;
  reason_place where = reason_place::none;
  std::uint64_t offset = 0;
  std::string text;  // for a person: "no MZ signature"

  // "text", "text at 0x40" or "text at RVA 0x2000", as `tolmark -v` says it.
  TOLMARK_API std::string message() const;
};

// A fixed version: the four 16-bit parts of VS_FIXEDFILEINFO's MS and LS
// words, "10.0.18362.1350" as major, minor, build, revision.
struct version_number {
  std::uint16_t major = 0, minor = 0, build = 0, revision = 0;
};

using time_point = std::chrono::time_point<std::chrono::system_clock, std::chrono::seconds>;

// A report with what it was made from. `text` is the report (empty: the file
// has none); `reasons` say why each part is missing, and for a file without
// a report the first is the verdict. The values are those the report's texts
// were written from, present when their section is.
struct file_report {
  std::u16string text;
  std::vector<reason> reasons;

  std::optional<std::uint16_t> machine;          // IMAGE_FILE_HEADER.Machine: 0x014C
  std::optional<std::uint16_t> characteristics;  // IMAGE_FILE_HEADER.Characteristics
  std::optional<version_number> file_version;
  std::optional<version_number> product_version;
  std::optional<time_point> not_before;  // the signer certificate's validity, UTC
  std::optional<time_point> not_after;

  bool has_report() const { return !text.empty(); }
  // The file could not be read at all (missing, not allowed, a directory):
  // an error, where a file that is no executable is only a verdict.
  TOLMARK_API bool unreadable() const;
};

// The report of the file at `path`, as build_report gives it, with its
// reasons and values.
TOLMARK_API file_report report_file(const char16_t* path);
// The same for the file named by the NUL-terminated bytes `name`, as the file
// system has them (no conversion on the way), written into `into`: what it
// held is replaced, and its storage serves again, so that a caller that
// reports file after file into one file_report allocates little.
TOLMARK_API void report_named(const char* name, file_report& into);
// The report of `size` bytes in memory, read as the file they would be.
TOLMARK_API file_report report_bytes(const void* data, std::size_t size);

// Verification of a file's Authenticode signatures, with the results of
// `tolmark --verify`: the image digest, the signer's signature, the chain to
// the roots given and the time stamps. The verifier and libcrypto are loaded
// on the first call only, from the library's own directory
// (tolmark/tolmark-verify.so beside libtolmark.so).
struct verify_options {
  std::vector<std::string> ca_files;  // PEM files of trusted roots
  std::vector<std::string> ca_paths;  // directories of them, as OpenSSL hashes them
  // --strict: bytes inside an entry after its message make the file
  // "malformed" (accepted by default, as the platform accepts them).
  bool strict = false;
  // --all: the file is valid only when every signature is; by default its
  // status follows the primary signature and `others_failing` names the rest.
  bool all = false;
};
struct verified_certificate {
  std::string subject, issuer;
  std::string serial;                 // hexadecimal
  std::string not_before, not_after;  // ISO 8601, UTC
};
struct verified_timestamp {
  std::string kind;  // "rfc3161" or "pkcs9"
  // ISO 8601, UTC, with the token's fraction of a second
  // ("2024-05-01T12:00:00.125Z"); empty when the token has none readable.
  std::string time;
  bool verified = false;
  std::string reason;
  std::string code;  // a stable name for the reason: "timestamp-usage", ...; empty when none
  bool counter_signs = false;                  // its digest is that of the signature it stamps
  std::optional<verified_certificate> signer;  // the stamp's signer, when the token holds it
  std::string chain;       // as verified_signature::chain; empty when not reached
  std::string chain_code;  // as verified_signature::chain_code
  std::string chain_reason;
};
struct verified_signature {
  std::string index;      // "1", "2", "1.1" for the first nested under the first
  std::size_t entry = 0;  // certificate table entry, from 1
  std::string status;     // as verification::status
  std::string reason;     // why it is not valid, cause first; empty when it is
  std::string code;       // a stable name for the reason; empty when none
  // The image digest; empty when none could be read.
  std::string digest_algorithm;  // "SHA-256"
  std::string signed_digest, file_digest;
  bool digest_matches = false;
  bool signer_verified = false;
  std::optional<verified_certificate> signer;
  std::string chain;                // "trusted", "untrusted", "unchecked"; empty when not reached
  std::string chain_code;           // "root-not-given", "certificate-expired", ...; empty when none
  std::string chain_reason;         // why not trusted, cause first
  std::string chain_end;            // where the path ends, when it was not checked
  std::string chain_checked_at;     // ISO 8601, when checked against the roots
  bool chain_at_timestamp = false;  // checked at a verified time stamp's time, not now
  std::vector<verified_certificate> chain_path;  // the signer first
  std::vector<verified_timestamp> timestamps;
  std::string claimed_time;       // the signer's own signing-time attribute: its clock, unverified
  bool lifetime_signing = false;  // the signer's certificate ends the signature's life with its own
};
struct verification {
  // "valid", "chain-unchecked", "untrusted-chain", "bad-timestamp",
  // "malformed", "signer-missing", "bad-signature", "digest-mismatch",
  // "unsigned", "not-an-image", "unreadable"; empty when the verifier could
  // not run (`error` says why).
  std::string status;
  std::string reason;
  // A stable name for the reason: "digest-mismatch", "table-overlaps-section", ...
  std::string code;
  // The signatures besides the primary one that do not verify, by index,
  // when the status follows the primary one alone (empty under `all`).
  std::vector<std::string> others_failing;
  std::vector<verified_signature> signatures;  // table order, each followed by those nested in it
  std::vector<std::string> notes;
  std::string error;
};
TOLMARK_API verification verify_file(const char16_t* path, const verify_options& options = {});

// Byte strings and UTF-16 text: invalid UTF-8 bytes map to lone surrogates
// U+DC80..U+DCFF and back, so every file name round-trips.
TOLMARK_API std::u16string utf16_from_bytes(std::string_view bytes);
TOLMARK_API std::string utf8_from_utf16(std::u16string_view text);

// One line of printable ASCII that names every code unit of `text`: a
// backslash is doubled, any code unit outside 0x20..0x7E is written \uXXXX.
TOLMARK_API std::string escaped_line(std::u16string_view text);
// The same line appended to `out`.
TOLMARK_API void append_escaped_line(std::u16string_view text, std::string& out);

// A report taken apart at its markup characters, in report order.
struct report_field {
  std::u16string label;  // without its line feed, colon and padding
  std::u16string value;
};
struct report_section {
  std::u16string title;  // without its line feed and brackets
  std::vector<report_field> fields;
  std::u16string trailer;  // text after the header with no field, such as the error text
};
TOLMARK_API std::vector<report_section> parse_report(std::u16string_view report);

// The same, as views into the report's own text (which must outlive them),
// so that taking many reports apart allocates nothing a field.
struct field_view {
  std::u16string_view label, value;  // as in report_field
};
struct section_view {
  std::u16string_view title, trailer;  // as in report_section
  std::size_t first = 0, count = 0;    // its fields in report_view::fields
};
struct report_view {
  std::vector<section_view> sections;
  std::vector<field_view> fields;
};
TOLMARK_API report_view view_report(std::u16string_view report);

// The report laid out for reading, as `tolmark` prints it: "[title]" and its
// trailer, each field as "label:" padded to 18 columns and the value without
// its trailing blanks, a blank line between sections, a final line feed.
// The style's texts go around the section headers and the labels (a
// terminal's colours); a view with some sections or fields left out is laid
// out the same way.
struct layout_style {
  std::u16string_view section, label, reset;
};
TOLMARK_API std::u16string readable_report(const report_view& view, const layout_style& style = {});

// A time in ISO 8601 UTC: "2027-01-17T13:46:42Z".
TOLMARK_API std::string iso_8601(time_point time);

}  // namespace tolmark
