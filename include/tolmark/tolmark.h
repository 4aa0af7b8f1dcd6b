#ifndef TOLMARK_TOLMARK_H
#define TOLMARK_TOLMARK_H

/* tolmark's C interface, for C programs and for bindings (Python's ctypes
 * or cffi, and the like): a report taken apart into sections and fields,
 * every text UTF-8 and owned by the report it came from.
 *
 * Call tolmark_attach() once before the first report and tolmark_detach()
 * once after the last; without tolmark_attach() no report has a ".NET"
 * section. Reports may be opened from several threads at once. */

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

TOLMARK_C_API void tolmark_attach(void);
TOLMARK_C_API void tolmark_detach(void);

/* "0.1.0" */
TOLMARK_C_API const char* tolmark_version(void);

/* The report of the file at `path`, a NUL-terminated name as the file
 * system has it (any bytes); NULL when the file is not an executable that
 * tolmark describes, or cannot be read. Free it with tolmark_report_free. */
TOLMARK_C_API tolmark_report* tolmark_report_open(const char* path);
TOLMARK_C_API void tolmark_report_free(tolmark_report* report);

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

#ifdef __cplusplus
}
#endif

#endif
