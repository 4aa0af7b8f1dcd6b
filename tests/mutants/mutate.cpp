// mutate: writes structure-aware mutants of PE images, seeded and
// deterministic.
//
//   mutate --inputs LIST --out DIR --seed S --count N
//   mutate --inputs LIST --out DIR --regen NAME...
//   mutate --inputs LIST --describe
//
// LIST holds one input a line, "TAG<TAB>PATH". Each mutant changes one thing
// in one structure of one input: a field set to a boundary value, a byte
// flipped, or the file cut inside the structure. Its name says the input's
// tag, the mutation and the mutant's own seed, TAG__MUTATION__sSEED, and the
// tag and the seed alone make it again (--regen). DIR/manifest.tsv lists the
// mutants written: name, tag, source, group, class, mutation; the class is
// the mutated field or region without the indices that say which one.

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "base/byte_reader.hpp"

namespace {

using bytes = std::vector<unsigned char>;
using tolmark::byte_reader;

// splitmix64: small, and the same on every platform, unlike the standard
// library's distributions.
struct rng {
  // All randomness in a run comes from this one number, so two generators started from the same
  // seed give the same draws in the same order. A draw added, dropped or moved anywhere in draw()
  // changes what existing seeds make.
  std::uint64_t state;
  std::uint64_t next() {
    std::uint64_t z = (state += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }
  // With n == 0 the result is 0 and the state does not advance; otherwise exactly one number is
  // consumed. The remainder lies in 0..n-1.
  std::size_t below(std::size_t n) { return n == 0 ? 0 : static_cast<std::size_t>(next() % n); }
  // below(100) gives 0..99, so chance(25) holds for the 25 values 0..24, chance(0) for none and
  // chance(100) for all of them.
  bool chance(unsigned percent) { return below(100) < percent; }
  template <typename T>
  const T& pick(const std::vector<T>& v) {
    // The vector must not be empty: below(0) is 0, and v[0] would then be read past the end. The
    // result is a reference into v, so a pick from a temporary has to be copied within the same
    // expression, as the callers do.
    return v[below(v.size())];
  }
};

// Derives one number from two by a single generator step. The second argument keeps uses of the
// same seed apart: mix(s, 2) chooses the structure and mix(s, 1) the input, so the two choices do
// not simply follow each other.
std::uint64_t mix(std::uint64_t a, std::uint64_t b) {
  rng r{a * 0x100000001B3ull ^ b};
  return r.next();
}

// The digits argument is a minimum, padded with zeros, and longer values are not cut: hex(5, 2) is
// "0x05" and hex(0x1234, 2) is "0x1234". The buffer has room for the prefix, the 16 digits of a
// 64-bit value and the NUL.
std::string hex(std::uint64_t v, int digits) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "0x%0*llx", digits, static_cast<unsigned long long>(v));
  return buf;
}

// How a field's boundary values are found.
enum class kind {
  // Gets just the edges and small steps that candidates() gives every field, plus the field's own
  // extra values.
  plain,
  file_offset,  // an offset into the file
  rva,          // an address in the image
  file_size,    // a byte count from `base`, a file offset
  rva_size,     // a byte count from `base`, an address
  count,        // a small count
  flags,        // bits, flipped one at a time
};

// One little-endian number in the input that draw() may overwrite. The parser fills these by
// position in braces, so the order of the members matters. The name goes into the mutant's name
// and the class into the manifest.
struct field {
  std::string name;  // e.g. "sect2.SizeOfRawData"
  std::string cls;   // e.g. "sect.SizeOfRawData"
  // Counted from the start of the file, not from the structure that holds the field.
  std::size_t off;
  int width;  // 1, 2, 4 or 8 bytes
  kind k = kind::plain;
  // Where the counted bytes begin, for file_size and rva_size. candidates() subtracts it from the
  // end of the file or section to get the size that just reaches that end.
  std::uint64_t base = 0;
  // These may be wider than the field or have wrapped below zero, since candidates() masks each
  // value to the field's width.
  std::vector<std::uint64_t> extra = {};  // values that matter for this field alone
  // Half of the field mutations choose among the hot fields alone, when the group has some.
  bool hot = false;                       // on the way to what the report shows
};

// A stretch of the file as an absolute offset and a length. add_region() clips it to the file and
// drops it when nothing is left, so len is at least 1 and the whole stretch exists; draw() relies
// on both when it computes len - 1 or picks a byte inside.
struct region {
  std::string name;
  std::string cls;
  std::size_t off;
  std::size_t len;
};

// The four numbers that place a section in the file and in memory, copied from its header so that
// addresses can be translated and boundary values computed without reading the header again.
struct section_header {
  std::uint32_t virtual_size, virtual_address, size_of_raw_data, pointer_to_raw_data;
};

// What one input holds, by group: the fields that may be set and the regions
// in which bytes may be flipped or the file cut.
struct layout {
  // Ordered maps, and vectors in parse order, keep the numbering of fields and regions stable. A
  // seed picks by index, so a change in the parser's order changes which field an old seed hits.
  std::map<std::string, std::vector<field>> fields;
  std::map<std::string, std::vector<region>> regions;
  std::vector<section_header> sections;
  std::uint32_t size_of_headers = 0;
  std::uint32_t size_of_image = 0;
  // The names of the groups that hold at least one field or region, sorted and without duplicates.
  // DER nodes are kept outside the layout, so "der" is not among them and has_group() looks for it
  // separately.
  std::vector<std::string> groups() const {
    std::set<std::string> g;
    for (const auto& [name, f] : fields)
      if (!f.empty()) g.insert(name);
    for (const auto& [name, r] : regions)
      if (!r.empty()) g.insert(name);
    return {g.begin(), g.end()};
  }
};

// Keeps letters and digits, at most limit of them, so that a key read from the input can be part
// of a file name: "VS_VERSION_INFO" becomes "VSVERSIONINFO". A key with nothing to keep becomes
// "x".
std::string sanitized(const std::string& text, std::size_t limit) {
  std::string out;
  for (char c : text)
    if (std::isalnum(static_cast<unsigned char>(c)) && out.size() < limit) out += c;
  return out.empty() ? "x" : out;
}

// Walks an intact PE image from the DOS header down and records each field and region it reaches.
// Every step checks that its structure lies in the file and returns if it doesn't, leaving what
// was recorded before in place, so a damaged or non-PE input still yields a partial layout. The
// walk fills the header sizes and the section list first, because offset_of() needs them to find
// the resources and the CLI header. run() hands over the layout; the DER nodes stay in der_nodes
// for the caller to take afterwards.
class parser {
 public:
  // The parser keeps a reference to the bytes, not a copy, so they must outlive it and stay put
  // until the walk is over.
  explicit parser(const bytes& file) : file_(file), r_(file.data(), file.size()) {}

  layout run() {
    // The whole walk starts here: dos() calls nt(), which calls the rest. The result is then moved
    // out, so run() is meant to be called once per parser.
    dos();
    return std::move(out_);
  }

 private:
  void add(const std::string& group, field f) { out_.fields[group].push_back(std::move(f)); }
  void add_region(const std::string& group, const std::string& name, std::size_t off,
                  std::size_t len, const std::string& cls = "") {
    // Clipping example: in a file of 100 bytes, a region at 90 with length 40 keeps 10 bytes, and
    // one at 100 is dropped. The subtraction cannot wrap because off is known to be below the file
    // size.
    if (off >= file_.size() || len == 0) return;
    len = std::min(len, file_.size() - off);
    out_.regions[group].push_back({name, cls.empty() ? group : cls, off, len});
  }
  // A read the reader refuses gives 0, which most of the walk treats like an absent structure.
  // Where that difference matters, the code asks fits() first.
  std::uint32_t u32(std::size_t off) const { return r_.u32_at(off).value_or(0); }
  std::uint16_t u16(std::size_t off) const { return r_.u16_at(off).value_or(0); }

