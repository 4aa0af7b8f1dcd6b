#include "verify/image_bytes.hpp"

#include <algorithm>
#include <array>
#include <cstdio>

#include "base/byte_reader.hpp"
#include "pe/certificate_table.hpp"

namespace tolmark::verify {
namespace {

constexpr std::uint64_t page = 4096;
// The loader reads raw data in whole sectors, whatever FileAlignment says.
constexpr std::uint64_t sector = 512;
constexpr std::size_t section_header_size = 40;

std::uint64_t align_up(std::uint64_t value, std::uint64_t alignment) {
  return (value + alignment - 1) / alignment * alignment;
}

std::string offset_text(std::uint64_t offset) {
  std::array<char, 24> text{};
  std::snprintf(text.data(), text.size(), "0x%llX", static_cast<unsigned long long>(offset));
  return text.data();
}

std::string span_text(std::uint64_t begin, std::uint64_t end) {
  return std::to_string(end - begin) + " bytes at " + offset_text(begin);
}

// Sorted, disjoint ranges; adjacent ones joined.
std::vector<hashed_range> merged(std::vector<hashed_range> ranges) {
  std::sort(ranges.begin(), ranges.end(),
            [](const hashed_range& a, const hashed_range& b) { return a.begin < b.begin; });
  std::vector<hashed_range> out;
  for (const hashed_range& r : ranges) {
    if (r.begin >= r.end) continue;
    if (!out.empty() && r.begin <= out.back().end)
      out.back().end = std::max(out.back().end, r.end);
    else
      out.push_back(r);
  }
  return out;
}

// The first part of [begin, end) that `covered` (merged) leaves out.
std::optional<hashed_range> first_gap(const std::vector<hashed_range>& covered, std::uint64_t begin,
                                      std::uint64_t end) {
  for (const hashed_range& c : covered) {
    if (begin >= end) return std::nullopt;
    if (c.end <= begin) continue;
    if (c.begin > begin) return hashed_range{begin, std::min(end, c.begin)};
    begin = c.end;
  }
  if (begin < end) return hashed_range{begin, end};
  return std::nullopt;
}

// `whole` less the parts in `skip` (merged).
std::vector<hashed_range> less(hashed_range whole, const std::vector<hashed_range>& skip) {
  std::vector<hashed_range> out;
  std::uint64_t at = whole.begin;
  for (const hashed_range& s : skip) {
    if (s.end <= at || s.begin >= whole.end) continue;
    if (s.begin > at) out.push_back({at, s.begin});
    at = std::max(at, s.end);
  }
  if (at < whole.end) out.push_back({at, whole.end});
  return out;
}

}  // namespace

// IMAGE_NT_HEADERS at e_lfanew: "PE\0\0", the file header (NumberOfSections
// at 2, SizeOfOptionalHeader at 16), the optional header (SectionAlignment
// at 32, SizeOfImage at 56, SizeOfHeaders at 60, CheckSum at 64), the
// section table after the optional header as SizeOfOptionalHeader sizes it:
// 40 bytes a section, Name, VirtualSize at 8, VirtualAddress at 12,
// SizeOfRawData at 16, PointerToRawData at 20.
std::optional<image_layout> read_layout(platform_file& file, std::string& why) {
  image_layout out;
  out.file_size = file.size();
  // The headers read once, for the table's place as for the rest.
  out.headers = image_headers::read(file);
  const image_headers& headers = out.headers;
  if (!headers.nt_read) {
    why = "no MZ header";
    return std::nullopt;
  }
  const std::uint64_t nt_at = headers.nt_at;
  const byte_reader nt = headers.nt();
  const auto magic = nt.u16_at(24);
  const auto sections = nt.u16_at(6);
  const auto optional_size = nt.u16_at(20);
  const auto section_alignment = nt.u32_at(24 + 32);
  const auto size_of_image = nt.u32_at(24 + 56);
  const auto size_of_headers = nt.u32_at(24 + 60);
  if (nt.u32_at(0) != 0x00004550 || !magic || (*magic != 0x10B && *magic != 0x20B) ||
      !size_of_headers) {
    why = "no PE32 or PE32+ image whose headers can be read";
    return std::nullopt;
  }
  out.checksum_at = nt_at + 24 + 64;
  out.section_alignment = *section_alignment;
  out.size_of_image = *size_of_image;
  out.size_of_headers = *size_of_headers;
  std::vector<std::byte> table(std::size_t{*sections} * section_header_size);
  const std::uint64_t table_at = nt_at + 24 + *optional_size;
  // A section table that the file cuts short lists the sections it holds.
  const std::size_t rows_read =
      file.read_at(table_at, table.data(), table.size()) / section_header_size;
  const byte_reader rows{table};
  for (std::size_t i = 0; i < rows_read; ++i) {
    const std::size_t at = i * section_header_size;
    image_section s;
    for (std::size_t c = 0; c < 8; ++c) {
      const auto ch = static_cast<char>(table[at + c]);
      if (ch == '\0') break;
      s.name += ch >= 0x20 && ch < 0x7F ? ch : '?';
    }
    s.virtual_size = *rows.u32_at(at + 8);
    s.virtual_address = *rows.u32_at(at + 12);
    s.size_of_raw_data = *rows.u32_at(at + 16);
    s.pointer_to_raw_data = *rows.u32_at(at + 20);
    out.sections.push_back(std::move(s));
  }
  // The table by the reader's rule alone; without one the image is unsigned
  // and nothing is hashed, so no other place of the entry is needed.
  std::vector<refusal> absent;
  if (const auto place = native_signature::certificate_table(headers, refusals{&absent})) {
    out.table_at = place->offset;
    out.table_size = place->size;
    out.directory_at = place->directory_at;
  } else if (!absent.empty() && absent.back().code == refusal_code::certificate_table_not_listed) {
    out.no_table = "the image has no certificate table: " + absent.back().message();
  }
  return out;
}

digest_plan plan_digest(const image_layout& l) {
  digest_plan plan;
  const std::uint64_t size = l.file_size;
  const std::uint64_t table_at = l.table_at, table_end = table_at + l.table_size;
  const std::uint64_t headers_end = std::min<std::uint64_t>(l.size_of_headers, size);
  const std::vector<hashed_range> skipped =
      merged({{l.checksum_at, l.checksum_at + 4}, {l.directory_at, l.directory_at + 8}});

  struct raw {
    const image_section* section;
    std::uint64_t begin, end;
  };
  std::vector<raw> raws;
  for (const image_section& s : l.sections)
    if (s.size_of_raw_data)
      raws.push_back(
          {&s, s.pointer_to_raw_data, std::uint64_t{s.pointer_to_raw_data} + s.size_of_raw_data});
  std::stable_sort(raws.begin(), raws.end(),
                   [](const raw& a, const raw& b) { return a.begin < b.begin; });

  // Where the table stands.
  const auto name_of = [](const image_section& s) {
    return "section " + (s.name.empty() ? std::string("(no name)") : s.name);
  };
  if (l.table_size) {
    if (table_at < headers_end) {
      plan.misplaced =
          layout_fault{"table-overlaps-headers",
                       "the certificate table (" + span_text(table_at, table_end) +
                           ") overlaps the headers, which end at " + offset_text(headers_end)};
    } else {
      for (const raw& r : raws) {
        if (table_at < r.end && r.begin < table_end) {
          plan.misplaced = layout_fault{"table-overlaps-section",
                                        "the certificate table (" + span_text(table_at, table_end) +
                                            ") overlaps " + name_of(*r.section) + "'s raw data (" +
                                            span_text(r.begin, r.end) + ")"};
          break;
        }
        if (table_end <= r.begin) {
          plan.misplaced =
              layout_fault{"table-before-section",
                           "the certificate table (" + span_text(table_at, table_end) +
                               ") stands before " + name_of(*r.section) + "'s raw data (" +
                               span_text(r.begin, r.end) + "), not after every section"};
          break;
        }
      }
    }
  }

  // The format's reading.
  for (const hashed_range& r : less({0, headers_end}, skipped)) plan.ranges.push_back(r);
  std::uint64_t last_end = headers_end;
  for (const raw& r : raws) {
    const std::uint64_t end = std::min(r.end, size);
    if (r.begin < end) plan.ranges.push_back({r.begin, end});
    last_end = std::max(last_end, end);
  }
  // The data after the last section, as long as the file less the table:
  // what lies there when the table stands last. A table with bytes after
  // it has them read in its place, which no signature made that way holds.
  const std::uint64_t trailer_end = size - std::min<std::uint64_t>(l.table_size, size);
  if (last_end < trailer_end) plan.ranges.push_back({last_end, trailer_end});

  // Where a reading of the whole file would hash other bytes: a few named,
  // the rest counted.
  constexpr std::size_t named_at_most = 3;
  std::size_t differences = 0, past_end = 0;
  const auto note = [&](std::string text) {
    if (++differences <= named_at_most) plan.notes.push_back(std::move(text));
  };
  std::uint64_t reach = headers_end;
  const image_section* previous = nullptr;
  for (const raw& r : raws) {
    const bool only_the_table = reach == table_at && r.begin == table_end;
    if (r.begin > reach && !only_the_table)
      note(span_text(reach, r.begin) + " between " +
           (previous ? name_of(*previous) + "'s raw data" : "the headers") + " and " +
           name_of(*r.section) +
           "'s lie outside every section and are not hashed; a reading of the whole file would "
           "hash them");
    else if (r.begin < reach)
      note(name_of(*r.section) + "'s raw data overlaps " +
           (previous ? name_of(*previous) + "'s" : "the headers") + " by " +
           std::to_string(std::min(reach, r.end) - r.begin) +
           " bytes, hashed twice; a reading of the whole file hashes them once");
    if (r.end > size && !past_end++)
      plan.notes.push_back(name_of(*r.section) +
                           "'s raw data runs past the end of the file; the digest covers what "
                           "the file holds of it");
    if (r.end > reach) {
      reach = r.end;
      previous = r.section;
    }
  }
  if (differences > named_at_most)
    plan.notes.push_back(std::to_string(differences - named_at_most) +
                         " more places where the sections' raw data leave gaps or overlap");

  // What the loader maps that the digest leaves out.
  const std::vector<hashed_range> covered = [&] {
    std::vector<hashed_range> all = plan.ranges;
    all.insert(all.end(), skipped.begin(), skipped.end());
    return merged(std::move(all));
  }();
  const auto check_mapped = [&](const char* code, std::uint64_t begin, std::uint64_t end,
                                const std::string& what) {
    if (plan.unsigned_mapped) return;
    end = std::min(end, size);
    if (const auto gap = first_gap(covered, begin, end))
      plan.unsigned_mapped = layout_fault{
          code, "the loader maps " + span_text(gap->begin, gap->end) + " " + what +
                    ", which the signature does not cover: what runs is not what was signed"};
  };
  if (l.section_alignment < page) {
    check_mapped("flat-mapped-unsigned", 0, l.size_of_image,
                 "as the image lies in the file (its section alignment is below a page)");
  } else {
    check_mapped("headers-unsigned", 0, align_up(headers_end, sector), "with the headers");
    for (const raw& r : raws) {
      const image_section& s = *r.section;
      const std::uint64_t from = r.begin / sector * sector;
      const std::uint64_t cap =
          from + align_up(s.virtual_size ? s.virtual_size : s.size_of_raw_data, page);
      const std::uint64_t to = std::min(align_up(r.end, sector), cap);
      check_mapped("section-head-unsigned", from, std::min(r.begin, to),
                   "at the head of " + name_of(s) + "'s first sector");
      check_mapped("section-tail-unsigned", std::min(r.end, to), to,
                   "at the tail of " + name_of(s) + "'s last sector");
    }
  }
  return plan;
}

}  // namespace tolmark::verify
