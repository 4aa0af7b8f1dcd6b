// The practical lower bound for a report: opens each file, reads the bytes a
// report needs and closes it, with no library of the project, no decoding
// and no output. A report must know that the file is a regular one before it
// reads (a device or a pipe is never read), so one fstat stands between the
// open and the reads. The bytes needed, each structure whole, found by the
// rules the platform follows:
//   the DOS header (64 bytes) and the 24 bytes at e_lfanew that decide;
//   for a PE image the optional header up to the CLI directory, and the
//   section table;
//   the CLI header (72 bytes), the metadata root's 16 bytes, its version
//   string and the stream headers after it, which the runtime shim reads;
//   the resource directory's path to the version data (three directories,
//   each header and entries, and the data entry) and that data;
//   entry 0 of the certificate table (data directory 4, a file offset).
// Each read fetches the whole 4 KiB pages that hold the bytes it needs (a
// partial page costs the same call and the copy of the rest of a page is
// small), and bytes inside a page already read cost no read; --exact reads
// the bytes alone instead, a read for each structure not yet held.
//
//   lower_bound [--exact] [--stats] LIST...  time the reads over the files
//                                            of each LIST (one path a line)
//   lower_bound --ranges LIST                the needed ranges of each file
//   lower_bound --masked DIR LIST            a copy of each file in DIR that
//                                            keeps the needed bytes alone,
//                                            the rest zero; prints its path
//   lower_bound --signed LIST                the files whose certificate
//                                            table starts with a signature

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

namespace {

constexpr std::uint64_t page = 4096;
constexpr std::uint64_t sector = 512;
constexpr std::uint32_t max_version_resource = 64u << 20;
constexpr std::uint32_t max_entry = 64u << 20;
constexpr std::uint32_t first_table_read = 64u << 10;
constexpr std::uint32_t shim_window = 4096;

std::uint16_t u16(const std::byte* p) {
  return static_cast<std::uint16_t>(std::to_integer<unsigned>(p[0]) |
                                    std::to_integer<unsigned>(p[1]) << 8);
}
std::uint32_t u32(const std::byte* p) {
  return u16(p) | static_cast<std::uint32_t>(u16(p + 2)) << 16;
}
std::uint64_t align_up(std::uint64_t value, std::uint64_t alignment) {
  return (value + alignment - 1) / alignment * alignment;
}

struct range {
  std::uint64_t offset;
  std::uint64_t length;
};

// The bytes read from one file: windows of it, kept in buffers that serve
// every file in turn.
class reads {
 public:
  explicit reads(bool exact) : exact_(exact) {}

  void start(int fd) {
    fd_ = fd;
    used_ = 0;
    needed_.clear();
  }

  // How many of the `length` bytes at `offset` the file holds (fewer where
  // it ends), at `*at`; reads them unless a window holds them.
  std::uint64_t get(std::uint64_t offset, std::uint64_t length, const std::byte** at) {
    *at = nullptr;
    if (length == 0 || offset > UINT64_MAX - length - page) return 0;
    for (std::size_t i = 0; i < used_; ++i) {
      const window& w = windows_[i];
      if (offset < w.offset || offset - w.offset > w.bytes.size()) continue;
      const std::uint64_t into = offset - w.offset;
      const bool short_window = w.got < w.bytes.size();  // it reached the end of the file
      if ((into <= w.got && length <= w.got - into) ||
          (short_window && length <= w.bytes.size() - into))
        return available(w, into, length, at);
    }
    const std::uint64_t from = exact_ ? offset : offset / page * page;
    const std::uint64_t to = exact_ ? offset + length : align_up(offset + length, page);
    if (used_ == windows_.size()) windows_.emplace_back();
    window& w = windows_[used_++];
    w.offset = from;
    w.bytes.resize(to - from);
    w.got = 0;
    while (w.got < w.bytes.size()) {
      const ssize_t n = ::pread(fd_, w.bytes.data() + w.got, w.bytes.size() - w.got,
                                static_cast<off_t>(from + w.got));
      ++calls_;
      if (n <= 0) break;
      w.got += static_cast<std::size_t>(n);
    }
    bytes_read_ += w.got;
    return available(w, offset - from, length, at);
  }
  // Counts the range as needed.
  void note(std::uint64_t offset, std::uint64_t length) {
    if (record_ && length > 0) needed_.push_back({offset, length});
  }
  // The `length` bytes at `offset`, needed; nullptr unless the file holds
  // them all.
  const std::byte* need(std::uint64_t offset, std::uint64_t length) {
    note(offset, length);
    const std::byte* at = nullptr;
    return get(offset, length, &at) == length ? at : nullptr;
  }

