#include "panel.hpp"

#include <dlfcn.h>
#include <libintl.h>
#include <unistd.h>

#include <cstdlib>
#include <ctime>
#include <mutex>
#include <optional>
#include <tolmark/tolmark.hpp>

// Marks an English text as a key of the message catalog; the dialogs
// translate it where they show it.
#define N_(text) text

namespace tolmark::desktop {
namespace {

std::string trimmed(std::u16string_view text) {
  while (!text.empty() && text.back() == u' ') text.remove_suffix(1);
  return utf8_from_utf16(text);
}

// "2027-01-17T13:46:42Z" as seconds since 1970.
std::optional<std::int64_t> time_of_iso(const std::string& iso) {
  std::tm tm{};
  if (iso.size() < 20 || ::strptime(iso.c_str(), "%Y-%m-%dT%H:%M:%SZ", &tm) == nullptr)
    return std::nullopt;
  return static_cast<std::int64_t>(::timegm(&tm));
}

// Dotted numbers at the start of a version text, four of them, missing
// ones zero: "10.0.18362.1350 (WinBuild)" and "2.0" read as numbers.
std::optional<std::vector<unsigned long>> leading_numbers(const std::string& text) {
  std::vector<unsigned long> numbers;
  std::size_t i = 0;
  while (numbers.size() < 4) {
    if (i >= text.size() || text[i] < '0' || text[i] > '9') break;
    unsigned long n = 0;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9' && n < 1000000)
      n = n * 10 + static_cast<unsigned long>(text[i++] - '0');
    numbers.push_back(n);
    if (i < text.size() && (text[i] == '.' || text[i] == ',')) {
      ++i;
      while (i < text.size() && text[i] == ' ') ++i;
    } else {
      break;
    }
  }
  if (numbers.empty()) return std::nullopt;
  numbers.resize(4, 0);
  return numbers;
}

bool versions_agree(const std::string& text, const std::string& fixed) {
  const auto a = leading_numbers(text), b = leading_numbers(fixed);
  return a && b && *a == *b;
}

struct version_key {
  const char* key;
  const char* label;
};
// The version strings in the order people look for them.
constexpr version_key version_keys[] = {
    {"ProductName", N_("Product name")},   {"FileDescription", N_("Description")},
    {"FileVersion", N_("File version")},   {"ProductVersion", N_("Product version")},
    {"CompanyName", N_("Company")},        {"LegalCopyright", N_("Copyright")},
    {"LegalTrademarks", N_("Trademarks")}, {"OriginalFilename", N_("Original file name")},
    {"InternalName", N_("Internal name")}, {"Comments", N_("Comments")},
    {"PrivateBuild", N_("Private build")}, {"SpecialBuild", N_("Special build")},
};

struct header_label {
  const char* report;
  const char* label;
};
constexpr header_label header_labels[] = {
    {"Header type", N_("Header type")},
    {"Machine", N_("Machine")},
    {"Characteristics", N_("Characteristics")},
};

const report_section* section_named(const std::vector<report_section>& sections,
                                    std::u16string_view title) {
  for (const report_section& s : sections)
    if (s.title == title) return &s;
  return nullptr;
}

std::string field_of(const report_section* section, std::u16string_view label) {
  if (section == nullptr) return {};
  for (const report_field& f : section->fields)
    if (f.label == label) return trimmed(f.value);
  return {};
}

void add(panel_group& group, const char* label, std::string value) {
  if (value.empty()) return;
  group.fields.push_back({label, true, std::move(value), false, {}, false, {}});
}

void add_time(panel_group& group, const char* label, const std::string& iso) {
  if (const auto t = time_of_iso(iso))
    group.fields.push_back({label, true, iso, false, {*t}, false, {}});
}

panel_group program_group(const std::vector<report_section>& sections) {
  panel_group group{N_("Program"), {}};
  const report_section* strings = section_named(sections, u"StringFileInfo");
  const report_section* fixed = section_named(sections, u"FixedFileInfo");
  for (const version_key& k : version_keys) {
    const std::string text = field_of(strings, utf16_from_bytes(k.key));
    add(group, k.label, text);
    const bool is_version = std::string_view{k.key}.ends_with("Version");
    if (!is_version) continue;
    // The numeric version once when it agrees with the text, else beside it.
    const std::string number = field_of(fixed, utf16_from_bytes(k.key));
    if (number.empty() || versions_agree(text, number)) continue;
    if (text.empty())
      add(group, k.label, number);
    else
      add(group,
          std::string_view{k.key} == "FileVersion" ? N_("File version (numeric)")
                                                   : N_("Product version (numeric)"),
          number);
  }
  // Keys of the file's own, by their names.
  if (strings != nullptr)
    for (const report_field& f : strings->fields) {
      const std::string key = utf8_from_utf16(f.label);
      bool known = false;
      for (const version_key& k : version_keys) known = known || key == k.key;
      const std::string value = trimmed(f.value);
      if (!known && !value.empty())
        group.fields.push_back({key, false, value, false, {}, false, {}});
    }
  return group;
}

// The verification module, loaded once, on the first worker that asks.
using verify_fn = char* (*)(const char*, const char*);
using free_fn = void (*)(char*);
struct verifier {
  verify_fn verify = nullptr;
  free_fn release = nullptr;
};

const verifier& loaded_verifier() {
  static verifier v;
  static std::once_flag once;
  std::call_once(once, [] {
    const char* path = std::getenv("TOLMARK_DESKTOP_VERIFY_MODULE");
#ifdef TOLMARK_DESKTOP_VERIFY_MODULE
    if (path == nullptr || *path == '\0') path = TOLMARK_DESKTOP_VERIFY_MODULE;
#endif
    if (path == nullptr) return;
    void* module = ::dlopen(path, RTLD_NOW | RTLD_LOCAL);
    if (module == nullptr) return;
    v.verify = reinterpret_cast<verify_fn>(::dlsym(module, "tolmark_desktop_verify"));
    v.release = reinterpret_cast<free_fn>(::dlsym(module, "tolmark_desktop_verify_free"));
    if (v.verify == nullptr || v.release == nullptr) v = {};
  });
  return v;
}

std::vector<std::string> split(const std::string& line, char at) {
  std::vector<std::string> parts;
  std::size_t from = 0;
  for (;;) {
    const std::size_t to = line.find(at, from);
    parts.push_back(line.substr(from, to == std::string::npos ? std::string::npos : to - from));
    if (to == std::string::npos) return parts;
    from = to + 1;
  }
}

struct verdict {
  const char* text;
  bool intact;
};

verdict verdict_of(const std::string& status) {
  if (status == "valid") return {N_("intact — signer trusted"), true};
  if (status == "chain-unchecked")
    return {N_("intact — signer not checked against trusted roots"), true};
  if (status == "untrusted-chain") return {N_("intact — signer not trusted"), true};
  if (status == "bad-timestamp") return {N_("intact — time stamp does not verify"), true};
  if (status == "digest-mismatch") return {N_("changed after signing"), false};
  if (status == "bad-signature") return {N_("signature does not verify"), false};
  if (status == "signer-missing") return {N_("malformed — signer's certificate missing"), false};
  if (status == "unreadable" || status == "not-an-image") return {N_("could not be read"), false};
  return {N_("malformed"), false};
}

// The signature group from the verification: the file's verdict, then each
// signature with its own when there are several.
bool verified_group(const std::string& path, const panel_options& how, std::int64_t now,
                    panel_group& group) {
  const verifier& v = loaded_verifier();
  if (v.verify == nullptr) return false;
  std::string roots = how.roots;
  if (roots.empty()) {
    roots = trusted_roots_file();
    if (::access(roots.c_str(), R_OK) != 0) roots.clear();
  }
  char* text = v.verify(path.c_str(), roots.empty() ? nullptr : roots.c_str());
  if (text == nullptr) return false;
  const std::string lines{text};
  v.release(text);

  std::string file_status;
  struct one {
    std::string index, status, subject, issuer, from, until;
    bool stamped;
  };
  std::vector<one> signatures;
  for (const std::string& line : split(lines, '\n')) {
    const std::vector<std::string> f = split(line, '\t');
    if (f[0] == "file" && f.size() >= 2) file_status = f[1];
    if (f[0] == "signature" && f.size() >= 9)
      signatures.push_back({f[1], f[2], f[3], f[4], f[5], f[6], f[7] == "1"});
  }
  if (file_status == "unsigned" || file_status.empty()) return true;  // no group

  // A signer whose certificate has ended, or not yet begun, with no
  // verified time stamp to date the signing inside its validity, does not
  // vouch for the file now.
  const auto outside = [&](const one& s) -> const char* {
    if (!verdict_of(s.status).intact || s.stamped) return nullptr;
    const auto from = time_of_iso(s.from), until = time_of_iso(s.until);
    if (until && *until < now) return N_("expired");
    if (from && *from > now) return N_("not yet valid");
    return nullptr;
  };
  verdict overall = verdict_of(file_status);
  for (const one& s : signatures)
    if (const char* why = outside(s); why != nullptr && overall.intact) overall = {why, false};
  group.fields.push_back({N_("Signature"), true, overall.text, true, {}, !overall.intact, {}});
  for (const one& s : signatures) {
    if (signatures.size() > 1) {
      const char* why = outside(s);
      const verdict own = why != nullptr ? verdict{why, false} : verdict_of(s.status);
      panel_field heading{N_("Signature"), true, own.text, true, {}, !own.intact, {}};
      heading.label_suffix = " " + s.index;
      group.fields.push_back(std::move(heading));
    }
    add(group, N_("Signed by"), s.subject);
    add(group, N_("Issued by"), s.issuer);
    add_time(group, N_("Valid from"), s.from);
    add_time(group, N_("Valid until"), s.until);
  }
  return true;
}

// Without the verification: the first signer as the report names it, its
// validity from the values the report was written from.
void reported_group(const std::vector<report_section>& sections, const file_report& values,
                    panel_group& group) {
  const report_section* info = section_named(sections, u"SignatureInfo");
  if (info == nullptr) return;
  group.fields.push_back({N_("Signature"), true, N_("not verified"), true, {}, true, {}});
  add(group, N_("Signed by"), field_of(info, u"Subject Name"));
  add(group, N_("Issued by"), field_of(info, u"Issuer Name"));
  if (values.not_before) add_time(group, N_("Valid from"), iso_8601(*values.not_before));
  if (values.not_after) add_time(group, N_("Valid until"), iso_8601(*values.not_after));
}

}  // namespace

void bind_catalog() {
  const char* dir = std::getenv("TOLMARK_LOCALE_DIR");
#ifdef TOLMARK_DESKTOP_LOCALE_DIR
  if (dir == nullptr || *dir == '\0') dir = TOLMARK_DESKTOP_LOCALE_DIR;
#endif
  if (dir == nullptr) return;
  ::bindtextdomain(text_domain, dir);
  ::bind_textdomain_codeset(text_domain, "UTF-8");
}

std::string trusted_roots_file() {
  const char* config = std::getenv("XDG_CONFIG_HOME");
  std::string dir;
  if (config != nullptr && *config == '/') {
    dir = config;
  } else {
    const char* home = std::getenv("HOME");
    dir = std::string{home != nullptr ? home : ""} + "/.config";
  }
  return dir + "/tolmark/trusted-roots.pem";
}

panel_content panel_of(std::string_view path, const panel_options& how) noexcept {
  try {
    const file_report values = report_file(utf16_from_bytes(path).c_str());
    const std::u16string& report = values.text;
    panel_content content;
    if (report.empty()) return content;
    content.described = true;
    const std::vector<report_section> sections = parse_report(report);

    panel_group program = program_group(sections);
    if (!program.fields.empty()) content.groups.push_back(std::move(program));

    panel_group signature{N_("Signature"), {}};
    const bool cancelled = how.cancelled != nullptr && how.cancelled->load();
    const std::int64_t now = how.now != 0 ? how.now : static_cast<std::int64_t>(std::time(nullptr));
    // Every image is verified: a certificate table that the report finds no
    // signer in is still there, and malformed.
    if (!(how.verify && !cancelled && verified_group(std::string{path}, how, now, signature)))
      reported_group(sections, values, signature);
    if (!signature.fields.empty()) content.groups.push_back(std::move(signature));

    panel_group runtime{N_(".NET runtime"), {}};
    add(runtime, N_("Runtime version"), field_of(section_named(sections, u".NET"), u"CLR Version"));
    if (!runtime.fields.empty()) content.groups.push_back(std::move(runtime));

    panel_group header{N_("Header"), {}};
    const report_section* exe = section_named(sections, u"EXEHeader");
    for (const header_label& h : header_labels)
      add(header, h.label, field_of(exe, utf16_from_bytes(h.report)));
    if (!header.fields.empty()) content.groups.push_back(std::move(header));

    // A report with an error text and no fields still says so.
    for (const report_section& s : sections)
      if (!trimmed(s.trailer).empty()) {
        panel_group note{N_("Note"), {}};
        add(note, N_("Note"), trimmed(s.trailer));
        content.groups.push_back(std::move(note));
        break;
      }
    return content;
  } catch (...) {
    // Only memory running out throws here; the dialog then goes without.
    return {};
  }
}

std::string readable_text(const panel_content& content) {
  std::string out;
  for (const panel_group& group : content.groups) {
    if (!out.empty()) out += '\n';
    out += "[" + group.title + "]\n";
    for (const panel_field& field : group.fields) {
      std::string label = field.label + field.label_suffix + ":";
      if (label.size() < 20) label.resize(20, ' ');
      out += label + field.value + "\n";
    }
  }
  return out;
}

}  // namespace tolmark::desktop