  // An address of the intact input as its file offset: the headers as they
  // stand, else the section whose raw data holds it.
  std::optional<std::size_t> offset_of(std::uint32_t rva, std::size_t length = 1) const {
    // Example: a section at address 0x2000 with its raw data at 0x600 puts address 0x2010 at
    // offset 0x610. Headers win over sections, and the first matching section wins over later
    // ones. The section test covers the first byte, while fits() checks the full length against
    // the file.
    std::optional<std::size_t> at;
    if (rva < out_.size_of_headers) at = rva;
    for (const section_header& s : out_.sections)
      if (!at && rva >= s.virtual_address && rva - s.virtual_address < s.size_of_raw_data)
        at = std::size_t{s.pointer_to_raw_data} + (rva - s.virtual_address);
    if (!at || !r_.fits(*at, length)) return std::nullopt;
    return at;
  }

  // IMAGE_DOS_HEADER: e_magic at 0, e_lfanew at 60.
  void dos() {
    // The fields are recorded before the magic is checked, so any input of 64 bytes or more has a
    // "dos" group to mutate, even if the walk ends right here.
    if (file_.size() < 64) return;
    add("dos", {"dos.e_magic", "dos.e_magic", 0, 2, kind::plain, 0, {0x4D5A, 0x5A4C, 0x5A4E}});
    add("dos",
        {"dos.e_lfanew", "dos.e_lfanew", 60, 4, kind::file_offset, 0, {0, 4, 60, 64, 0x40000000}});
    add_region("dos", "dos", 0, 64);
    if (u16(0) != 0x5A4D) return;
    const std::uint32_t e_lfanew = u32(60);
    // 24 bytes are the 4-byte signature and the 20-byte file header, so nt() can read both without
    // checking again.
    if (!r_.fits(e_lfanew, 24) || u32(e_lfanew) != 0x00004550) return;
    nt(e_lfanew);
  }

  // IMAGE_FILE_HEADER after "PE\0\0", then the optional header and the
  // section table.
  void nt(std::size_t at) {
    const std::size_t fh = at + 4;
    const std::uint16_t sections = u16(fh + 2);
    const std::uint16_t opt_size = u16(fh + 16);
    add("file", {"file.Machine",
                 "file.Machine",
                 fh,
                 2,
                 kind::plain,
                 0,
                 {0x14C, 0x8664, 0x200, 0x1C4, 0xAA64, 0x14D, 0x0EBC}});
    add("file", {"file.NumberOfSections",
                 "file.NumberOfSections",
                 fh + 2,
                 2,
                 kind::count,
                 0,
                 {95, 96, 97, 0x100, 0x7FFF}});
    // The section table begins where the optional header ends, so this size moves the table. 40 is
    // one section header: adding it makes the second header look like the first. 8 is one data
    // directory. A difference that falls below zero wraps and is masked to two bytes later.
    add("file", {"file.SizeOfOptionalHeader",
                 "file.SizeOfOptionalHeader",
                 fh + 16,
                 2,
                 kind::plain,
                 0,
                 {2, 0x18, 0x5C, 0x60, 0x70, 0x78, 0x80, 0xD8, 0xE0, 0xF0, 0x100, opt_size + 40u,
                  opt_size - 40u, opt_size + 8u, opt_size - 8u, opt_size - 16u}});
    add("file", {"file.Characteristics", "file.Characteristics", fh + 18, 2, kind::flags});
    add_region("file", "file", at, 24);

    const std::size_t opt = at + 24;
    // Without a complete optional header there are no directories to follow and no known section
    // table, so the input keeps its "dos" and "file" groups alone.
    if (opt_size < 2 || !r_.fits(opt, opt_size)) return;
    const std::uint16_t magic = u16(opt);
    if (magic != 0x10B && magic != 0x20B) return;
    const bool plus = magic == 0x20B;
    // The 64-bit format has wider fields before the directory count, which moves it from offset 92
    // to 108. The directories follow right after the count in both formats.
    const std::size_t count_at = plus ? 108 : 92;
    if (opt_size < count_at + 4) return;
    // Both sizes sit at the same offsets in the two formats. They must be stored before any call
    // of offset_of(), which takes addresses below size_of_headers as file offsets.
    out_.size_of_image = u32(opt + 56);
    out_.size_of_headers = u32(opt + 60);
    const std::uint32_t dirs = u32(opt + count_at);
    add("opt", {"opt.Magic",
                "opt.Magic",
                opt,
                2,
                kind::plain,
                0,
                {0x10B, 0x20B, 0x107, 0x10A, 0x10C, 0x20A, 0x20C, 0x0B01}});
    // The computed values are the end of the optional header, the end of the section table and one
    // byte short of it. With opt at 0x98, an optional header of 0xE0 bytes and 3 sections, the
    // table ends at 0x178 + 120 = 0x1F0.
    add("opt", {"opt.SizeOfHeaders",
                "opt.SizeOfHeaders",
                opt + 60,
                4,
                kind::file_offset,
                0,
                {0x200, 0x400, 0x1000, opt + opt_size, opt + opt_size + 40ull * sections,
                 opt + opt_size + 40ull * sections - 1, 64}});
    add("opt", {"opt.NumberOfRvaAndSizes",
                "opt.NumberOfRvaAndSizes",
                opt + count_at,
                4,
                kind::count,
                0,
                {2, 3, 4, 5, 14, 15, 16, 17, 0x20, 0x7FFFFFFF, 0x80000000}});
    add("opt", {"opt.SizeOfImage", "opt.SizeOfImage", opt + 56, 4, kind::rva});
    add("opt", {"opt.SectionAlignment",
                "opt.SectionAlignment",
                opt + 32,
                4,
                kind::plain,
                0,
                {0x200, 0x1000, 0x10000, 3}});
    add("opt", {"opt.FileAlignment",
                "opt.FileAlignment",
                opt + 36,
                4,
                kind::plain,
                0,
                {0x200, 0x1000, 0x10000, 3}});
    add_region("opt", "opt", opt, count_at + 4);

    const std::size_t table = opt + opt_size;
    // Stops at the first header that does not fit, so the list can be shorter than
    // NumberOfSections says. The later steps go by the list's length.
    for (std::size_t i = 0; i < sections && r_.fits(table + 40 * i, 40); ++i) {
      const std::size_t h = table + 40 * i;
      out_.sections.push_back({u32(h + 8), u32(h + 12), u32(h + 16), u32(h + 20)});
    }
    // Directories 2, 4 and 14, when the header has room for them; one in use
    // is also a field of the structure it leads to.
    std::uint32_t resources = 0, certificates = 0, certificates_size = 0, cli = 0;
    for (std::size_t index : {2, 4, 14}) {
      const std::size_t d = opt + count_at + 4 + 8 * index;
      // An entry counts only if it lies inside the optional header and below the declared count.
      // In the 32-bit format with 0xE0 bytes, directory 14 starts at 92 + 4 + 112 = 208 and ends
      // at 216, which is within 224.
      if (d + 8 > opt + opt_size || index >= dirs) continue;
      const std::string name = "dir" + std::to_string(index);
      const std::uint32_t where = u32(d), size = u32(d + 4);
      std::vector<field> pair;
      // Directory 4 holds a file offset where the other two hold an address in the image, so its
      // values are built from file positions and its target needs no translation.
      if (index == 4) {
        pair = {{name + ".Offset", "dir4.Offset", d, 4, kind::file_offset},
                {name + ".Size",
                 "dir4.Size",
                 d + 4,
                 4,
                 kind::file_size,
                 where,
                 {0x7FFFFFF0, 8, 7, 0, size + 1ull, size + 8ull, size - 1ull}}};
        certificates = where, certificates_size = size;
      } else {
        pair = {{name + ".RVA", name + ".RVA", d, 4, kind::rva, 0, {0x40, 0x80, 0x100}},
                {name + ".Size", name + ".Size", d + 4, 4, kind::rva_size, where, {72, 71}}};
        (index == 2 ? resources : cli) = where;
      }
      // A directory in use is recorded twice, under "dirs" and under the structure it leads to. A
      // seed that draws "res", for example, can then break the way to the resources as well as the
      // resources themselves.
      for (field& f : pair) {
        f.hot = where != 0;
        add("dirs", f);
        if (where != 0) add(index == 2 ? "res" : index == 4 ? "cert" : "cli", f);
      }
      add_region("dirs", name, d, 8);
    }
    // The sections are described after the directories because a section is hot only when it holds
    // the target of directory 2 or 14. A target of 0 means the directory is unused and is skipped
    // in the test.
    section_table(table, sections, {resources, cli});
    if (resources) resource_tree(resources);
    if (certificates) certificate_table(certificates, certificates_size);
    if (cli) cli_header(cli);
  }

