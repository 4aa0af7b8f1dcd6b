#ifndef TOLMARK_TOLMARK_H
#define TOLMARK_TOLMARK_H

/* tolmark's C interface, for C programs and for bindings (Python's ctypes
 * or cffi, and the like): a report taken apart into sections and fields,
 * every text UTF-8 and owned by the report it came from.
 *
 * The first report loads the runtime shim that names an assembly's runtime;
 * tolmark_attach() loads it ahead of time, tolmark_detach() releases it once
 * no report is being made (a later report loads it again). Reports may be
 * made from several threads at once.
 *
 *   tolmark_report* r = tolmark_describe("setup.exe");
 *   if (r && tolmark_report_present(r)) {
 *     for (size_t s = 0; s < tolmark_section_count(r); ++s)
 *       for (size_t f = 0; f < tolmark_field_count(r, s); ++f)
 *         printf("%s: %s\n", tolmark_field_label(r, s, f), tolmark_field_value(r, s, f));
 *   } else if (r && tolmark_reason_count(r) > 0) {
 *     printf("no report: %s\n", tolmark_reason_message(r, 0));
 *   }
 *   tolmark_report_free(r);
 *
 * Symbols carry the version TOLMARK_0. */

#include <stddef.h>

#if defined(_WIN32) || !defined(__GNUC__)
#define TOLMARK_C_API
#else
#define TOLMARK_C_API __attribute__((visibility("default")))
#endif

