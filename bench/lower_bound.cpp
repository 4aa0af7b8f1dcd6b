// The practical lower bound for a report: opens each file, reads the bytes a
// report needs and closes it, with no library of the project, no decoding
// and no output. A report must know that the file is a regular one before it
// reads (a device or a pipe is never read), so one fstat stands between the
// open and the reads. The bytes needed, each structure whole:
//   the DOS header (64 bytes) and the 24 bytes at e_lfanew that decide;
//   for a PE image the optional header up to the CLI directory, and the
//   section table;
//   the resource directory's path to the version data (three directories,
//   each header and entries, and the data entry) and that data (at most
//   0xFFFF bytes, as a VS_VERSIONINFO's wLength allows);
//   the CLI header (72 bytes), the metadata root's 16 bytes and its version
//   string;
//   the certificate table (data directory 4, a file offset).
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
//                                            table is there and not empty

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
constexpr std::uint32_t max_version_data = 0xFFFF;
constexpr std::uint32_t max_table = 16u << 20;

std::uint16_t u16(const std::byte* p) {
  return static_cast<std::uint16_t>(std::to_integer<unsigned>(p[0]) |
                                    std::to_integer<unsigned>(p[1]) << 8);
}
std::uint32_t u32(const std::byte* p) {
  return u16(p) | static_cast<std::uint32_t>(u16(p + 2)) << 16;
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

  // The `length` bytes at `offset`, or nullptr when the file ends before
  // they do.
  const std::byte* need(std::uint64_t offset, std::uint64_t length) {
    if (length == 0) return nullptr;
    if (offset > UINT64_MAX - length) return nullptr;
    if (record_) needed_.push_back({offset, length});
    for (std::size_t i = 0; i < used_; ++i) {
      const window& w = windows_[i];
      if (offset < w.offset || offset - w.offset > w.bytes.size()) continue;
      const std::uint64_t into = offset - w.offset;
      if (into <= w.got && length <= w.got - into) return w.bytes.data() + into;
      // A window cut short by the end of the file: reading again finds no more.
      if (w.got < w.bytes.size() && length <= w.bytes.size() - into) return nullptr;
    }
    const std::uint64_t from = exact_ ? offset : offset / page * page;
    const std::uint64_t to = exact_ ? offset + length : (offset + length + page - 1) / page * page;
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
    if (offset - from > w.got || length > w.got - (offset - from)) return nullptr;
    return w.bytes.data() + (offset - from);
  }

  void record(bool on) { record_ = on; }
  // The needed ranges of the current file, merged where they meet.
  std::vector<range> needed() const {
    std::vector<range> sorted = needed_;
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
  std::uint32_t size_of_headers = 0;
  std::uint32_t directory_rva[16] = {};
  std::uint32_t directory_size[16] = {};
  std::vector<section> sections;

  // Where `length` bytes at `rva` stand in the file, the loader's way: in the
  // headers, or in the first section whose span holds the address; `raw` of
  // them stand in the file, the rest are zero.
  bool locate(std::uint32_t rva, std::uint32_t length, std::uint64_t* at,
              std::uint64_t* raw) const {
    if (rva < size_of_headers && length <= size_of_headers - rva) {
      *at = rva;
      *raw = length;
      return true;
    }
    for (const section& s : sections) {
      const std::uint32_t span = std::max(s.virtual_size, s.size_of_raw_data);
      if (rva < s.virtual_address || rva - s.virtual_address >= span) continue;
      const std::uint32_t into = rva - s.virtual_address;
      if (length > span - into) return false;
      *at = std::uint64_t{s.pointer_to_raw_data} + into;
      *raw = into < s.size_of_raw_data ? std::min<std::uint64_t>(length, s.size_of_raw_data - into)
                                       : 0;
      return true;
    }
    return false;
  }
};

// The bytes at `rva` that stand in the file, or nullptr (also when none do:
// the callers below read at least one field from them).
const std::byte* need_rva(reads& r, const image& pe, std::uint32_t rva, std::uint32_t length) {
  std::uint64_t at = 0, raw = 0;
  if (!pe.locate(rva, length, &at, &raw) || raw == 0) return nullptr;
  const std::byte* bytes = r.need(at, raw);
  // A structure that runs into the zeros past a section's raw data is read
  // no further here: no real image has one.
  return raw == length ? bytes : nullptr;
}

// IMAGE_RESOURCE_DIRECTORY: 16 bytes (named and ID entry counts at 12 and
// 14), then 8-byte entries (name or ID, offset from the resource base; the
// high bit of the offset marks a subdirectory).
bool pick_entry(reads& r, const image& pe, std::uint32_t base, std::uint32_t offset,
                std::uint32_t id, bool fallback, std::uint32_t* found) {
  if (offset > UINT32_MAX - base - 16) return false;
  const std::byte* header = need_rva(r, pe, base + offset, 16);
  if (!header) return false;
  const std::uint32_t count = std::uint32_t{u16(header + 12)} + u16(header + 14);
  if (count == 0 || count > 4096) return false;
  const std::byte* entries = need_rva(r, pe, base + offset + 16, count * 8);
  if (!entries) return false;
  for (std::uint32_t i = 0; i < count; ++i)
    if (u32(entries + 8 * i) == id) {
      *found = u32(entries + 8 * i + 4);
      return true;
    }
  if (!fallback) return false;
  *found = u32(entries + 4);
  return true;
}

void version_data(reads& r, const image& pe) {
  const std::uint32_t base = pe.directory_rva[2];
  if (base == 0 || pe.directory_size[2] == 0) return;
  std::uint32_t type = 0, name = 0, language = 0;
  if (!pick_entry(r, pe, base, 0, 16, false, &type) || !(type & 0x80000000)) return;
  if (!pick_entry(r, pe, base, type & 0x7FFFFFFF, 1, true, &name) || !(name & 0x80000000)) return;
  if (!pick_entry(r, pe, base, name & 0x7FFFFFFF, 0x0409, true, &language) ||
      (language & 0x80000000))
    return;
  // IMAGE_RESOURCE_DATA_ENTRY: OffsetToData (an address), Size.
  if (language > UINT32_MAX - base - 16) return;
  const std::byte* entry = need_rva(r, pe, base + language, 16);
  if (!entry || u32(entry + 4) == 0) return;
  std::uint64_t at = 0, raw = 0;
  const std::uint32_t length = std::min(u32(entry + 4), max_version_data);
  if (pe.locate(u32(entry), length, &at, &raw) && raw > 0) r.need(at, raw);
}

// IMAGE_COR20_HEADER (72 bytes, the metadata's address at 8), then the
// metadata root: signature, versions, reserved, the version's length at 12,
// the version string.
void clr_version(reads& r, const image& pe) {
  if (pe.directory_rva[14] == 0 || pe.directory_size[14] == 0) return;
  const std::byte* cor20 = need_rva(r, pe, pe.directory_rva[14], 72);
  if (!cor20) return;
  const std::uint32_t metadata = u32(cor20 + 8);
  const std::byte* root = need_rva(r, pe, metadata, 16);
  if (!root || metadata > UINT32_MAX - 16) return;
  const std::uint32_t length = u32(root + 12);
  if (length > 256) return;
  need_rva(r, pe, metadata + 16, length);
}

void certificate_table(reads& r, const image& pe) {
  const std::uint32_t size = pe.directory_size[4];
  if (pe.directory_rva[4] == 0 || size == 0 || size > max_table) return;
  r.need(pe.directory_rva[4], size);
}

// One report's reads; false when the file has no report, which the header
// decides.
bool report(reads& r, image& pe) {
  std::fill(std::begin(pe.directory_rva), std::end(pe.directory_rva), 0);
  std::fill(std::begin(pe.directory_size), std::end(pe.directory_size), 0);
  const std::byte* dos = r.need(0, 64);
  if (!dos || u16(dos) != 0x5A4D) return false;
  const auto e_lfanew = static_cast<std::int32_t>(u32(dos + 60));
  if (e_lfanew < 0) return false;
  const std::byte* nt = r.need(static_cast<std::uint64_t>(e_lfanew), 24);
  if (!nt) return false;
  const std::uint32_t signature = u32(nt);
  const std::uint16_t machine = u16(nt + 4);
  if (signature != 0x4550 && signature != 0x454E && signature != 0x454C) return false;
  if (machine != 0x14C && machine != 0x200 && machine != 0x8664) return false;
  if (signature != 0x4550) return true;  // NE and LE: the header is the report

  const std::uint16_t number_of_sections = u16(nt + 6);
  const std::uint16_t size_of_optional_header = u16(nt + 20);
  if (number_of_sections == 0 || number_of_sections > 96 || size_of_optional_header < 2)
    return true;
  const std::uint64_t optional_at = static_cast<std::uint64_t>(e_lfanew) + 24;
  const std::byte* magic = r.need(optional_at, 2);
  if (!magic || (u16(magic) != 0x10B && u16(magic) != 0x20B)) return true;
  const std::size_t count_at = u16(magic) == 0x20B ? 108 : 92;
  // Up to the CLI directory, the last one a report reads.
  const std::size_t wanted = std::min<std::size_t>(size_of_optional_header, count_at + 4 + 15 * 8);
  if (wanted < count_at + 4) return true;
  const std::byte* optional = r.need(optional_at, wanted);
  if (!optional) return true;
  pe.size_of_headers = u32(optional + 60);
  const std::size_t listed =
      std::min<std::size_t>({u32(optional + count_at), 15, (wanted - count_at - 4) / 8});
  for (std::size_t i = 0; i < listed; ++i) {
    pe.directory_rva[i] = u32(optional + count_at + 4 + 8 * i);
    pe.directory_size[i] = u32(optional + count_at + 8 + 8 * i);
  }
  const std::byte* table = r.need(optional_at + size_of_optional_header, 40u * number_of_sections);
  if (!table) return true;
  pe.sections.clear();
  for (std::size_t i = 0; i < number_of_sections; ++i) {
    const std::byte* s = table + 40 * i;
    pe.sections.push_back({u32(s + 8), u32(s + 12), u32(s + 16), u32(s + 20)});
  }
  clr_version(r, pe);
  version_data(r, pe);
  certificate_table(r, pe);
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
    if (report(r, pe)) ++reports;
    if (signed_only && pe.directory_size[4] != 0 && pe.directory_size[4] <= max_table &&
        r.held({pe.directory_rva[4], pe.directory_size[4]}))
      std::printf("%s\n", path.c_str());
    if (stats || ranges || masked) {
      const std::vector<range> parts = r.needed();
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
  std::printf("%zu files, %llu opened, %llu with a report, %llu reads, %llu bytes read",
              paths.size(), static_cast<unsigned long long>(opened),
              static_cast<unsigned long long>(reports), static_cast<unsigned long long>(r.calls()),
              static_cast<unsigned long long>(r.bytes_read()));
  if (stats) std::printf(", %llu bytes needed", static_cast<unsigned long long>(needed));
  std::printf(", %.3f s\n", seconds);
  return 0;
}