  // IMAGE_SECTION_HEADER, 40 bytes: Name[8], VirtualSize, VirtualAddress,
  // SizeOfRawData, PointerToRawData, PointerToRelocations,
  // PointerToLinenumbers, NumberOfRelocations, NumberOfLinenumbers,
  // Characteristics.
  void section_table(std::size_t table, std::size_t count, std::vector<std::uint32_t> hot_rvas) {
    // Goes through the headers that were read, in table order, so index i here matches the header
    // at table + 40 * i.
    for (std::size_t i = 0; i < out_.sections.size(); ++i) {
      const section_header& s = out_.sections[i];
      const std::size_t h = table + 40 * i;
      bool hot = false;
      for (std::uint32_t rva : hot_rvas)
        hot |= rva && rva >= s.virtual_address && rva - s.virtual_address < s.size_of_raw_data;
      const std::string n = "sect" + std::to_string(i) + ".";
      // The next header's address, or 0 for the last section. For a section at 0x2000 followed by
      // one at 0x3000 the difference is 0x1000, the size at which the two just touch, and one more
      // makes them overlap. For the last one the difference wraps and is masked to the field's
      // width.
      const std::uint64_t next_va =
          i + 1 < out_.sections.size() ? out_.sections[i + 1].virtual_address : 0;
      // The place and size of a section that holds a directory decide what
      // the readers find.
      auto f = [&](const char* name, std::size_t off, int width, kind k, std::uint64_t base = 0,
                   std::vector<std::uint64_t> extra = {}) {
        // Offsets 8 to 23 are the four fields that place the section, so those alone can be hot.
        // Its name, relocation fields and flags cannot.
        add("sect", {n + name, std::string("sect.") + name, h + off, width, k, base,
                     std::move(extra), hot && off >= 8 && off < 24});
      };
      f("Name", 0, 8, kind::plain, 0, {0x637273722E, 0x747865742E, 0});
      f("VirtualSize", 8, 4, kind::rva_size, s.virtual_address,
        {s.size_of_raw_data, s.size_of_raw_data - 1ull, s.size_of_raw_data + 1ull,
         next_va - s.virtual_address, next_va - s.virtual_address + 1});
      f("VirtualAddress", 12, 4, kind::rva, 0, {next_va, out_.size_of_headers});
      f("SizeOfRawData", 16, 4, kind::file_size, s.pointer_to_raw_data,
        {s.virtual_size, s.virtual_size - 1ull, s.virtual_size + 1ull, next_va - s.virtual_address,
         next_va - s.virtual_address + 1});
      f("PointerToRawData", 20, 4, kind::file_offset);
      f("PointerToRelocations", 24, 4, kind::file_offset);
      f("PointerToLinenumbers", 28, 4, kind::file_offset);
      f("NumberOfRelocations", 32, 2, kind::count);
      f("NumberOfLinenumbers", 34, 2, kind::count);
      f("Characteristics", 36, 4, kind::flags);
      add_region("sect", "sect" + std::to_string(i), h, 40, "sect.header");
      // Raw data becomes a region just for the sections that hold a directory's target, so flips
      // and cuts are not spent on the contents of the others.
      if (hot)
        add_region("sect", "sect" + std::to_string(i) + "data", s.pointer_to_raw_data,
                   s.size_of_raw_data, "sect.data");
    }
    (void)count;
  }

  // IMAGE_RESOURCE_DIRECTORY (16 bytes: Characteristics, TimeDateStamp,
  // MajorVersion, MinorVersion, NumberOfNamedEntries at 12,
  // NumberOfIdEntries at 14) and its 8-byte entries (Name or ID,
  // OffsetToData, the high bit for a subdirectory), offsets from the start of
  // the resource section, down the path type RT_VERSION, name, language to
  // the IMAGE_RESOURCE_DATA_ENTRY (OffsetToData an RVA, Size, CodePage,
  // Reserved).
  void resource_tree(std::uint32_t base) {
    // Offset of the current directory from the resource base, 0 for the root. Each level replaces
    // it with the offset found in the chosen entry.
    std::uint32_t at = 0;
    const char* levels[] = {"type", "name", "lang"};
    for (int level = 0; level < 3; ++level) {
      const auto dir = offset_of(base + at, 16);
      if (!dir) return;
      const std::string n = std::string("res.") + levels[level];
      const std::uint16_t named = u16(*dir + 12), ids = u16(*dir + 14);
      // Widened before adding, since two 16-bit counts can sum to more than 65535.
      const std::uint32_t count = std::uint32_t{named} + ids;
      add("res", {n + ".Characteristics", "res.Characteristics", *dir, 4, kind::plain});
      // The extras move entries between the two counts: one takes the other's value, one takes the
      // sum of both, which claims more entries than the table holds whenever the other count is
      // not zero.
      add("res", {n + ".NumberOfNamedEntries",
                  "res.NumberOfNamedEntries",
                  *dir + 12,
                  2,
                  kind::count,
                  0,
                  {ids, named + ids + 0ull, 0x1000, 0x1001},
                  true});
      add("res", {n + ".NumberOfIdEntries",
                  "res.NumberOfIdEntries",
                  *dir + 14,
                  2,
                  kind::count,
                  0,
                  {named, named + ids + 0ull, 0x1000, 0x1001},
                  true});
      // At most 64 entries are covered, here and in the loop below, which bounds the region to 16
      // + 8 * 64 = 528 bytes even if the counts are huge.
      add_region("res", n, *dir, 16 + 8 * std::min<std::uint32_t>(count, 64), "res.directory");
      // The entry on the path: RT_VERSION among the types, else the first.
      std::optional<std::size_t> chosen;
      for (std::uint32_t i = 0; i < count && i < 64; ++i) {
        const std::size_t e = *dir + 16 + 8 * i;
        if (!r_.fits(e, 8)) break;
        const std::uint32_t id = u32(e);
        // At the type level each entry with ID 16 is taken and a later one replaces an earlier
        // one; at the name and language levels the first entry is kept.
        const bool on_path = level == 0 ? id == 16 : !chosen;
        if (on_path) chosen = e;
        // Example: with the types 3, 5, 14, 16, 24, 25, entries 0, 2, 3 and 4 are recorded. Entry
        // 0 is kept for its place, 2 and 4 as neighbours of 16, and entries 1 and 5 are skipped.
        if (level == 0 && !on_path && i > 0 && u32(e - 8) != 16 &&
            (i + 1 >= count || u32(e + 8) != 16))
          continue;  // of the types, only RT_VERSION's neighbours
        const std::string en = n + ".e" + std::to_string(i);
        add("res", {en + ".Name",
                    "res.entry.Name",
                    e,
                    4,
                    kind::plain,
                    0,
                    {1, 2, 16, 0x409, 0x407, 0x80000000 | id, 0xFFFF},
                    on_path});
        const std::uint32_t to = u32(e + 4);
        // Toggling the high bit turns a subdirectory into a data entry or the reverse. Steps of 8
        // and 16 shift the target by one entry or one directory header, so what is read there is
        // real but misaligned data.
        add("res", {en + ".OffsetToData",
                    "res.entry.OffsetToData",
                    e + 4,
                    4,
                    kind::plain,
                    0,
                    {to ^ 0x80000000, 0x80000000, to + 8ull, to - 8ull, to + 16ull, to - 16ull,
                     0x7FFFFFFF, 0x80000000 | (to + 0x100000ull)},
                    on_path});
      }
      if (!chosen) return;
      const std::uint32_t to = u32(*chosen + 4);
      // Type and name entries must lead to another directory. The language entry leads to the data
      // entry instead, so its high bit is not tested, just removed below.
      if (level < 2 && !(to & 0x80000000)) return;
      at = to & 0x7FFFFFFF;
    }
    const auto entry = offset_of(base + at, 16);
    if (!entry) return;
    // This is an address in the image, unlike the offsets in the tree, which count from the
    // resource base. It goes to offset_of() as it stands, without adding base.
    const std::uint32_t data = u32(*entry), size = u32(*entry + 4);
    add("res", {"res.data.OffsetToData",
                "res.data.OffsetToData",
                *entry,
                4,
                kind::rva,
                0,
                {data + 1ull, data + 2ull, data - 2ull},
                true});
    add("res", {"res.data.Size",
                "res.data.Size",
                *entry + 4,
                4,
                kind::rva_size,
                data,
                {size + 1ull, size + 2ull, size - 2ull, 6, 5, 0x7FFFFFFF},
                true});
    add("res", {"res.data.CodePage", "res.data.CodePage", *entry + 8, 4, kind::plain});
    add("res", {"res.data.Reserved", "res.data.Reserved", *entry + 12, 4, kind::plain});
    add_region("res", "res.data", *entry, 16, "res.data");
    const auto block = offset_of(data, 6);
    // The declared size is clipped to the rest of the file, so the end handed to version_block()
    // lies within the input. The 6 bytes asked for above are the three 16-bit numbers that open a
    // node.
    if (block) version_block(*block, std::min<std::size_t>(size, file_.size() - *block));
  }

