#include "platform/native/locale_time.hpp"

#include <langinfo.h>
#include <locale.h>
#include <unistd.h>

#include <array>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

#include "common/decimal.hpp"
#include "common/text_codec.hpp"

namespace tolmark {
namespace {

// getenv's answers for LC_ALL, LC_TIME and LANG, in one pass over the
// environment: the first of them set and not empty.
// Whether `text` starts with `prefix`; stops at the first difference, so
// never reads past the end of `text`.
bool starts_with(const char* text, const char* prefix) {
  for (; *prefix; ++text, ++prefix)
    if (*text != *prefix) return false;
  return true;
}

const char* user_time_locale() {
  const char* found[3] = {nullptr, nullptr, nullptr};  // LC_ALL, LC_TIME, LANG
  for (char** entry = environ; entry && *entry; ++entry) {
    const char* e = *entry;
    if (e[0] != 'L') continue;
    if (e[1] == 'C' && e[2] == '_') {
      if (!found[0] && starts_with(e + 3, "ALL="))
        found[0] = e + 7;
      else if (!found[1] && starts_with(e + 3, "TIME="))
        found[1] = e + 8;
    } else if (e[1] == 'A' && !found[2] && starts_with(e + 2, "NG=")) {
      found[2] = e + 5;
    }
  }
  for (const char* value : found)
    if (value && *value) return value;
  return "C";
}

bool platform_forms(std::string_view locale) {
  return locale == "C" || locale == "POSIX" || locale.starts_with("C.") ||
         locale.starts_with("en_US");
}

std::tm tm_of(const system_time& c) {
  std::tm tm{};
  tm.tm_year = c.w_year - 1900;
  tm.tm_mon = c.w_month - 1;
  tm.tm_mday = c.w_day;
  tm.tm_wday = c.w_day_of_week;
  tm.tm_hour = c.w_hour;
  tm.tm_min = c.w_minute;
  tm.tm_sec = c.w_second;
  return tm;
}

bool same_calendar(const system_time& a, const system_time& b) {
  return a.w_year == b.w_year && a.w_month == b.w_month && a.w_day == b.w_day &&
         a.w_day_of_week == b.w_day_of_week && a.w_hour == b.w_hour && a.w_minute == b.w_minute &&
         a.w_second == b.w_second;
}

// The locale's picture for `item`, the hour moved to the 24-hour clock and
// the year given in full, as the platform's short dates give it (en_GB's
// "%d/%m/%y" would write 17/01/27). A year in the locale's own digits
// ("%Oy", fa_IR) gets its century in them too ("%OC%Oy"); a year of an era
// ("%Ey") is the era's and stays.
std::string picture_24(nl_item item, locale_t loc) {
  const std::string given = nl_langinfo_l(item, loc);
  std::string picture;
  picture.reserve(given.size() + 8);
  for (std::size_t i = 0; i < given.size(); ++i) {
    if (given[i] != '%' || i + 1 == given.size()) {
      picture += given[i];
      continue;
    }
    // % [flags] [width] [E|O] conversion
    std::size_t j = i + 1;
    while (j < given.size() && std::strchr("_-0^#", given[j])) ++j;
    while (j < given.size() && given[j] >= '0' && given[j] <= '9') ++j;
    char modifier = 0;
    if (j < given.size() && (given[j] == 'E' || given[j] == 'O')) modifier = given[j++];
    if (j == given.size()) {
      picture.append(given, i, std::string::npos);
      break;
    }
    std::string head = given.substr(i, j - i);
    char conversion = given[j];
    if (conversion == 'y' && modifier == 0) {
      conversion = 'Y';
    } else if (conversion == 'y' && modifier == 'O' && !picture.ends_with("%OC")) {
      picture += "%OC";
    } else if (conversion == 'I') {
      conversion = 'H';
    } else if (conversion == 'l') {
      conversion = 'k';
    } else if (conversion == 'r' && modifier == 0) {
      picture += "%H:%M:%S %p";
      i = j;
      continue;
    }
    picture += head;
    picture += conversion;
    i = j;
  }
  return picture;
}

// The user's forms, resolved once for each thread and each locale name: the
// locale itself and its pictures, and the last date and time written in
// them (the platform is asked for a text's size, then for the text).
struct time_forms {
  std::string name{"\x01"};  // no locale's name
  bool platform = true;
  locale_t loc = nullptr;
  std::string date_picture, time_picture;

