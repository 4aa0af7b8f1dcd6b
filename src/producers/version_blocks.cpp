#include "producers/version_blocks.hpp"

#include <algorithm>
#include <array>
#include <memory>
#include <string>
#include <vector>

#include "base/byte_reader.hpp"
#include "common/decimal.hpp"
#include "common/markup.hpp"
#include "common/nbmake_share.hpp"

namespace tolmark {
namespace {

constexpr std::uint32_t file_ver_get_neutral = 0x02;
constexpr std::uint32_t fixed_file_info_signature = 0xFEEF04BD;
constexpr std::uint32_t fixed_fields_size = 24;  // up to dwProductVersionLS

struct string_field {
  std::u16string_view name;
  std::u16string_view label;
};

constexpr std::array<string_field, 10> string_fields{{
    {u"ProductName", u"\nProductName:      "},
    {u"CompanyName", u"\nCompanyName:      "},
    {u"FileVersion", file_version_label},
    {u"ProductVersion", product_version_label},
    {u"LegalCopyright", u"\nLegalCopyright:   "},
    {u"LegalTrademarks", u"\nLegalTrademarks:  "},
    {u"OriginalFilename", u"\nOriginalFilename: "},
    {u"Comments", u"\nComments:         "},
    {u"InternalName", u"\nInternalName:     "},
    {u"FileDescription", u"\nFileDescription:  "},
}};

constexpr std::array<std::u16string_view, string_fields.size()> string_names = [] {
  std::array<std::u16string_view, string_fields.size()> names{};
  for (std::size_t i = 0; i < names.size(); ++i) names[i] = string_fields[i].name;
  return names;
}();

// How many bytes of the block lie at and after `value`; 0 for a location
// outside the block.
std::uint32_t bytes_left(const version_block& block, const void* value) {
  const auto* at = static_cast<const std::byte*>(value);
  if (!at || at < block.data || at >= block.data + block.size) return 0;
  return static_cast<std::uint32_t>(block.data + block.size - at);
}

void write_version_words(report_stream& out, std::u16string_view label, std::uint32_t ms,
                         std::uint32_t ls) {
  char16_t text[24];  // four parts of five digits at most, three dots
  char16_t* end = put_decimal(text, ms >> 16);
  *end++ = u'.';
  end = put_decimal(end, ms & 0xFFFF);
  *end++ = u'.';
  end = put_decimal(end, ls >> 16);
  *end++ = u'.';
  end = put_decimal(end, ls & 0xFFFF);
  out.write_field(label, std::u16string_view{text, static_cast<std::size_t>(end - text)});
}

}  // namespace

std::size_t lookup_order(const translation_entry* entries, std::uint32_t count,
                         translation_entry* order) {
  std::size_t n = 0;
  if (count >= 1) order[n++] = entries[0];
  order[n++] = {0x0409, 0x04E4};
  order[n++] = {0x0409, 0x04B0};
  for (std::uint32_t i = 1; i < count; ++i) order[n++] = entries[i];
  return n;
}

void append_version_blocks(report_stream& out, Platform& platform, report_context& report) {
  std::shared_ptr<std::byte> data;  // the block this producer filled, if any
  version_block block{};
  if (const Platform::kept_version_block kept = platform.keep_version_info(report); kept.offered) {
    if (kept.size == 0) return;
    block = {kept.data, kept.size};
  } else {
    std::uint32_t handle = 0;
    const std::uint32_t size =
        platform.get_file_version_info_size(report, file_ver_get_neutral, &handle);
    if (size == 0) return;
    data = nbmake_share<std::byte>(size);
    if (!data ||
        !platform.get_file_version_info(report, file_ver_get_neutral, handle, size, data.get()))
      return;
    block = {data.get(), size};
  }

  out.put(mark_section);
  out.write(string_info_title);
  const void* translation = nullptr;
  std::uint32_t translation_length = 0;
  if (platform.ver_query_value(block.data, u"\\VarFileInfo\\Translation", &translation,
                               &translation_length)) {
    // The entries are read byte by byte, and only as far as the block goes.
    const std::uint32_t available = std::min(translation_length, bytes_left(block, translation));
    field_reader bytes{byte_reader{translation, available}};
    // Files name one or two entries: those fit a room on the stack, and only
    // a longer list is allocated.
    const std::size_t listed = available / 4;
    std::array<translation_entry, 8> few;
    std::vector<translation_entry> many(listed > few.size() ? listed : 0);
    translation_entry* const entries = many.empty() ? few.data() : many.data();
    for (std::size_t i = 0; i < listed; ++i)
      entries[i] = {bytes.u16(4 * i), bytes.u16(4 * i + 2)};  // inside `available`
    const auto count = std::min<std::uint32_t>(translation_length / 4, listed);
    // Every name is looked up at once, each under the tables in turn.
    std::array<translation_entry, few.size() + 2> few_tables;
    std::vector<translation_entry> many_tables(count + 2 > few_tables.size() ? count + 2 : 0);
    translation_entry* const tables = many_tables.empty() ? few_tables.data() : many_tables.data();
    const std::size_t table_count = lookup_order(entries, count, tables);
    std::array<string_value, string_fields.size()> values;
    platform.ver_query_strings(block.data, tables, table_count, string_names.data(),
                               string_names.size(), values.data());
    for (std::size_t i = 0; i < string_fields.size(); ++i) {
      if (!values[i].found) continue;
      // Up to the first NUL, never past the reported length nor the block.
      const std::uint32_t limit =
          std::min(values[i].length, bytes_left(block, values[i].value) / 2);
      // The characters are read byte by byte: the value need not be aligned.
      out.write_field_le(string_fields[i].label, static_cast<const unsigned char*>(values[i].value),
                         limit);
    }
  }

  out.put(mark_section);
  out.write(fixed_info_title);
  const void* fixed = nullptr;
  std::uint32_t fixed_length = 0;
  if (!platform.ver_query_value(block.data, u"\\", &fixed, &fixed_length)) return;
  if (fixed_length < fixed_fields_size || bytes_left(block, fixed) < fixed_fields_size) return;
  field_reader record{byte_reader{fixed, fixed_fields_size}};
  const std::uint32_t signature = record.u32(0);
  const std::uint32_t file_ms = record.u32(8), file_ls = record.u32(12);
  const std::uint32_t product_ms = record.u32(16), product_ls = record.u32(20);
  if (!record.ok() || signature != fixed_file_info_signature) return;
  report.values().file_version = std::uint64_t{file_ms} << 32 | file_ls;
  report.values().product_version = std::uint64_t{product_ms} << 32 | product_ls;
  write_version_words(out, file_version_label, file_ms, file_ls);
  write_version_words(out, product_version_label, product_ms, product_ls);
}

}  // namespace tolmark