  void record(bool on) { record_ = on; }
  // The needed ranges of the current file, cut at its `size` and merged
  // where they meet.
  std::vector<range> needed(std::uint64_t size) const {
    std::vector<range> sorted;
    for (const range& r : needed_)
      if (r.offset < size) sorted.push_back({r.offset, std::min(r.length, size - r.offset)});
    std::sort(sorted.begin(), sorted.end(),
              [](const range& a, const range& b) { return a.offset < b.offset; });
    std::vector<range> merged;
    for (const range& r : sorted) {
      if (!merged.empty() && r.offset <= merged.back().offset + merged.back().length)
        merged.back().length =
            std::max(merged.back().length, r.offset + r.length - merged.back().offset);
      else
        merged.push_back(r);
    }
    return merged;
  }
  // The bytes at `r` as read, for a range that was needed.
  const std::byte* held(const range& r) const {
    for (std::size_t i = 0; i < used_; ++i) {
      const window& w = windows_[i];
      if (r.offset < w.offset) continue;
      const std::uint64_t into = r.offset - w.offset;
      if (into <= w.got && r.length <= w.got - into) return w.bytes.data() + into;
    }
    return nullptr;
  }
  std::uint64_t calls() const { return calls_; }
  std::uint64_t bytes_read() const { return bytes_read_; }

 private:
  struct window {
    std::uint64_t offset = 0;
    std::size_t got = 0;
    std::vector<std::byte> bytes;
  };
  static std::uint64_t available(const window& w, std::uint64_t into, std::uint64_t length,
                                 const std::byte** at) {
    if (into >= w.got) return 0;
    *at = w.bytes.data() + into;
    return std::min<std::uint64_t>(length, w.got - into);
  }
  bool exact_;
  bool record_ = false;
  int fd_ = -1;
  std::vector<window> windows_;
  std::size_t used_ = 0;
  std::vector<range> needed_;
  std::uint64_t calls_ = 0;
  std::uint64_t bytes_read_ = 0;
};

struct section {
  std::uint32_t virtual_size, virtual_address, size_of_raw_data, pointer_to_raw_data;
};

struct image {
  std::uint64_t file_size = 0;
  std::uint32_t size_of_headers = 0;
  std::uint32_t directory_rva[16] = {};
  std::uint32_t directory_size[16] = {};
  std::vector<section> sections;
  bool table_complete = false;
  bool pe32_plus = false;
  std::uint32_t section_alignment = 0, file_alignment = 0, size_of_image = 0;
  bool signed_entry = false;  // entry 0 of the certificate table is a signature
  std::vector<std::byte> scratch;