  // A version block node: wLength, wValueLength, wType (1 for text, whose
  // wValueLength counts UTF-16 units), szKey (UTF-16, NUL-terminated), padding
  // to 32 bits, the value, padding, the children, each 32-bit aligned.
  void version_block(std::size_t start, std::size_t size) {
    add_region("ver", "ver.block", start, size, "ver.block");
    // Shared by all levels of the recursion. It numbers the nodes in the order they are met,
    // parents before children, and stops the walk at 400.
    int nodes = 0;
    // A std::function because the lambda calls itself. Here end is the limit set by the parent,
    // and start, captured from outside, is the origin for all alignment, so padding is counted
    // from the block and not from the file.
    std::function<void(std::size_t, std::size_t, int)> node = [&](std::size_t at, std::size_t end,
                                                                  int depth) {
      if (nodes >= 400 || depth > 6 || at + 6 > end) return;
      const std::uint16_t w_length = u16(at), w_value_length = u16(at + 2), w_type = u16(at + 4);
      std::size_t key_end = at + 6;
      std::string key;
      while (key_end + 2 <= end && u16(key_end) != 0)
        key += static_cast<char>(u16(key_end)), key_end += 2;
      if (key_end + 2 > end) return;
      // Rounds up to a multiple of 4 from the block's start. A root node with the 15-character key
      // "VS_VERSION_INFO" has 6 + 30 + 2 = 38 bytes before the padding, so its value begins at 40.
      const std::size_t value_at = (key_end + 2 - start + 3) / 4 * 4 + start;
      // A node cannot reach beyond its parent, and a length below 6 counts as 6, the size of the
      // three leading numbers.
      const std::size_t own_end = std::min(end, at + std::max<std::size_t>(w_length, 6));
      const std::string n = "ver.n" + std::to_string(nodes++) + "-" + sanitized(key, 20);
      const std::uint64_t header = key_end + 2 - at, to_value = value_at - at;
      // The lengths tried end the node at telling places: inside or just after its three numbers,
      // before or after the key's NUL, at the value, at the parent's end and a few bytes past it,
      // and at the end of the whole block.
      add("ver",
          {n + ".wLength",
           "ver.wLength",
           at,
           2,
           kind::plain,
           0,
           {5, 6, 7, header, header - 2, to_value, end - at, end - at + 2ull, end - at + 4ull,
            end - at - 2ull, size - (at - start), size - (at - start) + 4, 0x8000},
           true});
      // Bytes between the value's start and the node's end, or 0 if the node ends sooner. The
      // halves below are the same limit in UTF-16 units, for nodes whose value is text.
      const std::uint64_t room = own_end > value_at ? own_end - value_at : 0;
      add("ver", {n + ".wValueLength",
                  "ver.wValueLength",
                  at + 2,
                  2,
                  kind::plain,
                  0,
                  {room, room + 1, room + 2, room / 2, room / 2 + 1, 0x7FFF},
                  true});
      add("ver", {n + ".wType", "ver.wType", at + 4, 2, kind::plain, 0, {0, 1, 2}, true});
      add_region("ver", n + ".key", at + 6, key_end + 2 - (at + 6), "ver.key");
      add_region("ver", n, at, std::min(own_end, end) - at, "ver.node");
      const std::size_t value_bytes = w_type == 1 ? 2ull * w_value_length : w_value_length;
      // Example: a value at 40 with 52 bytes ends at 92, which is already aligned, so the first
      // child is sought there. With 51 bytes it would be 91, rounded up to 92 as well.
      std::size_t child = (value_at + value_bytes - start + 3) / 4 * 4 + start;
      while (child + 6 <= own_end && nodes < 400) {
        const std::uint16_t len = u16(child);
        // A node shorter than its own three numbers ends the list. Without this a zero length
        // would leave child where it is, and the same node would be visited again until the node
        // limit is reached.
        if (len < 6) break;
        node(child, own_end, depth + 1);
        child = (child + len - start + 3) / 4 * 4 + start;
      }
    };
    node(start, start + size, 0);
  }

  // WIN_CERTIFICATE at the table's file offset: dwLength, wRevision,
  // wCertificateType, then the PKCS #7 SignedData in DER.
  void certificate_table(std::uint32_t at, std::uint32_t size) {
    // The directory gave a file offset, so the header is checked and read directly. If its 8 bytes
    // do not fit, the input gets no certificate fields beyond the two of the directory.
    if (!r_.fits(at, 8)) return;
    const std::uint32_t length = u32(at);
    add("cert",
        {"cert.dwLength",
         "cert.dwLength",
         at,
         4,
         kind::file_size,
         at,
         {size, size + 1ull, size - 1ull, size + 8ull, 8, 9, length - 8ull, length + 8ull}});
    add("cert", {"cert.wRevision",
                 "cert.wRevision",
                 at + 4,
                 2,
                 kind::plain,
                 0,
                 {0x0100, 0x0200, 0x0201, 0x0002}});
    add("cert", {"cert.wCertificateType",
                 "cert.wCertificateType",
                 at + 6,
                 2,
                 kind::plain,
                 0,
                 {1, 2, 3, 4, 0xEF}});
    add_region("cert", "cert.header", at, 8, "cert.header");
    add_region("cert", "cert.table", at, size, "cert.table");
    // The nodes are bounded by dwLength less its 8-byte header and by the end of the file, not by
    // the directory's size. The subtraction needs length > 8, or it would wrap.
    if (length > 8 && r_.fits(at + 8, 2))
      der(at + 8, std::min<std::size_t>(length - 8, file_.size() - at - 8), "der", 0);
  }