#ifdef __cplusplus
extern "C" {
#endif

typedef struct tolmark_report tolmark_report;

/* Why a reader found nothing: tolmark_reason_code's numbers. They stay as
 * they are from release to release; new ones may be added. */
#define TOLMARK_REASON_CANNOT_OPEN 1      /* missing, not allowed, a directory: an error */
#define TOLMARK_REASON_NOT_REGULAR_FILE 2 /* a FIFO, a device, a socket */
#define TOLMARK_REASON_REPORT_FAILED 3    /* memory ran out while writing the report */
/* The header probe: why a file has no report. */
#define TOLMARK_REASON_DOS_HEADER_SHORT 10 /* empty, or shorter than the 64-byte DOS header */
#define TOLMARK_REASON_NO_MZ_SIGNATURE 11
#define TOLMARK_REASON_E_LFANEW_NEGATIVE 12
#define TOLMARK_REASON_NT_HEADERS_SHORT 13      /* the file ends inside the NT headers */
#define TOLMARK_REASON_NO_IMAGE_SIGNATURE 14    /* no PE, NE or LE signature at e_lfanew */
#define TOLMARK_REASON_MACHINE_NOT_DESCRIBED 15 /* not I386, IA64 or AMD64 (ARM64, ...) */
/* The image's headers and section table. */
#define TOLMARK_REASON_OPTIONAL_HEADER_MAGIC 20
#define TOLMARK_REASON_OPTIONAL_HEADER_SHORT 21
#define TOLMARK_REASON_SECTION_TABLE_SHORT 22
#define TOLMARK_REASON_SECTION_RAW_DATA_PAST_END 23
#define TOLMARK_REASON_SECTION_OVERLAP 24
#define TOLMARK_REASON_SECTION_MAPPED_TOO_FAR 25
#define TOLMARK_REASON_SECTION_ALIGNMENT_INVALID 26
#define TOLMARK_REASON_SECTION_ADDRESS_UNALIGNED 27
#define TOLMARK_REASON_SECTION_PAST_SIZE_OF_IMAGE 28
/* The resource tree and the version resource: no version sections. */
#define TOLMARK_REASON_NO_RESOURCE_DIRECTORY 30
#define TOLMARK_REASON_RESOURCE_NOT_MAPPED 31
#define TOLMARK_REASON_NO_VERSION_RESOURCE 32
#define TOLMARK_REASON_VERSION_RESOURCE_EMPTY 33
#define TOLMARK_REASON_VERSION_RESOURCE_TOO_LARGE 34
/* The CLI header and the metadata root: no ".NET" section. */
#define TOLMARK_REASON_NO_CLI_HEADER 40
#define TOLMARK_REASON_CLI_HEADER_OUTSIDE 41
#define TOLMARK_REASON_METADATA_ROOT_OUTSIDE 42
#define TOLMARK_REASON_METADATA_VERSION_LENGTH 43
#define TOLMARK_REASON_METADATA_VERSION_PAST_FILE 44
#define TOLMARK_REASON_METADATA_ROOT_UNSIGNED 45 /* no "BSJB" */
/* The certificate table and its signed message: no signature section. */
#define TOLMARK_REASON_NO_CERTIFICATE_TABLE 50
#define TOLMARK_REASON_CERTIFICATE_TABLE_PAST_END 51
#define TOLMARK_REASON_CERTIFICATE_ENTRY_INVALID 52
#define TOLMARK_REASON_SIGNED_MESSAGE_INVALID 53
#define TOLMARK_REASON_CERTIFICATE_TABLE_NOT_LISTED 54 /* NumberOfRvaAndSizes under 5 */
#define TOLMARK_REASON_NO_ICON_GROUP 60
#define TOLMARK_REASON_ICON_DATA_INVALID 61
#define TOLMARK_REASON_ICON_IMAGE_INVALID 62

/* What a reason's offset is. */
#define TOLMARK_PLACE_NONE 0        /* the check looked at no place in particular */
#define TOLMARK_PLACE_FILE_OFFSET 1 /* an offset in the file */
#define TOLMARK_PLACE_RVA 2         /* an address in the image as it is mapped */

TOLMARK_C_API void tolmark_attach(void);
TOLMARK_C_API void tolmark_detach(void);

/* "0.1.0" */
TOLMARK_C_API const char* tolmark_version(void);

/* The report of the file at `path`, a NUL-terminated name as the file
 * system has it (any bytes); NULL when the file is not an executable that
 * tolmark describes, or cannot be read (tolmark_describe says why). Free it
 * with tolmark_report_free. */
TOLMARK_C_API tolmark_report* tolmark_report_open(const char* path);
TOLMARK_C_API void tolmark_report_free(tolmark_report* report);

/* The report of the file at `path`, or, when it has none, why: NULL only
 * when `path` is NULL or memory runs out. tolmark_report_present tells the
 * two apart; the reasons are there either way (for a report, why parts of
 * it are missing). Free it with tolmark_report_free. */
TOLMARK_C_API tolmark_report* tolmark_describe(const char* path);
/* The same written over `report` (one that tolmark_describe or
 * tolmark_describe_bytes made), whose storage serves again: for a program
 * that describes file after file. What the strings of `report` pointed to
 * before is gone. 1 when done; 0 when `report` or `path` is NULL or memory
 * runs out, `report` then holding neither a report nor reasons. */
TOLMARK_C_API int tolmark_describe_into(tolmark_report* report, const char* path);
/* The same for `size` bytes at `data`, read as the file they would be; the
 * bytes need not outlive the call. */
TOLMARK_C_API tolmark_report* tolmark_describe_bytes(const void* data, size_t size);
/* 1 when `report` holds a report, 0 when it holds only the reasons. */
TOLMARK_C_API int tolmark_report_present(const tolmark_report* report);

/* The readers' reasons in the order they gave them. For a file without a
 * report reason 0 is the verdict: TOLMARK_REASON_CANNOT_OPEN when the file
 * could not be read (its text is the system's: "No such file or
 * directory"), otherwise why the header probe refused it. Each has a code
 * (TOLMARK_REASON_*), a place (TOLMARK_PLACE_*) and an offset there (0 with
 * TOLMARK_PLACE_NONE), a text ("no MZ signature") and a message with the
 * place ("no MZ signature at 0x0", "no RT_VERSION entry at RVA 0x3000").
 * Out-of-range indexes give 0, TOLMARK_PLACE_NONE or NULL. */
TOLMARK_C_API size_t tolmark_reason_count(const tolmark_report* report);
TOLMARK_C_API int tolmark_reason_code(const tolmark_report* report, size_t reason);
TOLMARK_C_API int tolmark_reason_place(const tolmark_report* report, size_t reason);
TOLMARK_C_API unsigned long long tolmark_reason_offset(const tolmark_report* report, size_t reason);
TOLMARK_C_API const char* tolmark_reason_text(const tolmark_report* report, size_t reason);
TOLMARK_C_API const char* tolmark_reason_message(const tolmark_report* report, size_t reason);

/* The values the report's texts were written from; each gives 1 and fills
 * its outputs (any may be NULL) when the report has that value, 0 when not.
 * Machine and characteristics are IMAGE_FILE_HEADER's; a fixed version is
 * four parts, major first ("10.0.18362.1350"); the validity of the signer's
 * certificate is in seconds since 1970-01-01 UTC. */
TOLMARK_C_API int tolmark_report_machine(const tolmark_report* report, unsigned short* machine);
TOLMARK_C_API int tolmark_report_characteristics(const tolmark_report* report,
                                                 unsigned short* characteristics);
TOLMARK_C_API int tolmark_report_file_version(const tolmark_report* report,
                                              unsigned short parts[4]);
TOLMARK_C_API int tolmark_report_product_version(const tolmark_report* report,
                                                 unsigned short parts[4]);
TOLMARK_C_API int tolmark_report_validity(const tolmark_report* report, long long* not_before,
                                          long long* not_after);

/* The whole report as UTF-8, markup characters kept: U+0004 before a section
 * header, U+0001 before a label, U+0002 before a value. */
TOLMARK_C_API const char* tolmark_report_text(const tolmark_report* report);

/* Sections in report order: the name without its brackets ("EXEHeader",
 * ".NET", "StringFileInfo", "FixedFileInfo", "SignatureInfo"), then its
 * fields, each a label (without colon and padding) and a value (as the
 * report writes it). Out-of-range indexes give 0 or NULL. */
TOLMARK_C_API size_t tolmark_section_count(const tolmark_report* report);
TOLMARK_C_API const char* tolmark_section_name(const tolmark_report* report, size_t section);
TOLMARK_C_API size_t tolmark_field_count(const tolmark_report* report, size_t section);
TOLMARK_C_API const char* tolmark_field_label(const tolmark_report* report, size_t section,
                                              size_t field);
TOLMARK_C_API const char* tolmark_field_value(const tolmark_report* report, size_t section,
                                              size_t field);

/* Verification of the file's Authenticode signatures, with the results of
 * `tolmark --verify`. `ca_files` and `ca_paths` are NULL-terminated lists
 * of PEM files and hashed directories of trusted roots, or NULL: without
 * roots a chain is described, not checked ("chain-unchecked"). The verifier
 * and libcrypto are loaded on the first call only. NULL when memory runs
 * out; free it with tolmark_verification_free.
 *
 * The status is "valid", "chain-unchecked", "untrusted-chain",
 * "bad-timestamp", "malformed", "signer-missing", "bad-signature",
 * "digest-mismatch", "unsigned", "not-an-image" or "unreadable"; NULL when
 * the verifier could not run, and then tolmark_verification_error says why
 * (NULL otherwise). A reason is "" where there is none, and so is its code:
 * a stable name for it ("digest-mismatch", "table-overlaps-section",
 * "root-not-given", "timestamp-usage", ...), the one `--verify --json` gives.
 *
 * The file's status follows its primary signature (the first table entry's
 * top-level one); the others that do not verify are listed by index
 * ("1.1", "2") as others failing. tolmark_verify_with takes the policies of
 * `--verify`: TOLMARK_VERIFY_STRICT refuses bytes inside an entry after its
 * message ("malformed", code "entry-padding"), TOLMARK_VERIFY_ALL makes the
 * file valid only when every signature is (and lists no others failing). */
#define TOLMARK_VERIFY_STRICT 1u
#define TOLMARK_VERIFY_ALL 2u
typedef struct tolmark_verification tolmark_verification;
TOLMARK_C_API tolmark_verification* tolmark_verify(const char* path, const char* const* ca_files,
                                                   const char* const* ca_paths);
TOLMARK_C_API tolmark_verification* tolmark_verify_with(const char* path,
                                                        const char* const* ca_files,
                                                        const char* const* ca_paths,
                                                        unsigned flags);
TOLMARK_C_API void tolmark_verification_free(tolmark_verification* verification);
TOLMARK_C_API const char* tolmark_verification_status(const tolmark_verification* verification);
TOLMARK_C_API const char* tolmark_verification_reason(const tolmark_verification* verification);
TOLMARK_C_API const char* tolmark_verification_code(const tolmark_verification* verification);
TOLMARK_C_API const char* tolmark_verification_error(const tolmark_verification* verification);
TOLMARK_C_API size_t tolmark_others_failing_count(const tolmark_verification* verification);
TOLMARK_C_API const char* tolmark_other_failing(const tolmark_verification* verification,
                                                size_t other);

/* The signatures in certificate table order, each followed by those nested
 * in it (index "1", "1.1", "2"): status and reason as above; the image
 * digest's algorithm ("SHA-256"), the signed and the file's digest in hex
 * ("" when none could be read) and whether they match; the signer
 * certificate's subject (NULL when the message does not hold it); the chain
 * ("trusted", "untrusted", "unchecked", or "" when not reached), its
 * reason's code and its reason; the time stamps, each with its kind
 * ("rfc3161" or "pkcs9"), its time in ISO 8601 UTC with the token's fraction
 * of a second ("2024-05-01T12:00:00.125Z"; "" when unreadable), whether it
 * verified, and its reason and code ("" when it verified). Out-of-range
 * indexes give 0 or NULL. */
TOLMARK_C_API size_t tolmark_signature_count(const tolmark_verification* verification);
TOLMARK_C_API const char* tolmark_signature_index(const tolmark_verification* verification,
                                                  size_t signature);
TOLMARK_C_API const char* tolmark_signature_status(const tolmark_verification* verification,
                                                   size_t signature);
TOLMARK_C_API const char* tolmark_signature_reason(const tolmark_verification* verification,
                                                   size_t signature);
TOLMARK_C_API const char* tolmark_signature_code(const tolmark_verification* verification,
                                                 size_t signature);
TOLMARK_C_API const char* tolmark_signature_digest_algorithm(
    const tolmark_verification* verification, size_t signature);
TOLMARK_C_API const char* tolmark_signature_signed_digest(const tolmark_verification* verification,
                                                          size_t signature);
TOLMARK_C_API const char* tolmark_signature_file_digest(const tolmark_verification* verification,
                                                        size_t signature);
TOLMARK_C_API int tolmark_signature_digest_matches(const tolmark_verification* verification,
                                                   size_t signature);
TOLMARK_C_API const char* tolmark_signature_signer_subject(const tolmark_verification* verification,
                                                           size_t signature);
TOLMARK_C_API const char* tolmark_signature_chain(const tolmark_verification* verification,
                                                  size_t signature);
TOLMARK_C_API const char* tolmark_signature_chain_code(const tolmark_verification* verification,
                                                       size_t signature);
TOLMARK_C_API const char* tolmark_signature_chain_reason(const tolmark_verification* verification,
                                                         size_t signature);
TOLMARK_C_API size_t tolmark_timestamp_count(const tolmark_verification* verification,
                                             size_t signature);
TOLMARK_C_API const char* tolmark_timestamp_time(const tolmark_verification* verification,
                                                 size_t signature, size_t timestamp);
TOLMARK_C_API int tolmark_timestamp_verified(const tolmark_verification* verification,
                                             size_t signature, size_t timestamp);
TOLMARK_C_API const char* tolmark_timestamp_kind(const tolmark_verification* verification,
                                                 size_t signature, size_t timestamp);
TOLMARK_C_API const char* tolmark_timestamp_reason(const tolmark_verification* verification,
                                                   size_t signature, size_t timestamp);
TOLMARK_C_API const char* tolmark_timestamp_code(const tolmark_verification* verification,
                                                 size_t signature, size_t timestamp);

#ifdef __cplusplus
}
#endif

#endif