  struct place {
    std::uint64_t at, raw, mapped;
  };
  // Where the bytes at `rva` stand, the loader's way: in the first section
  // whose mapping (whole pages) holds the address, its raw data read in
  // whole sectors, else in the headers.
  bool locate(std::uint32_t rva, place* where) const {
    for (const section& s : sections) {
      const std::uint64_t raw =
          std::min<std::uint64_t>(align_up(s.size_of_raw_data, sector),
                                  s.virtual_size ? align_up(s.virtual_size, page) : ~0ull);
      const std::uint64_t mapped =
          align_up(s.virtual_size ? s.virtual_size : s.size_of_raw_data, page);
      if (rva < s.virtual_address || rva - s.virtual_address >= mapped) continue;
      const std::uint64_t into = rva - s.virtual_address;
      *where = {std::uint64_t{s.pointer_to_raw_data} + into, into < raw ? raw - into : 0,
                mapped - into};
      return true;
    }
    if (rva >= size_of_headers) return false;
    *where = {rva, std::uint64_t{size_of_headers} - rva, std::uint64_t{size_of_headers} - rva};
    return true;
  }
  // The file offset of `rva` by the section whose raw data holds it, as the
  // runtime shim reads the file as data.
  bool flat(std::uint32_t rva, std::uint64_t* at) const {
    for (const section& s : sections) {
      const std::uint32_t end = s.virtual_address + s.size_of_raw_data;  // wraps as the shim's
      if (s.virtual_address <= rva && rva < end) {
        *at = std::uint64_t{rva - s.virtual_address} + s.pointer_to_raw_data;
        return true;
      }
    }
    return false;
  }
  // Whether the loader maps the image, by the rules the platform's loader
  // follows: the whole section table; a SectionAlignment of whole pages, or
  // under a page and equal to FileAlignment; SizeOfImage not zero and mapped
  // below 560 MiB; each section at an aligned address, in address order,
  // inside SizeOfImage, and the raw data it maps (whole sectors) in the file
  // (a PE32 image's last sector may stand short).
  bool mappable() const {
    if (!table_complete) return false;
    if (section_alignment >= page && section_alignment % page != 0) return false;
    if (section_alignment != 0 && section_alignment < page && file_alignment != section_alignment)
      return false;
    if (size_of_image == 0) return false;
    const std::uint64_t image_end = align_up(size_of_image, page);
    if (image_end > (560ull << 20)) return false;
    const std::uint64_t address_alignment =
        section_alignment != 0 && section_alignment < page ? section_alignment : page;
    const std::uint64_t file_end = pe32_plus ? file_size : align_up(file_size, sector);
    std::uint64_t previous_end = 0;
    for (const section& s : sections) {
      if (s.virtual_address % address_alignment != 0) return false;
      const std::uint64_t mapped =
          align_up(s.virtual_size ? s.virtual_size : s.size_of_raw_data, page) & 0xFFFFFFFFu;
      const std::uint64_t end = std::uint64_t{s.virtual_address} + mapped;
      if (end > image_end) return false;
      std::uint64_t raw = align_up(s.size_of_raw_data, sector) & 0xFFFFFFFFu;
      if (s.virtual_size) raw = std::min(raw, mapped);
      if (pe32_plus) raw = std::min<std::uint64_t>(raw, s.size_of_raw_data);
      if (raw != 0 && s.pointer_to_raw_data + raw > file_end) return false;
      if (s.virtual_address < previous_end) return false;
      previous_end = end;
    }
    return true;
  }
};

// The `length` bytes at `rva` as the loader maps them (zero past the raw data
// and the file), needed as far as the file holds them; nullptr when they are
// not all mapped.
const std::byte* need_rva(reads& r, image& pe, std::uint32_t rva, std::uint32_t length) {
  image::place where{};
  if (!pe.locate(rva, &where) || length > where.mapped) return nullptr;
  const std::uint64_t raw = std::min<std::uint64_t>(length, where.raw);
  r.note(where.at, raw);
  const std::byte* bytes = nullptr;
  const std::uint64_t got = r.get(where.at, raw, &bytes);
  if (got == length) return bytes;
  pe.scratch.assign(length, std::byte{0});
  if (got) std::memcpy(pe.scratch.data(), bytes, got);
  return pe.scratch.data();
}

// The `length` bytes at `rva` read as data, needed; nullptr unless the file
// holds them all.
const std::byte* need_flat(reads& r, const image& pe, std::uint32_t rva, std::uint32_t length,
                           std::uint64_t* at) {
  if (!pe.flat(rva, at)) return nullptr;
  if (length == 0) return reinterpret_cast<const std::byte*>("");
  return r.need(*at, length);
}

// IMAGE_RESOURCE_DIRECTORY: 16 bytes (named and ID entry counts at 12 and
// 14), then 8-byte entries (name or ID, offset from the resource base; the
// high bit of the offset marks a subdirectory), named ones first. An ID is
// found by a binary search over the ID entries; an entry of the wrong kind (a
// subdirectory where data is wanted, or the other way round) is not found.
struct directory {
  std::uint32_t named = 0, count = 0;
  const std::byte* entries = nullptr;
  bool find(std::uint16_t id, bool subdirectory, std::uint32_t* offset) const {
    long low = named, high = static_cast<long>(count) - 1;
    while (low <= high) {
      const long mid = (low + high) / 2;
      const auto entry_id = static_cast<std::uint16_t>(u32(entries + 8 * mid));
      if (entry_id == id) {
        const std::uint32_t to = u32(entries + 8 * mid + 4);
        if (((to & 0x80000000) != 0) != subdirectory) return false;
        *offset = to & 0x7FFFFFFF;
        return true;
      }
      if (entry_id > id)
        high = mid - 1;
      else
        low = mid + 1;
    }
    return false;
  }
};

bool read_directory(reads& r, image& pe, std::uint32_t base, std::uint32_t offset, directory* out) {
  const std::uint64_t at = std::uint64_t{base} + offset;
  if (at > UINT32_MAX - 16) return false;
  const std::byte* header = need_rva(r, pe, static_cast<std::uint32_t>(at), 16);
  if (!header) return false;
  out->named = u16(header + 12);
  out->count = out->named + u16(header + 14);
  const std::byte* entries = need_rva(r, pe, static_cast<std::uint32_t>(at) + 16, out->count * 8);
  if (!entries) return false;
  out->entries = entries;
  return true;
}

void version_data(reads& r, image& pe) {
  if (!pe.mappable()) return;
  const std::uint32_t base = pe.directory_rva[2];
  if (base == 0 || pe.directory_size[2] < 16) return;
  directory types, names, languages;
  std::uint32_t type = 0, name = 0, language = 0;
  if (!read_directory(r, pe, base, 0, &types) || !types.find(16, true, &type)) return;
  if (!read_directory(r, pe, base, type, &names) || !names.find(1, true, &name)) return;
  if (!read_directory(r, pe, base, name, &languages)) return;
  if (!languages.find(0x0409, false, &language) && !languages.find(0x0000, false, &language) &&
      !languages.find(0x0009, false, &language)) {
    // the first data entry, named or not
    std::uint32_t i = 0;
    while (i < languages.count && (u32(languages.entries + 8 * i + 4) & 0x80000000)) ++i;
    if (i == languages.count) return;
    language = u32(languages.entries + 8 * i + 4);
  }
  // IMAGE_RESOURCE_DATA_ENTRY: OffsetToData (an address), Size.
  const std::uint64_t entry_at = std::uint64_t{base} + language;
  if (entry_at > UINT32_MAX - 16) return;
  const std::byte* entry = need_rva(r, pe, static_cast<std::uint32_t>(entry_at), 16);
  if (!entry) return;
  const std::uint32_t rva = u32(entry), size = u32(entry + 4);
  image::place where{};
  if (size == 0 || size > max_version_resource || !pe.locate(rva, &where)) return;
  need_rva(r, pe, rva, static_cast<std::uint32_t>(std::min<std::uint64_t>(size, where.mapped)));
}

// IMAGE_COR20_HEADER (72 bytes, the metadata's address at 8), then the
// metadata root: signature, versions, reserved, the version's length at 12,
// the version string; after the version, NUL-padded to 32 bits, Flags and
// Streams (u16 each) and the stream headers (offset and size, u32 each, and
// a NUL-terminated name padded to 32 bits), which the shim reads.
void clr_version(reads& r, const image& pe) {
  if (pe.directory_rva[14] == 0 || pe.directory_size[14] == 0) return;
  std::uint64_t at = 0;
  const std::byte* cor20 = need_flat(r, pe, pe.directory_rva[14], 72, &at);
  if (!cor20) return;
  const std::uint32_t metadata = u32(cor20 + 8);
  const std::byte* root = need_flat(r, pe, metadata, 16, &at);
  if (!root) return;
  const std::uint32_t length = u32(root + 12);
  if (length > 256 || metadata > UINT32_MAX - 16) return;
  if (!need_flat(r, pe, metadata + 16, length, &at)) return;
  const std::byte* bytes = nullptr;
  const std::uint64_t got = r.get(at, shim_window, &bytes);
  std::uint64_t end = 0;
  while (end < got && bytes[end] != std::byte{0}) ++end;
  if (end < got) {
    end = (end + 4) & ~std::uint64_t{3};
    if (end + 4 <= got) {
      const std::uint16_t streams = u16(bytes + end + 2);
      end += 4;
      for (std::uint16_t i = 0; i < streams && end + 8 <= got; ++i) {
        end += 8;
        const std::uint64_t name = end;
        while (end < got && bytes[end] != std::byte{0}) ++end;
        if (end == got) break;
        end = name + ((end - name + 4) & ~std::uint64_t{3});
      }
    }
  }
  r.note(at, std::min(end, got));
}

// The certificate table's directory stands where the magic puts it (PE32 at
// 96, PE32+ at 112 bytes into the optional header), whatever the header's
// counts say; its address is a file offset, and the table must lie inside
// the file. Of it a report needs entry 0: dwLength (u32, the 8-byte header
// included), wRevision (0x0200), wCertificateType (2: PKCS #7 SignedData),
// the message. Its first 64 KiB come in one read, which holds the whole
// entry in nearly every file, the rest of a longer entry in a second.
bool certificate_table(reads& r, image& pe, std::uint64_t nt_at, std::uint16_t magic) {
  const std::byte* place = r.need(nt_at + 24 + (magic == 0x10B ? 96 : 112) + 32, 8);
  if (!place) return false;
  const std::uint32_t offset = u32(place), size = u32(place + 4);
  if (offset == 0 || size == 0 || std::uint64_t{offset} + size > pe.file_size) return false;
  const std::byte* table = nullptr;
  const std::uint64_t got = r.get(offset, std::min(size, first_table_read), &table);
  r.note(offset, 8);
  if (got < 8) return false;
  const std::uint32_t dw_length = u32(table);
  if (dw_length <= 8 || dw_length > size || dw_length > max_entry || u16(table + 4) != 0x0200 ||
      u16(table + 6) != 2)
    return false;
  return r.need(offset, dw_length) != nullptr;
}

// One report's reads; false when the file has no report, which the header
// decides.
bool report(reads& r, image& pe) {
  pe.signed_entry = false;
  std::fill(std::begin(pe.directory_rva), std::end(pe.directory_rva), 0);
  std::fill(std::begin(pe.directory_size), std::end(pe.directory_size), 0);
  const std::byte* dos = r.need(0, 64);
  if (!dos || u16(dos) != 0x5A4D) return false;
  const auto e_lfanew = static_cast<std::int32_t>(u32(dos + 60));
  if (e_lfanew < 0) return false;
  const auto nt_at = static_cast<std::uint64_t>(e_lfanew);
  const std::byte* nt = r.need(nt_at, 24);
  if (!nt) return false;
  const std::uint32_t signature = u32(nt);
  const std::uint16_t machine = u16(nt + 4);
  if (signature != 0x4550 && signature != 0x454E && signature != 0x454C) return false;
  if (machine != 0x14C && machine != 0x200 && machine != 0x8664) return false;
  if (signature != 0x4550) return true;  // NE and LE: the header is the report

  // The directories stand where the magic puts them, whatever
  // SizeOfOptionalHeader says; the report reads none past the CLI one.
  const std::uint16_t number_of_sections = u16(nt + 6);
  const std::uint16_t size_of_optional_header = u16(nt + 20);
  const std::byte* magic = r.need(nt_at + 24, 2);
  if (!magic || (u16(magic) != 0x10B && u16(magic) != 0x20B)) return true;
  const std::size_t count_at = 24 + (u16(magic) == 0x20B ? 108 : 92);
  pe.pe32_plus = u16(magic) == 0x20B;
  const std::byte* fixed = r.need(nt_at, count_at + 4);
  if (!fixed) return true;
  pe.size_of_headers = u32(fixed + 24 + 60);
  pe.section_alignment = u32(fixed + 24 + 32);
  pe.file_alignment = u32(fixed + 24 + 36);
  pe.size_of_image = u32(fixed + 24 + 56);
  const std::size_t listed = std::min<std::uint32_t>(u32(fixed + count_at), 15);
  const std::byte* directories = r.need(nt_at + count_at + 4, 8 * listed);
  for (std::size_t i = 0; directories && i < listed; ++i) {
    pe.directory_rva[i] = u32(directories + 8 * i);
    pe.directory_size[i] = u32(directories + 8 * i + 4);
  }
  const std::uint64_t table_at = nt_at + 24 + size_of_optional_header;
  r.note(table_at, 40u * number_of_sections);
  const std::byte* table = nullptr;
  const std::uint64_t got = r.get(table_at, 40u * number_of_sections, &table);
  pe.table_complete = got == 40u * number_of_sections;
  pe.sections.clear();
  for (std::size_t i = 0; (i + 1) * 40 <= got; ++i) {
    const std::byte* s = table + 40 * i;
    pe.sections.push_back({u32(s + 8), u32(s + 12), u32(s + 16), u32(s + 20)});
  }
  clr_version(r, pe);
  version_data(r, pe);
  pe.signed_entry = certificate_table(r, pe, nt_at, u16(magic));
  return true;
}

std::vector<std::string> read_list(const char* name) {
  std::vector<std::string> paths;
  FILE* f = std::fopen(name, "rb");
  if (!f) {
    std::fprintf(stderr, "lower_bound: %s: cannot read the list\n", name);
    std::exit(2);
  }
  std::string text;
  char buffer[65536];
  for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, f)) > 0;) text.append(buffer, n);
  std::fclose(f);
  for (std::size_t at = 0; at < text.size();) {
    const std::size_t end = std::min(text.find('\n', at), text.size());
    if (end > at) paths.emplace_back(text, at, end - at);
    at = end + 1;
  }
  return paths;
}