 public:
  // One DER element. at is the file offset of its tag, header the bytes of tag and length
  // together, content the bytes after them, so the next sibling starts at at + header + content.
  // The path gives the position in the tree and then the type: "der.0.2-INTEGER" is the third
  // child of the first element.
  struct der_node {
    std::string path;
    std::size_t at, header, content;
    unsigned tag;
  };
  // A flat list with each parent ahead of its children, so the front is the first outermost
  // element. draw() uses that one's extent as the range for flips across the whole structure.
  std::vector<der_node> der_nodes;

 private:
  // Short type names for paths. None may contain a '-', because draw() finds the type by cutting
  // the path at its last one. Tags outside the table get a letter and number: 0xA0 is "c0", 0x86
  // is "p6" and 0x01 is "t01".
  static std::string tag_name(unsigned tag) {
    switch (tag) {
      case 0x02: return "INTEGER";
      case 0x03: return "BITSTRING";
      case 0x04: return "OCTETS";
      case 0x05: return "NULL";
      case 0x06: return "OID";
      case 0x0C: return "UTF8";
      case 0x13: return "PRINTABLE";
      case 0x16: return "IA5";
      case 0x17: return "UTCTime";
      case 0x18: return "GenTime";
      case 0x1E: return "BMP";
      case 0x30: return "SEQ";
      case 0x31: return "SET";
    }
    if ((tag & 0xE0) == 0xA0) return "c" + std::to_string(tag & 0x1F);
    if ((tag & 0xE0) == 0x80) return "p" + std::to_string(tag & 0x1F);
    return "t" + hex(tag, 2).substr(2);
  }

  // DER: a one-byte tag, a length (short form, or 0x8n and n bytes), the
  // content; constructed tags (bit 0x20) hold more of the same.
  void der(std::size_t at, std::size_t size, const std::string& path, int depth) {
    // Position among the siblings. It becomes the last number of the path, so each call counts
    // from 0.
    std::size_t index = 0;
    for (std::size_t p = at; p + 2 <= at + size && der_nodes.size() < 4000; ++index) {
      const unsigned tag = file_[p];
      std::size_t header = 2, content = file_[p + 1];
      // Long form: the bytes 82 01 0A give n = 2, a content length of 0x010A = 266 and a header of
      // 4 bytes. The indefinite form (n of 0) and lengths of more than 4 bytes end this level; the
      // nodes found so far remain.
      if (content & 0x80) {
        const std::size_t n = content & 0x7F;
        if (n == 0 || n > 4 || p + 2 + n > at + size) return;
        content = 0;
        for (std::size_t i = 0; i < n; ++i) content = content << 8 | file_[p + 2 + i];
        header += n;
      }
      // Compares with what is left instead of adding up the end, which could overflow for a large
      // length. The checks above ensure that the header itself fits, so the subtraction does not
      // wrap.
      if (content > at + size - p - header) return;
      const std::string me = path + "." + std::to_string(index);
      der_nodes.push_back({me + "-" + tag_name(tag), p, header, content, tag});
      // The child gets the path without the type name, so the names stay short however deep the
      // tree is. Beyond depth 14 a constructed element is still recorded, but not entered.
      if ((tag & 0x20) && depth < 14) der(p + header, content, me, depth + 1);
      p += header + content;
    }
  }

  // IMAGE_COR20_HEADER: cb, MajorRuntimeVersion, MinorRuntimeVersion,
  // MetaData (RVA, size), Flags; the metadata root at MetaData's address:
  // "BSJB", MajorVersion, MinorVersion, Reserved, Length, the version string.
  void cli_header(std::uint32_t rva) {
    // All 72 bytes must be present before a field is recorded, so the offsets below need no checks
    // of their own.
    const auto at = offset_of(rva, 72);
    if (!at) return;
    const std::uint32_t metadata = u32(*at + 8);
    add("cli", {"cli.cb", "cli.cb", *at, 4, kind::plain, 0, {72, 71}});
    add("cli", {"cli.MajorRuntimeVersion", "cli.MajorRuntimeVersion", *at + 4, 2, kind::plain});
    add("cli", {"cli.MinorRuntimeVersion", "cli.MinorRuntimeVersion", *at + 6, 2, kind::plain});
    // The extras place the metadata on the CLI header itself, directly behind it and 16 bytes
    // before it.
    add("cli", {"cli.MetaData.RVA",
                "cli.MetaData.RVA",
                *at + 8,
                4,
                kind::rva,
                0,
                {rva, rva + 72ull, rva - 16ull},
                true});
    add("cli", {"cli.MetaData.Size",
                "cli.MetaData.Size",
                *at + 12,
                4,
                kind::rva_size,
                metadata,
                {16, 15, 20},
                true});
    add("cli", {"cli.Flags", "cli.Flags", *at + 16, 4, kind::flags});
    add_region("cli", "cli", *at, 72, "cli");
    // 16 bytes cover the root's fixed part up to and including Length; the version string that
    // follows is checked byte by byte.
    const auto root = offset_of(metadata, 16);
    if (!root) return;
    const std::uint32_t length = u32(*root + 12);
    add("meta", {"meta.Signature",
                 "meta.Signature",
                 *root,
                 4,
                 kind::plain,
                 0,
                 {0x424A5342 ^ 0x20, 0x42534A42},
                 true});
    add("meta", {"meta.MajorVersion", "meta.MajorVersion", *root + 4, 2, kind::plain});
    add("meta", {"meta.MinorVersion", "meta.MinorVersion", *root + 6, 2, kind::plain});
    add("meta", {"meta.Reserved", "meta.Reserved", *root + 8, 4, kind::plain});
    add("meta", {"meta.Length",
                 "meta.Length",
                 *root + 12,
                 4,
                 kind::plain,
                 0,
                 {4, 8, 11, 12, 255, 256, 257, length + 4ull, length - 4ull},
                 true});
    // The version's first bytes, and those about its NUL.
    std::size_t nul = 0;
    while (nul < length && r_.fits(*root + 16 + nul, 1) && file_[*root + 16 + nul] != 0) ++nul;
    // Looks at the first 32 bytes at most and keeps the first three, those from two before the NUL
    // to one after it, and the last of the declared length. For "v4.0.30319" in 12 bytes the NUL
    // is at 10, so 0, 1, 2, 8, 9, 10 and 11 are kept, and 9, 10 and 11 are hot.
    for (std::size_t i = 0; i < length && i < 32 && r_.fits(*root + 16 + i, 1); ++i)
      if (i < 3 || (i + 2 >= nul && i <= nul + 1) || i + 1 == length)
        add("meta", {"meta.Version" + std::to_string(i),
                     "meta.Version",
                     *root + 16 + i,
                     1,
                     kind::plain,
                     0,
                     {0, 'v', '4', '.', 'x', 0x80},
                     i + 1 >= nul});
    add_region("meta", "meta", *root, 16 + std::min<std::size_t>(length, 256), "meta");
  }

  const bytes& file_;
  // A bounds-checking view of file_, used for the reads that may run off the end.
  byte_reader r_;
  layout out_;
};

