#include "platform/native/locale_time.hpp"

#include <langinfo.h>
#include <locale.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>

#include "common/text_codec.hpp"

namespace tolmark {
namespace {

std::string user_time_locale() {
  for (const char* name : {"LC_ALL", "LC_TIME", "LANG"}) {
    const char* value = std::getenv(name);
    if (value && *value) return value;
  }
  return "C";
}

bool platform_forms(const std::string& locale) {
  return locale == "C" || locale == "POSIX" || locale.rfind("C.", 0) == 0 ||
         locale.rfind("en_US", 0) == 0;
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

// The locale's picture for `item`, the hour moved to the 24-hour clock and
// the year given in full, as the platform's short dates give it (en_GB's
// "%d/%m/%y" would write 17/01/27).
std::string picture_24(nl_item item, locale_t loc) {
  std::string picture = nl_langinfo_l(item, loc);
  for (std::size_t i = 0; i + 1 < picture.size(); ++i) {
    if (picture[i] != '%') continue;
    if (picture[i + 1] == 'y') picture[i + 1] = 'Y';
    if (picture[i + 1] == 'I') picture[i + 1] = 'H';
    if (picture[i + 1] == 'l') picture[i + 1] = 'k';
    if (picture[i + 1] == 'r') picture.replace(i, 2, "%H:%M:%S %p");
    ++i;
  }
  return picture;
}

// The C library's form of the locale for `item`, the hour moved to the
// 24-hour clock; empty when the locale is not to be had.
std::u16string library_form(const std::string& locale, nl_item item, const system_time& c) {
  const locale_t loc = newlocale(LC_TIME_MASK | LC_CTYPE_MASK, locale.c_str(), nullptr);
  if (!loc) return {};
  const std::string picture = picture_24(item, loc);
  const std::tm tm = tm_of(c);
  char text[128];
  const std::size_t n = strftime_l(text, sizeof text, picture.c_str(), &tm, loc);
  freelocale(loc);
  return utf16_from_bytes(std::string_view{text, n});
}

std::u16string ascii(const std::string& text) { return utf16_from_bytes(text); }

}  // namespace

std::u16string short_date_text(const system_time& c) {
  const std::string locale = user_time_locale();
  if (!platform_forms(locale)) {
    const std::u16string text = library_form(locale, D_FMT, c);
    if (!text.empty()) return text;
  }
  char text[32];
  std::snprintf(text, sizeof text, "%u/%u/%04u", unsigned{c.w_month}, unsigned{c.w_day},
                unsigned{c.w_year});
  return ascii(text);
}

std::u16string time_24_text(const system_time& c) {
  const std::string locale = user_time_locale();
  if (!platform_forms(locale)) {
    const std::u16string text = library_form(locale, T_FMT, c);
    if (!text.empty()) return text;
  }
  char text[32];
  std::snprintf(text, sizeof text, "%u:%02u:%02u %s", unsigned{c.w_hour}, unsigned{c.w_minute},
                unsigned{c.w_second}, c.w_hour < 12 ? "AM" : "PM");
  return ascii(text);
}

namespace {

struct locale_owner {
  locale_t loc;
  ~locale_owner() {
    if (loc) freelocale(loc);
  }
};

}  // namespace

bool parse_date_time_text(std::u16string_view text, system_time& calendar) {
  const std::string locale = user_time_locale();
  std::string picture = "%m/%d/%Y %H:%M:%S %p";
  const locale_owner owner{newlocale(LC_TIME_MASK | LC_CTYPE_MASK,
                                     platform_forms(locale) ? "C" : locale.c_str(), nullptr)};
  if (!owner.loc) return false;
  if (!platform_forms(locale)) {
    picture = picture_24(D_FMT, owner.loc) + " " + picture_24(T_FMT, owner.loc);
    // strptime knows the blank-padded hour as the plain one.
    for (std::size_t i = 0; i + 1 < picture.size(); ++i)
      if (picture[i] == '%' && picture[++i] == 'k') picture[i] = 'H';
  }
  const std::string bytes = utf8_from_utf16(text);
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