  struct last_text {
    bool valid = false;
    system_time calendar{};
    std::u16string text;
  };
  last_text date, time;

  time_forms() = default;
  time_forms(const time_forms&) = delete;
  time_forms& operator=(const time_forms&) = delete;
  ~time_forms() {
    if (loc) freelocale(loc);
  }

  void resolve() {
    const char* const current = user_time_locale();
    if (name == current) return;
    name = current;
    date.valid = time.valid = false;
    if (loc) freelocale(loc);
    loc = nullptr;
    platform = platform_forms(name);
    if (platform) return;
    loc = newlocale(LC_TIME_MASK | LC_CTYPE_MASK, name.c_str(), nullptr);
    if (!loc) return;
    date_picture = picture_24(D_FMT, loc);
    time_picture = picture_24(T_FMT, loc);
  }
};

// Whether the locale is to be looked at again before the thread's next date
// or time: plain data, which a report marks at its start with one look-up
// and no guard.
thread_local bool forms_stale = true;

// The thread's forms, reached once for each date or time.
time_forms& forms() {
  thread_local time_forms state;
  if (forms_stale) {
    state.resolve();
    forms_stale = false;
  }
  return state;
}

// The C library's form by `picture`, written over `out`; false (and `out`
// empty) when the locale is not to be had. ASCII text is widened as it
// stands, any other goes through the UTF-8 reading.
bool library_form(const time_forms& f, const std::string& picture, const system_time& c,
                  std::u16string& out) {
  out.clear();
  if (!f.loc) return false;
  const std::tm tm = tm_of(c);
  char text[128];
  const std::size_t n = strftime_l(text, sizeof text, picture.c_str(), &tm, f.loc);
  bool ascii = true;
  for (std::size_t i = 0; i < n; ++i) ascii &= static_cast<unsigned char>(text[i]) < 0x80;
  if (ascii) {
    out.resize(n);
    for (std::size_t i = 0; i < n; ++i) out[i] = static_cast<char16_t>(text[i]);
  } else {
    out = utf16_from_bytes(std::string_view{text, n});
  }
  return !out.empty();
}

void assign(std::u16string& out, const char16_t* from, const char16_t* to) {
  out.assign(from, static_cast<std::size_t>(to - from));
}

const std::u16string& cached(time_forms::last_text& last, const system_time& c,
                             void (*make)(const time_forms&, const system_time&, std::u16string&),
                             const time_forms& f) {
  if (!last.valid || !same_calendar(last.calendar, c)) {
    last.valid = false;
    make(f, c, last.text);
    last.calendar = c;
    last.valid = true;
  }
  return last.text;
}

void make_date(const time_forms& f, const system_time& c, std::u16string& out) {
  if (!f.platform && library_form(f, f.date_picture, c, out)) return;
  char16_t text[32];
  char16_t* end = put_decimal(text, c.w_month, 1);
  *end++ = u'/';
  end = put_decimal(end, c.w_day, 1);
  *end++ = u'/';
  end = put_decimal(end, c.w_year, 4);
  assign(out, text, end);
}

void make_time(const time_forms& f, const system_time& c, std::u16string& out) {
  if (!f.platform && library_form(f, f.time_picture, c, out)) return;
  char16_t text[32];
  char16_t* end = put_decimal(text, c.w_hour, 1);
  *end++ = u':';
  end = put_decimal(end, c.w_minute, 2);
  *end++ = u':';
  end = put_decimal(end, c.w_second, 2);
  *end++ = u' ';
  *end++ = c.w_hour < 12 ? u'A' : u'P';
  *end++ = u'M';
  assign(out, text, end);
}

}  // namespace

const std::u16string& short_date_text(const system_time& c) {
  time_forms& f = forms();
  return cached(f.date, c, make_date, f);
}

const std::u16string& time_24_text(const system_time& c) {
  time_forms& f = forms();
  return cached(f.time, c, make_time, f);
}

void refresh_user_locale() { forms_stale = true; }

namespace {

struct locale_owner {
  locale_t loc;
  ~locale_owner() {
    if (loc) freelocale(loc);
  }
};

// The locale's own digits 0-9 (the last character of each of its first ten
// alternative numbers: fa_IR writes 7 as "۰۷"), as UTF-8; empty where it has
// none.
std::array<std::string, 10> alternative_digits(locale_t loc) {
  std::array<std::string, 10> digits;
  const char* entry = nl_langinfo_l(ALT_DIGITS, loc);
  for (int d = 0; d < 10 && entry && *entry; ++d) {
    const std::size_t n = std::strlen(entry);
    std::size_t last = n;
    while (last > 0 && (static_cast<unsigned char>(entry[last - 1]) & 0xC0) == 0x80) --last;
    if (last > 0) --last;
    digits[d].assign(entry + last, n - last);
    entry += n + 1;
  }
  return digits;
}

}  // namespace

bool parse_date_time_text(std::u16string_view text, system_time& calendar) {
  const std::string locale = user_time_locale();
  std::string picture = "%m/%d/%Y %H:%M:%S %p";
  const locale_owner owner{newlocale(LC_TIME_MASK | LC_CTYPE_MASK,
                                     platform_forms(locale) ? "C" : locale.c_str(), nullptr)};
  if (!owner.loc) return false;
  std::string bytes = utf8_from_utf16(text);
  if (!platform_forms(locale)) {
    picture = picture_24(D_FMT, owner.loc) + " " + picture_24(T_FMT, owner.loc);
    // strptime knows the blank-padded hour as the plain one.
    for (std::size_t i = 0; i + 1 < picture.size(); ++i)
      if (picture[i] == '%' && picture[++i] == 'k') picture[i] = 'H';
    // strptime knows no century in the locale's digits: the locale's digits
    // are read as ASCII ones, and the year in full.
    if (picture.find("%OC%Oy") != std::string::npos) {
      std::string plain;
      for (std::size_t i = 0; i < picture.size(); ++i) {
        if (picture.compare(i, 6, "%OC%Oy") == 0) {
          plain += "%Y";
          i += 5;
        } else if (picture.compare(i, 2, "%O") == 0) {
          plain += '%';
          ++i;
        } else {
          plain += picture[i];
        }
      }
      picture = plain;
      const std::array<std::string, 10> digits = alternative_digits(owner.loc);
      std::string ascii;
      for (std::size_t i = 0; i < bytes.size();) {
        int found = -1;
        for (int d = 0; d < 10 && found < 0; ++d)
          if (!digits[d].empty() && bytes.compare(i, digits[d].size(), digits[d]) == 0) found = d;
        if (found < 0) {
          ascii += bytes[i++];
        } else {
          ascii += static_cast<char>('0' + found);
          i += digits[found].size();
        }
      }
      bytes = ascii;
    }
  }
  std::tm tm{};
  const char* end = strptime_l(bytes.c_str(), picture.c_str(), &tm, owner.loc);
  if (!end || *end) return false;
  calendar = system_time{static_cast<std::uint16_t>(tm.tm_year + 1900),
                         static_cast<std::uint16_t>(tm.tm_mon + 1),
                         0,
                         static_cast<std::uint16_t>(tm.tm_mday),
                         static_cast<std::uint16_t>(tm.tm_hour),
                         static_cast<std::uint16_t>(tm.tm_min),
                         static_cast<std::uint16_t>(tm.tm_sec),
                         0};
  return true;
}

}  // namespace tolmark