// One input, parsed once.
struct input {
  // The tag identifies the input in mutant names, and --regen looks it up there, so it must be
  // unique in the list and must not contain "__".
  std::string tag, path;
  bytes data;
  // The offsets in here and in der refer to data as it was read. Mutations are made on a copy, so
  // they stay valid for the whole run.
  layout parts;
  std::vector<parser::der_node> der;
};

// A width of 8 is handled apart because shifting a 64-bit value by 64 bits is undefined. Example:
// width 2 gives 0xFFFF.
std::uint64_t width_mask(int width) { return width >= 8 ? ~0ull : (1ull << (8 * width)) - 1; }

// Reads little-endian from the highest byte down: 34 12 gives 0x1234. There is no bounds check, so
// the caller must know that off + width lies within b.
std::uint64_t get(const bytes& b, std::size_t off, int width) {
  std::uint64_t v = 0;
  for (int i = width - 1; i >= 0; --i) v = v << 8 | b[off + i];
  return v;
}

// The inverse of get(), with the same precondition. Bits of v above the width are dropped.
void put(bytes& b, std::size_t off, int width, std::uint64_t v) {
  for (int i = 0; i < width; ++i) b[off + i] = static_cast<unsigned char>(v >> (8 * i));
}

// Boundary values for `f`: the type's edges, small steps from the value,
// and the places just past the file, the section or a 32-bit wrap.
std::vector<std::uint64_t> candidates(const field& f, const input& in, std::uint64_t v) {
  // Values are computed in 64 bits and may wrap; the mask at the end brings them into range, so v
  // - 1 for a zero in a 2-byte field becomes 0xFFFF. Duplicates and v itself may appear: a
  // duplicate is just drawn more often, and v changes nothing, so draw() rejects it.
  const std::uint64_t max = width_mask(f.width);
  std::vector<std::uint64_t> c = {0,     1,     max,   max >> 1, (max >> 1) + 1, v + 1, v - 1,
                                  v + 2, v - 2, v + 4, v - 4,    v * 2,          v / 2};
  if (f.width >= 4) c.insert(c.end(), {v + 0x10, v - 0x10, v + 0x100, v - 0x100});
  const std::uint64_t size = in.data.size();
  const std::uint64_t wrap = 1ull << 32;
  switch (f.k) {
    case kind::plain: break;
    case kind::flags:
      for (int bit = 0; bit < 8 * f.width; ++bit) c.push_back(v ^ (1ull << bit));
      break;
    case kind::count: c.insert(c.end(), {v + 8, v + 16, 2, 3}); break;
    case kind::file_offset:
      // Offsets at and around the end of the file, where a structure of 1, 2, 4 or 8 bytes just
      // fits or just does not.
      c.insert(c.end(), {size, size - 1, size + 1, size - 2, size - 4, size - 8, size + 0x1000});
      for (const section_header& s : in.parts.sections)
        c.insert(c.end(),
                 {s.pointer_to_raw_data, std::uint64_t{s.pointer_to_raw_data} + s.size_of_raw_data,
                  std::uint64_t{s.pointer_to_raw_data} + s.size_of_raw_data - 1});
      break;
    case kind::rva:
      c.insert(c.end(),
               {in.parts.size_of_image, in.parts.size_of_image - 1ull, in.parts.size_of_headers,
                in.parts.size_of_headers - 1ull, size, v + 0x1000, v - 0x1000});
      for (const section_header& s : in.parts.sections)
        c.insert(c.end(), {s.virtual_address, std::uint64_t{s.virtual_address} + s.size_of_raw_data,
                           std::uint64_t{s.virtual_address} + s.size_of_raw_data - 1,
                           std::uint64_t{s.virtual_address} + s.virtual_size,
                           std::uint64_t{s.virtual_address} + s.virtual_size - 1});
      break;
    case kind::file_size:
      // Example: for a file of 0x1000 bytes and a base of 0x400, 0xC00 ends exactly at the end of
      // the file and 0xC01 one byte past it. 0xFFFFFC00 makes base plus size exactly 2^32, which
      // is 0 in 32-bit arithmetic, and 8 more makes it 8.
      c.insert(c.end(), {size - f.base, size - f.base + 1, size - f.base - 1, wrap - f.base,
                         wrap - f.base + 8, 0x7FFFFFF0});
      break;
    case kind::rva_size:
      c.insert(c.end(), {wrap - f.base, wrap - f.base + 16, size - f.base});
      for (const section_header& s : in.parts.sections)
        if (f.base >= s.virtual_address && f.base - s.virtual_address < s.size_of_raw_data) {
          // A section's raw and virtual sizes can differ, so its data ends at two places. For a
          // base of 0x2100 in a section at 0x2000 with 0x400 raw bytes, the size that just reaches
          // the raw end is 0x300.
          const std::uint64_t raw_end = std::uint64_t{s.virtual_address} + s.size_of_raw_data;
          const std::uint64_t virtual_end = std::uint64_t{s.virtual_address} + s.virtual_size;
          c.insert(c.end(), {raw_end - f.base, raw_end - f.base + 1, raw_end - f.base - 1,
                             virtual_end - f.base, virtual_end - f.base + 1});
        }
      break;
  }
  c.insert(c.end(), f.extra.begin(), f.extra.end());
  for (std::uint64_t& x : c) x &= max;
  return c;
}

// A changed copy of an input and its description. what is the mutation part of the file name;
// draw() leaves it empty when nothing was done and uses that as the sign to give up.
struct mutant {
  std::string group, cls, what;
  bytes data;
};

// The structures a mutant may change, as often as each is drawn: those on
// the way to the report's later sections more often than the headers.
const std::vector<std::string> group_draws = {"dos", "file", "opt", "dirs", "sect", "sect",
                                              "res", "res",  "ver", "ver",  "ver",  "cert",
                                              "der", "der",  "cli", "meta"};

bool has_group(const input& in, const std::string& group) {
  // These nodes are in their own list, not in the layout, so groups() would miss them.
  if (group == "der") return !in.der.empty();
  const std::vector<std::string> g = in.parts.groups();
  return std::find(g.begin(), g.end(), group) != g.end();
}

