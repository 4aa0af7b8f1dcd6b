#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "platform/file.hpp"

namespace tolmark {

// The parts of a PE image that the native readers need: its data directories
// and its section table, read from the file's headers alone.
class pe_image {
 public:
  struct directory {
    std::uint32_t rva;
    std::uint32_t size;
  };
  struct section {
    std::uint32_t virtual_size;
    std::uint32_t virtual_address;
    std::uint32_t size_of_raw_data;
    std::uint32_t pointer_to_raw_data;
  };

  // The image in `file`, or nothing when it is no PE32 or PE32+ image.
  static std::optional<pe_image> read(platform_file& file);

  // Data directory `index`, when the header lists it and it is not empty.
  std::optional<directory> data_directory(std::size_t index) const;

  // The `length` bytes at `rva` as the loader would map them: from one
  // section's raw data, zero past its raw size up to its virtual size; or
  // nothing when no single section holds them or the file is too short.
  std::optional<std::vector<std::byte>> read_rva(std::uint32_t rva, std::uint32_t length) const;
  // Whether read_rva would find all of them, without reading them.
  bool contains(std::uint32_t rva, std::uint32_t length) const;

 private:
  struct place {
    std::uint64_t file_offset;
    std::uint64_t raw;  // bytes of the window that stand in the file; the rest are zero
  };
  std::optional<place> locate(std::uint32_t rva, std::uint32_t length) const;

  pe_image(platform_file& file) : file_(&file) {}
  platform_file* file_;
  std::uint32_t size_of_headers_ = 0;
  std::vector<directory> directories_;
  std::vector<section> sections_;
};

}  // namespace tolmark
