#include <gtest/gtest.h>

#include <cstring>

#include "base/memory_file.hpp"
#include "pe/pe_image.hpp"
#include "pe/pe_resources.hpp"
#include "pe_builder.hpp"

namespace tolmark {
namespace {

using fixtures::pe_builder;
using fixtures::put32;

// One section at `virtual_address` holding 0x200 bytes of raw data.
std::vector<std::byte> image_with_section_at(std::uint32_t virtual_address) {
  pe_builder b;
  b.sections.push_back({".data", virtual_address, std::vector<std::byte>(0x200, std::byte{7})});
  return b.build();
}

// Sums of addresses and sizes from the file are taken in 64 bits, or in 32
// bits where the platform's own rule wraps; either way nothing reads outside
// the file or wraps into the wrong place.
struct address_case {
  const char* name;
  std::uint32_t section_at;
  std::uint32_t rva;
  bool mapped;                        // found in the loader's mapping
  std::optional<std::uint32_t> flat;  // file offset by the file-as-data rule
};

void PrintTo(const address_case& c, std::ostream* os) { *os << c.name; }

class Addresses : public ::testing::TestWithParam<address_case> {};

TEST_P(Addresses, AreFoundWithoutWrapping) {
  const auto bytes = image_with_section_at(GetParam().section_at);
  memory_file file{bytes};
  const auto image = pe_image::read(file);
  ASSERT_TRUE(image);
  EXPECT_EQ(image->mapped_from(GetParam().rva) > 0, GetParam().mapped);
  EXPECT_EQ(image->file_offset_of(GetParam().rva), GetParam().flat);
}

INSTANTIATE_TEST_SUITE_P(
    Sections, Addresses,
    ::testing::Values(
        address_case{"inside", 0x1000, 0x1010, true, 0x210},
        address_case{"before_the_section_in_no_header", 0x1000, 0x0FFF, false, std::nullopt},
        // The loader maps the raw data to a whole page; the file as data
        // holds only the raw size.
        address_case{"past_the_raw_data_inside_the_page", 0x1000, 0x1200, true, std::nullopt},
        address_case{"past_the_page", 0x1000, 0x2000, false, std::nullopt},
        // A section near 4 GiB: its end wraps in 32 bits, which the platform's
        // file-as-data rule takes as it comes (nothing found), and which the
        // mapping never wraps into low addresses.
        address_case{"section_ending_past_4_gib", 0xFFFFFF00, 0xFFFFFF10, true, std::nullopt},
        address_case{"low_address_under_a_wrapping_section", 0xFFFFFF00, 0x300, false,
                     std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

// The loader reads a section's raw data from the start of the sector that
// holds PointerToRawData, and rounds its sizes in 32 bits.
TEST(RawData, IsReadAsTheLoaderRoundsIt) {
  pe_builder b;
  std::vector<std::byte> data(0x200);
  data[0] = std::byte{0xA1};
  data[4] = std::byte{0xB2};
  b.sections.push_back({".data", 0x1000, data});
  b.sections.push_back({".rest", 0x2000, std::vector<std::byte>(0x200)});  // room to move into
  const auto built = b.build();
  const std::size_t header = b.section_header_offset(0);

  auto moved = built;
  put32(moved, header + 20, 0x204);  // PointerToRawData inside the sector
  memory_file moved_file{moved};
  const auto image = pe_image::read(moved_file);
  ASSERT_TRUE(image && image->mappable());
  const auto first = image->read_rva(0x1000, 1);
  ASSERT_TRUE(first);
  EXPECT_EQ((*first)[0], std::byte{0xA1});

  // Raw sizes within a sector of 4 GiB round to no raw data: zeros mapped.
  auto raw_wraps = built;
  put32(raw_wraps, header + 16, 0xFFFFFFFF);
  memory_file raw_file{raw_wraps};
  const auto raw_image = pe_image::read(raw_file);
  ASSERT_TRUE(raw_image && raw_image->mappable());
  const auto zero = raw_image->read_rva(0x1000, 1);
  ASSERT_TRUE(zero);
  EXPECT_EQ((*zero)[0], std::byte{0});

  // A VirtualSize within a page of 4 GiB maps nothing of the section.
  auto size_wraps = built;
  put32(size_wraps, header + 8, 0xFFFFF010);
  memory_file size_file{size_wraps};
  const auto size_image = pe_image::read(size_file);
  ASSERT_TRUE(size_image && size_image->mappable());
  EXPECT_EQ(size_image->mapped_from(0x1000), 0u);
}

// Section tables of every length the reader keeps in different places:
// each section is found at its own address, and a table the file cuts
// short keeps the headers that stand whole.
TEST(SectionTable, EveryLengthFindsEachSection) {
  for (const std::size_t count : {1u, 5u, 6u, 24u, 25u, 40u}) {
    SCOPED_TRACE(count);
    pe_builder b;
    for (std::size_t i = 0; i < count; ++i)
      b.sections.push_back({".s", static_cast<std::uint32_t>(0x1000 * (i + 1)),
                            std::vector<std::byte>(0x200, std::byte(i + 1))});
    const auto built = b.build();
    memory_file file{built};
    const auto image = pe_image::read(file);
    ASSERT_TRUE(image && image->mappable());
    for (std::size_t i = 0; i < count; ++i) {
      const auto rva = static_cast<std::uint32_t>(0x1000 * (i + 1));
      const auto byte = image->read_rva(rva + 4, 1);
      ASSERT_TRUE(byte);
      EXPECT_EQ((*byte)[0], std::byte(i + 1));
      EXPECT_TRUE(image->file_offset_of(rva));
    }
    EXPECT_FALSE(image->file_offset_of(static_cast<std::uint32_t>(0x1000 * (count + 1))));

    // The file ends inside the last header: that section is gone.
    const std::vector<std::byte> cut(built.begin(),
                                     built.begin() + b.section_header_offset(count - 1) + 20);
    memory_file cut_file{cut};
    const auto short_image = pe_image::read(cut_file);
    ASSERT_TRUE(short_image);
    EXPECT_FALSE(short_image->section_table_complete());
    const auto last = static_cast<std::uint32_t>(0x1000 * count);
    EXPECT_FALSE(short_image->file_offset_of(last));
    if (count > 1) {
      EXPECT_TRUE(short_image->file_offset_of(last - 0x1000));
    }
  }
}

// Whether the loader maps the image for its resources at all: one image of
// two sections, each row damaged in one field of the second section's header
// or of the optional header.
struct mapping_case {
  const char* name;
  bool pe32_plus;
  std::size_t field;  // offset into the second section's header
  std::uint32_t value;
  int cut;  // bytes taken off the end of the file
  bool mappable;
  std::size_t optional_field = 0;  // offset into the optional header
  std::uint32_t optional_value = 0;
};

void PrintTo(const mapping_case& c, std::ostream* os) { *os << c.name; }

class Mapping : public ::testing::TestWithParam<mapping_case> {};

TEST_P(Mapping, FollowsTheLoadersRules) {
  pe_builder b;
  b.pe32_plus = GetParam().pe32_plus;
  b.sections.push_back({".text", 0x1000, std::vector<std::byte>(0x200, std::byte{1})});
  b.sections.push_back({".rsrc", 0x2000, std::vector<std::byte>(0x200, std::byte{2})});
  auto bytes = b.build();
  if (GetParam().field)
    put32(bytes, b.section_header_offset(1) + GetParam().field, GetParam().value);
  if (GetParam().optional_field)
    put32(bytes, pe_builder::e_lfanew + 24 + GetParam().optional_field, GetParam().optional_value);
  bytes.resize(bytes.size() - GetParam().cut);
  memory_file file{bytes};
  const auto image = pe_image::read(file);
  ASSERT_TRUE(image);
  EXPECT_EQ(image->mappable(), GetParam().mappable);
}

constexpr std::size_t virtual_size = 8, virtual_address = 12, size_of_raw_data = 16;
constexpr std::size_t section_alignment = 32, size_of_image = 56;

INSTANTIATE_TEST_SUITE_P(
    Images, Mapping,
    ::testing::Values(
        mapping_case{"whole", false, 0, 0, 0, true},
        // A PE32 image's last sector may stand short in the file, a PE32+
        // image's may not.
        mapping_case{"pe32_last_sector_short", false, 0, 0, 1, true},
        mapping_case{"pe32_plus_last_sector_short", true, 0, 0, 1, false},
        mapping_case{"pe32_last_sector_missing", false, 0, 0, 0x200, false},
        mapping_case{"sections_overlapping", false, virtual_address, 0x1000, 0, false},
        mapping_case{"sections_out_of_order", false, virtual_address, 0x800, 0, false},
        mapping_case{"mapping_ending_at_544_mib", false, virtual_size, 0x22000000 - 0x2000, 0, true,
                     size_of_image, 0x22000000},
        mapping_case{"mapping_ending_at_576_mib", false, virtual_size, 0x24000000 - 0x2000, 0,
                     false, size_of_image, 0x24000000},
        // Sections lie inside SizeOfImage, as rounded up to a page; the
        // mapped size is taken in 32 bits, and one within a page of 4 GiB
        // rounds up to nothing.
        mapping_case{"section_ending_past_size_of_image", false, virtual_size, 0x1001, 0, false},
        mapping_case{"size_of_image_short_of_a_page", false, 0, 0, 0, true, size_of_image, 0x2001},
        mapping_case{"size_of_image_zero", false, 0, 0, 0, false, size_of_image, 0},
        mapping_case{"virtual_size_rounding_to_nothing", false, virtual_size, 0xFFFFF010, 0, true},
        mapping_case{"virtual_size_rounding_to_4_gib", false, virtual_size, 0xFFFFF000, 0, false},
        // Only the raw data that the section maps must stand in the file;
        // the sectors' sum wraps as the loader's does.
        mapping_case{"raw_size_rounding_to_nothing", false, size_of_raw_data, 0xFFFFFFFF, 0x200,
                     true},
        mapping_case{"raw_size_of_a_page_past_the_file", false, size_of_raw_data, 0x1000, 0, false},
        // Raw data is read from the start of its sector, but must stand in
        // the file as counted from PointerToRawData.
        mapping_case{"raw_data_moved_into_its_last_sector", false, 20, 0x401, 0, false},
        mapping_case{"section_address_off_the_page", false, virtual_address, 0x2200, 0, false},
        mapping_case{"section_alignment_not_whole_pages", false, 0, 0, 0, false, section_alignment,
                     0x1100},
        mapping_case{"section_alignment_of_pages_not_a_power_of_two", false, 0, 0, 0, true,
                     section_alignment, 0x3000},
        mapping_case{"section_alignment_under_a_page_not_the_file_alignment", false, 0, 0, 0, false,
                     section_alignment, 0x100}),
    [](const auto& info) { return std::string(info.param.name); });

// The resource walk adds the directory's address and each entry's offset in
// 64 bits: near 4 GiB the sum is refused rather than wrapped.
struct resource_case {
  const char* name;
  std::uint32_t directory_rva;
};

void PrintTo(const resource_case& c, std::ostream* os) { *os << c.name; }

class ResourceSums : public ::testing::TestWithParam<resource_case> {};

TEST_P(ResourceSums, NearFourGibFindNothing) {
  pe_builder b;
  b.sections.push_back({".rsrc", 0x1000, std::vector<std::byte>(0x200)});
  auto bytes = b.build();
  put32(bytes, b.directory_offset(2), GetParam().directory_rva);
  put32(bytes, b.directory_offset(2) + 4, 0x100);
  memory_file file{bytes};
  const auto image = pe_image::read(file);
  ASSERT_TRUE(image);
  std::vector<refusal> reasons;
  EXPECT_FALSE(find_version_resource(*image, refusals{&reasons}));
  ASSERT_FALSE(reasons.empty());
  EXPECT_EQ(reasons.back().code, refusal_code::resource_not_mapped);
}

INSTANTIATE_TEST_SUITE_P(Directories, ResourceSums,
                         ::testing::Values(resource_case{"directory_at_the_last_bytes", 0xFFFFFFF8},
                                           resource_case{"directory_header_crossing_4_gib",
                                                         0xFFFFFFF1}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace tolmark