// One mutation of `group` in `in`, drawn from `r`; nothing when the draw
// changed no byte.
std::optional<mutant> draw(const input& in, const std::string& group, rng& r) {
  // Starts from a full copy of the input, which flip, cut and the branches below edit in place.
  mutant m{group, "", "", in.data};
  const auto fields_it = in.parts.fields.find(m.group);
  const auto regions_it = in.parts.regions.find(m.group);
  const std::vector<field> no_fields;
  const std::vector<region> no_regions;
  const auto& fields = fields_it == in.parts.fields.end() ? no_fields : fields_it->second;
  const auto& regions = regions_it == in.parts.regions.end() ? no_regions : regions_it->second;

  // Returns the first field that covers the offset, or null. The "der" group has no fields, so its
  // flips are named by their place in the region.
  const auto field_at = [&](std::size_t off) -> const field* {
    for (const field& f : fields)
      if (off >= f.off && off < f.off + f.width) return &f;
    return nullptr;
  };
  // A flip is named by the field it lands in, else by its place in the
  // region.
  const auto flip = [&](std::size_t off, const std::string& where, std::size_t start,
                        const std::string& cls) {
    // Six in ten flips change a single bit, the rest any pattern from 1 to 255. The mask is not 0
    // in either case, so the byte really changes.
    const unsigned mask = r.chance(60) ? 1u << r.below(8) : 1 + r.below(255);
    m.data[off] ^= static_cast<unsigned char>(mask);
    const field* f = field_at(off);
    if (f) {
      // A flip of bit 2 in the second byte of the optional header's magic is named
      // "opt.Magic^0x04@1".
      m.what = f->name + "^" + hex(mask, 2) + "@" + std::to_string(off - f->off);
      m.cls = "flip." + f->cls;
    } else {
      m.what = where + "+" + hex(off - start, 1) + "^" + hex(mask, 2);
      m.cls = "flip." + cls;
    }
  };
  const auto cut = [&](std::size_t start, std::size_t len, const std::string& where,
                       const std::string& cls) {
    // Cuts at the start, after one byte, in the middle, one or four bytes before the end, or
    // anywhere. The length must be at least 1, or len - 1 would wrap. The random place is drawn
    // even when another is picked, which keeps the number of draws the same.
    const std::size_t at = r.pick(
        std::vector<std::size_t>{0, 1, len / 2, len - 1, len > 4 ? len - 4 : 0, r.below(len + 1)});
    // A place at or past the end of the file would cut nothing. Returning with what still empty
    // makes draw() report no mutation.
    if (start + at >= m.data.size()) return;
    m.data.resize(start + at);
    m.what = where + ".cut+" + hex(at, 1);
    m.cls = "cut." + cls;
  };

  if (m.group == "der") {
    // A quarter of them in the certificates' validity times.
    std::vector<parser::der_node> times;
    for (const parser::der_node& n : in.der)
      if (n.tag == 0x17 || n.tag == 0x18) times.push_back(n);
    // Without time nodes the chance is not drawn at all, since && stops early. The list is not
    // empty, because make() asks has_group() first.
    const parser::der_node& n = !times.empty() && r.chance(25) ? r.pick(times) : r.pick(in.der);
    const std::string cls = "der." + n.path.substr(n.path.rfind('-') + 1);
    // Shares for an element with content: 15% tag, 20% length, 45% content, 10% cut, 10% a flip
    // anywhere in the first outermost element. An element without content gives its 45% to the
    // cut.
    const std::size_t choice = r.below(100);
    if (choice < 15) {
      const unsigned tag = static_cast<unsigned>(
          r.pick(std::vector<unsigned>{0x00, 0x30, 0x31, n.tag ^ 0x20u, 0x04, 0x17, 0x18, 0x05,
                                       0xFF, n.tag ^ 1u, static_cast<unsigned>(r.below(256))}));
      m.data[n.at] = static_cast<unsigned char>(tag);
      m.what = n.path + ".tag=" + hex(tag, 2);
      m.cls = cls + ".tag";
    } else if (choice < 35) {
      // The length in place: its last byte moved, or its form changed.
      const std::size_t last = n.at + n.header - 1;
      const unsigned b = m.data[last];
      const bool long_form = n.header > 2;
      // In the short form the last length byte is also the first, so both choices name the same
      // byte and the first list below applies. There 0x80 and 0x81 turn the short form into a long
      // one.
      const std::size_t i = r.chance(70) ? last : n.at + 1;
      const unsigned v = static_cast<unsigned>(
          i == last ? r.pick(std::vector<unsigned>{b + 1, b - 1, b + 2, b - 2, 0, 0x7F, 0xFF,
                                                   long_form ? b : 0x80u, long_form ? b : 0x81u})
                    : r.pick(std::vector<unsigned>{0x80, 0x81, 0x84, 0x85, 0xFF, m.data[i] + 1u,
                                                   m.data[i] - 1u}));
      m.data[i] = static_cast<unsigned char>(v);
      // Counts from the first length byte: in 30 82 01 0A, raising the last byte is named
      // len[2]=0x0b. The value is masked here because b - 1 for a zero byte wraps to a large
      // number, of which the file gets the low 8 bits.
      m.what = n.path + ".len[" + std::to_string(i - n.at - 1) + "]=" + hex(v & 0xFF, 2);
      m.cls = cls + ".len";
    } else if (choice < 80 && n.content > 0) {
      const std::size_t off = n.at + n.header + r.below(n.content);
      if ((n.tag == 0x17 || n.tag == 0x18) && r.chance(70)) {
        // Seven in ten content changes in a time write one of these 16 characters, so the text
        // mostly keeps its form but may have a wrong digit, zone or sign.
        const char c = "0123456789Z+-a :"[r.below(16)];
        m.data[off] = static_cast<unsigned char>(c);
        m.what = n.path + "@" + std::to_string(off - n.at - n.header) + "=" + hex(c, 2);
        m.cls = cls + ".char";
      } else {
        const unsigned mask = r.chance(60) ? 1u << r.below(8) : 1 + r.below(255);
        m.data[off] ^= static_cast<unsigned char>(mask);
        m.what = n.path + "^" + hex(mask, 2) + "@" + std::to_string(off - n.at - n.header);
        m.cls = cls + ".content";
      }
    } else if (choice < 90) {
      cut(n.at, n.header + n.content, n.path, "der");
    } else {
      // Covers tags, lengths and contents alike. The range comes from the first outermost element,
      // which der() has already checked against the file.
      const std::size_t start = in.der.front().at;
      const std::size_t len = in.der.front().header + in.der.front().content;
      flip(start + r.below(len), "der", start, "der");
    }
  } else {
    // 65% set a field, 20% flip a byte and 15% cut. A group without fields turns the first share
    // into flips; one without regions yields nothing for the other two.
    const std::size_t choice = r.below(100);
    if (choice < 65 && !fields.empty()) {
      std::vector<const field*> pool;
      const bool hot_only = r.chance(50);
      for (const field& f : fields)
        if (!hot_only || f.hot) pool.push_back(&f);
      // A group without hot fields falls back to all of them, so the pool is not empty when it
      // reaches pick().
      if (pool.empty())
        for (const field& f : fields) pool.push_back(&f);
      const field& f = *r.pick(pool);
      // Fields are recorded without a check against the file, unlike regions, so this comes before
      // get() and put(), which have none.
      if (f.off + f.width > m.data.size()) return std::nullopt;
      const std::uint64_t v = get(m.data, f.off, f.width);
      // 85% take a boundary value, the rest a random one of the field's width. Either may equal
      // the present value, which the comparison at the end catches.
      const std::uint64_t to =
          r.chance(85) ? r.pick(candidates(f, in, v)) : r.next() & width_mask(f.width);
      put(m.data, f.off, f.width, to);
      m.what = f.name + "=" + hex(to, 2 * f.width);
      m.cls = f.cls;
    } else if (!regions.empty()) {
      const region& g = r.pick(regions);
      if (choice < 85)
        flip(g.off + r.below(g.len), g.name, g.off, g.cls);
      else
        cut(g.off, g.len, g.name, g.cls);
    }
  }
  // Catches draws that found nothing to do and those that wrote back what was there, so a returned
  // mutant differs from its input.
  if (m.what.empty() || m.data == in.data) return std::nullopt;
  return m;
}

// The name carries all that --regen needs. Example: tag "app", a changed magic and seed 42 give
// "app__opt.Magic=0x020b__s42".
std::string name_of(const input& in, const mutant& m, std::uint64_t seed) {
  return in.tag + "__" + m.what + "__s" + std::to_string(seed);
}

// The structure a seed mutates, whatever the input.
const std::string& group_of(std::uint64_t seed) {
  // Depends on the seed and the list alone, so the main loop can choose a fitting input before
  // make() arrives at the same group. A change to the list's order or length gives existing seeds
  // other structures.
  return group_draws[mix(seed, 2) % group_draws.size()];
}