int usage() {
  std::fputs(
      "usage: lower_bound [--exact] [--stats] LIST... | --ranges LIST | --masked DIR LIST |"
      " --signed LIST\n",
      stderr);
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  bool exact = false, stats = false, ranges = false, signed_only = false;
  const char* masked = nullptr;
  std::vector<const char*> lists;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--exact")
      exact = true;
    else if (arg == "--stats")
      stats = true;
    else if (arg == "--ranges")
      ranges = true;
    else if (arg == "--signed")
      signed_only = true;
    else if (arg == "--masked" && i + 1 < argc)
      masked = argv[++i];
    else if (arg.starts_with("-"))
      return usage();
    else
      lists.push_back(argv[i]);
  }
  if (lists.empty()) return usage();
  std::vector<std::string> paths;
  for (const char* list : lists)
    for (std::string& path : read_list(list)) paths.push_back(std::move(path));

  // A masked copy is written a page at a time from the pages read.
  reads r{exact && !masked};
  r.record(stats || ranges || masked);
  image pe;
  std::uint64_t reports = 0, opened = 0, needed = 0;
  const auto start = std::chrono::steady_clock::now();
  for (std::size_t i = 0; i < paths.size(); ++i) {
    const std::string& path = paths[i];
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
      if (masked) return std::fprintf(stderr, "lower_bound: %s: cannot open\n", path.c_str()), 1;
      continue;
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
      ::close(fd);
      if (masked)
        return std::fprintf(stderr, "lower_bound: %s: no regular file\n", path.c_str()), 1;
      continue;
    }
    ++opened;
    r.start(fd);
    pe.file_size = static_cast<std::uint64_t>(st.st_size);
    if (report(r, pe)) ++reports;
    if (signed_only && pe.signed_entry) std::printf("%s\n", path.c_str());
    if (stats || ranges || masked) {
      const std::vector<range> parts = r.needed(static_cast<std::uint64_t>(st.st_size));
      for (const range& p : parts) needed += p.length;
      if (ranges) {
        std::printf("%s\t", path.c_str());
        for (const range& p : parts)
          std::printf("%s%llu+%llu", &p == parts.data() ? "" : ",",
                      static_cast<unsigned long long>(p.offset),
                      static_cast<unsigned long long>(p.length));
        std::printf("\n");
      }
      if (masked) {
        const std::string copy = std::string(masked) + "/" + std::to_string(i);
        const int out = ::open(copy.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        bool ok = out >= 0 && ::ftruncate(out, st.st_size) == 0;
        for (const range& p : parts) {
          // A range that runs past the end of the file keeps what stands.
          const std::uint64_t end = std::min<std::uint64_t>(p.offset + p.length, st.st_size);
          for (std::uint64_t at = p.offset; ok && at < end;) {
            const range one{at, std::min<std::uint64_t>(end - at, page - at % page)};
            const std::byte* bytes = r.held(one);
            ok = bytes && ::pwrite(out, bytes, one.length, static_cast<off_t>(at)) ==
                              static_cast<ssize_t>(one.length);
            at += one.length;
          }
        }
        if (out >= 0) ::close(out);
        if (!ok) return std::fprintf(stderr, "lower_bound: %s: cannot copy\n", copy.c_str()), 1;
        std::printf("%s\n", copy.c_str());
      }
    }
    ::close(fd);
  }
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  if (ranges || masked || signed_only) return 0;
  const double n = opened ? static_cast<double>(opened) : 1;
  std::printf(
      "%zu files, %llu with a report; a file: %.2f reads (%.2f calls with open, fstat "
      "and close), %.0f bytes read",
      paths.size(), static_cast<unsigned long long>(reports), static_cast<double>(r.calls()) / n,
      static_cast<double>(r.calls()) / n + 3, static_cast<double>(r.bytes_read()) / n);
  if (stats) std::printf(", %.0f needed", static_cast<double>(needed) / n);
  std::printf("; %.3f s\n", seconds);
  return 0;
}
