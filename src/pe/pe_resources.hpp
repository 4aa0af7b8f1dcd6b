#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "pe/pe_image.hpp"
#include "pe/refusals.hpp"

namespace tolmark {

// The image's resource tree as the platform's lookup walks it: a directory
// of types, under each a directory of names, under each a directory of
// languages whose entries name the data. Every table is read from the
// mapping and checked against it before it is used; the walks that use it
// have a fixed depth, so a tree that points back into itself cannot make
// them loop.
class resource_tree {
 public:
  // One 8-byte entry of a directory: its name (an ID in the low 16 bits
  // unless the high bit is set) and where it points, a subdirectory when
  // the high bit is set, else a data entry.
  struct entry {
    std::uint32_t name;
    std::uint32_t offset;
    bool is_directory() const { return (offset & 0x80000000u) != 0; }
    std::uint16_t id() const { return static_cast<std::uint16_t>(name); }
    std::uint32_t target() const { return offset & 0x7FFFFFFFu; }
  };

  // IMAGE_RESOURCE_DIRECTORY: its entries, the named ones first.
  struct directory {
    std::uint32_t offset = 0;  // from the start of the resource directory
    std::uint32_t named = 0;
    std::span<const entry> entries() const {
      return count <= inline_entries ? std::span<const entry>{few.data(), count}
                                     : std::span<const entry>{many};
    }

    // The ID entry `id`, by the binary search the platform makes over the
    // ID entries, which are meant to be sorted: an entry out of order may
    // hide the one asked for. An entry of the other kind (a subdirectory
    // where data is wanted, or the other way round) is not found.
    std::optional<entry> find_id(std::uint16_t id, bool want_directory) const;
    // The first entry of the kind wanted, named or not.
    std::optional<entry> first_of_kind(bool want_directory) const;

    // The directories of a walk hold a few entries each: those are kept in
    // the object, a longer table on the heap.
    static constexpr std::size_t inline_entries = 32;
    std::size_t count = 0;
    std::array<entry, inline_entries> few;
    std::vector<entry> many;
  };

  // The refusal codes of a reader that walks the tree: for a file without
  // one, and for a table or entry that is not mapped.
  struct codes {
    refusal_code absent;
    refusal_code damaged;
  };

  // The tree of the image's resource directory; nothing (and the reason)
  // when the image has none or it is smaller than a directory's header.
  static std::optional<resource_tree> open(const pe_image& image, codes codes,
                                           const refusals& why = {});

  // The RVA the tree's offsets count from.
  std::uint32_t base() const { return base_; }

  // The root: the directory of types.
  std::optional<directory> root(const refusals& why = {}) const;
  // The subdirectory an entry points to.
  std::optional<directory> open(const entry& e, const refusals& why = {}) const;

  // IMAGE_RESOURCE_DATA_ENTRY of a leaf: the data's RVA and size as stated,
  // not yet checked against the mapping.
  std::optional<pe_image::directory> data_of(const entry& leaf, const refusals& why = {}) const;

 private:
  resource_tree(const pe_image& image, std::uint32_t base, codes codes)
      : image_(&image), base_(base), codes_(codes) {}
  std::optional<directory> read_directory(std::uint32_t offset, const refusals& why) const;

  const pe_image* image_;
  std::uint32_t base_;
  codes codes_;
};

// The data of the image's version resource as its data entry states it (an
// RVA and a byte count, not yet checked against the mapping), found as the
// platform's resource lookup finds it: type RT_VERSION and name 1 among the
// ID entries of their directories, by binary search as the entries are
// sorted; the language en-US (0x0409), else neutral (0x0000), else English
// (0x0009), else the first entry.
std::optional<pe_image::directory> find_version_resource(const pe_image& image,
                                                         const refusals& why = {});

}  // namespace tolmark