// The mutation a seed makes of an input: the first draw that changes it.
std::optional<mutant> make(const input& in, std::uint64_t seed) {
  const std::string& group = group_of(seed);
  if (!has_group(in, group)) return std::nullopt;
  // A fresh generator from the seed, used on through all the tries, so the same input and seed
  // make the same mutant each time. That is what --regen depends on. After 16 draws without a
  // change the seed is given up.
  rng r{seed};
  for (int tries = 0; tries < 16; ++tries)
    if (auto m = draw(in, group, r)) return m;
  return std::nullopt;
}

bool write(const std::string& path, const bytes& data) {
  // Binary mode, since text mode on Windows would write each newline byte as two and shift
  // everything behind it.
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
  return static_cast<bool>(out);
}

std::vector<input> read_inputs(const std::string& list) {
  std::vector<input> inputs;
  std::ifstream in(list);
  for (std::string line; std::getline(in, line);) {
    const std::size_t tab = line.find('\t');
    // Blank lines, lines starting with '#' and lines without a tab are skipped without a message.
    // The path is everything after the first tab.
    if (line.empty() || line[0] == '#' || tab == std::string::npos) continue;
    input i{line.substr(0, tab), line.substr(tab + 1), {}, {}, {}};
    std::ifstream file(i.path, std::ios::binary | std::ios::ate);
    // The file was opened at its end, so the position is its size; -1 marks one that could not be
    // opened. An input that cannot be read is reported and left out, and the run goes on with the
    // others.
    const std::streamoff size = file ? static_cast<std::streamoff>(file.tellg()) : -1;
    i.data.resize(size > 0 ? static_cast<std::size_t>(size) : 0);
    if (size < 0 || !file.seekg(0) ||
        !file.read(reinterpret_cast<char*>(i.data.data()), static_cast<std::streamsize>(size))) {
      std::fprintf(stderr, "mutate: %s: cannot read\n", i.path.c_str());
      continue;
    }
    // The parser refers to i.data, so both results are taken before i is moved into the list.
    // run() comes first because it fills der_nodes.
    parser p{i.data};
    i.parts = p.run();
    i.der = std::move(p.der_nodes);
    inputs.push_back(std::move(i));
  }
  return inputs;
}

// Returns the exit status for a wrong command line, so callers can write return usage().
int usage() {
  std::fputs(
      "usage: mutate --inputs LIST --out DIR --seed S --count N\n"
      "       mutate --inputs LIST --out DIR --regen NAME...\n"
      "       mutate --inputs LIST --describe\n",
      stderr);
  return 2;
}

}  // namespace

// Reads the options and the inputs, then does one of three things: describe the inputs, make named
// mutants again, or make new ones. The last two share emit(), which writes a mutant and its
// manifest row. The status is 0 on success, 1 if the manifest or a mutant could not be written or
// made again, and 2 for a wrong command line.
int main(int argc, char** argv) {
  std::string list, out;
  std::uint64_t seed = 1;
  std::size_t count = 0;
  bool describe = false;
  std::vector<std::string> regen;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    // An option that needs a value but stands last matches none of the branches that take one, and
    // so ends in usage().
    const bool more = i + 1 < argc;
    if (arg == "--inputs" && more)
      list = argv[++i];
    else if (arg == "--out" && more)
      out = argv[++i];
    else if (arg == "--seed" && more)
      seed = std::stoull(argv[++i]);
    else if (arg == "--count" && more)
      count = std::stoul(argv[++i]);
    else if (arg == "--describe")
      describe = true;
    else if (arg == "--regen") {
      while (i + 1 < argc) regen.push_back(argv[++i]);
    } else
      return usage();
  }
  if (list.empty() || (out.empty() && !describe)) return usage();
  const std::vector<input> inputs = read_inputs(list);

  if (describe) {
    for (const input& in : inputs) {
      std::printf("%s\t%zu bytes", in.tag.c_str(), in.data.size());
      for (const auto& [group, fields] : in.parts.fields)
        std::printf("\t%s:%zu", group.c_str(), fields.size());
      std::printf("\tder:%zu\n", in.der.size());
    }
    return 0;
  }

  // --regen appends, so that the rows of an earlier run remain; a new run starts the manifest
  // afresh. The directory must exist already, as fopen does not create it.
  std::FILE* manifest = std::fopen((out + "/manifest.tsv").c_str(), regen.empty() ? "w" : "a");
  if (!manifest) {
    std::fprintf(stderr, "mutate: %s: cannot write the manifest\n", out.c_str());
    return 1;
  }
  const auto emit = [&](const input& in, const mutant& m, std::uint64_t s) {
    const std::string name = name_of(in, m, s);
    // The mutant goes first, so that one whose file could not be written gets no row in the
    // manifest.
    if (!write(out + "/" + name, m.data)) return false;
    std::fprintf(manifest, "%s\t%s\t%s\t%s\t%s\t%s\n", name.c_str(), in.tag.c_str(),
                 in.path.c_str(), m.group.c_str(), m.cls.c_str(), m.what.c_str());
    return true;
  };

  int status = 0;
  if (!regen.empty()) {
    for (const std::string& name : regen) {
      // The tag ends at the first "__" and the seed follows the last "__s", so the mutation
      // between them may contain either.
      const std::size_t sep = name.find("__"), s = name.rfind("__s");
      const auto in = std::find_if(inputs.begin(), inputs.end(),
                                   [&](const input& i) { return i.tag == name.substr(0, sep); });
      const std::uint64_t mutant_seed =
          s == std::string::npos ? 0 : std::stoull(name.substr(s + 3));
      const auto m = in == inputs.end() ? std::nullopt : make(*in, mutant_seed);
      // The whole name is compared, not just the tag and the seed. If the input's bytes or the
      // drawing rules have changed, the seed usually leads to another mutation, and the mismatch
      // is reported instead of writing a different file.
      if (!m || name_of(*in, *m, mutant_seed) != name || !emit(*in, *m, mutant_seed)) {
        std::fprintf(stderr, "mutate: %s: cannot make this mutant again\n", name.c_str());
        status = 1;
      }
    }
  } else {
    // The seed picks the structure, then one of the inputs that hold it.
    std::map<std::string, std::vector<const input*>> holding;
    // The pointers stay valid because the list of inputs no longer changes. Groups repeat in
    // group_draws, but the outer loop goes by input, so comparing with the last pointer is enough
    // to add each input once per group.
    for (const input& in : inputs)
      for (const std::string& group : group_draws)
        if (has_group(in, group) && (holding[group].empty() || holding[group].back() != &in))
          holding[group].push_back(&in);
    std::set<std::string> seen;
    // i numbers the attempts and made the mutants. Attempts without a result are allowed up to 20
    // times the count, which ends the loop when the inputs offer too few different mutations;
    // fewer mutants may then come out.
    for (std::uint64_t i = 0, made = 0; made < count && i < count * 20; ++i) {
      // Limited to 12 decimal digits, which keeps the names short. The limited value is the
      // mutant's own seed, used for all later choices and written into its name.
      const std::uint64_t s = mix(seed, i) % 1000000000000ull;
      const auto& eligible = holding[group_of(s)];
      if (eligible.empty()) continue;
      // The input depends on which others are in the list, so the seed alone could not find it
      // again; the tag in the name settles that for --regen.
      const input& in = *eligible[mix(s, 1) % eligible.size()];
      const auto m = make(in, s);
      // Two seeds can lead to the same change of the same input. Their names would differ in the
      // seed alone, so the set is keyed without it and the later one is dropped.
      if (!m || !seen.insert(in.tag + "__" + m->what).second) continue;
      // A failed write sets the exit status but still counts as made, so the loop goes on with the
      // next mutant instead of trying another in its place.
      if (!emit(in, *m, s)) status = 1;
      ++made;
    }
  }
  std::fclose(manifest);
  return status;
}
