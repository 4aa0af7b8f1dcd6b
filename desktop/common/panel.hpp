#pragma once

// What the file managers' properties dialogs show of a Windows executable:
// groups of fields in words for people (program and version first, then the
// signature and its verdict, the .NET runtime, the header), empty values
// left out. Labels and group titles are English keys of the "tolmark"
// message catalog, translated where they are shown; values from the file
// are shown as they are. Times are kept as time values, for the desktop to
// write in its locale's form.

#include <atomic>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tolmark::desktop {

// The message catalog of the labels, the group titles and the verdicts.
inline constexpr const char* text_domain = "tolmark";
// Binds the catalog to its directory: $TOLMARK_LOCALE_DIR when set (the
// tests' build tree), else the installed locale directory.
void bind_catalog();

struct panel_field {
  std::string label;
  bool label_is_key = true;  // false: a name from the file (a version key of its own)
  std::string value;
  bool value_is_key = false;  // a verdict, translated like a label
  // When not empty the value is these times (seconds since 1970, UTC),
  // written in the locale's form, a range when there are two.
  std::vector<std::int64_t> times;
  // A verdict that is not "intact": the dialog may mark it.
  bool warning = false;
  std::string label_suffix;  // after the label, untranslated: " 1.1" of a nested signature
};

struct panel_group {
  std::string title;  // a catalog key
  std::vector<panel_field> fields;
};

struct panel_content {
  bool described = false;  // false: the file has no report, and no panel is shown
  std::vector<panel_group> groups;
};

struct panel_options {
  bool verify = true;
  // The PEM file of roots to trust; empty: trusted_roots_file() when it
  // exists, else none (chains are described, not checked).
  std::string roots;
  std::int64_t now = 0;  // 0: the clock's time
  // Set by the dialog when it closes: the verification is then not begun.
  const std::atomic<bool>* cancelled = nullptr;
};

// The panel of the file at `path` (the bytes the file system names it by).
// Reads the file, so it runs on a worker thread; nothing escapes.
panel_content panel_of(std::string_view path, const panel_options& how = {}) noexcept;

// $XDG_CONFIG_HOME/tolmark/trusted-roots.pem ($HOME/.config when unset).
std::string trusted_roots_file();

// The MIME types whose files get a panel and a thumbnail, as the file
// managers' own content sniffing names them (aliases resolved by them).
inline constexpr const char* executable_mime_types[] = {
    "application/x-ms-dos-executable", "application/vnd.microsoft.portable-executable",
    "application/x-msdownload", "application/x-dosexec", "application/x-ms-ne-executable"};

// The panel as plain text, keys untranslated and times in ISO 8601, for
// tests to compare what a dialog shows with.
std::string readable_text(const panel_content& content);

}  // namespace tolmark::desktop
