#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

#include "base/head_page.hpp"
#include "common/text_codec.hpp"
#include "generated.hpp"
#include "platform/native/native_platform.hpp"
#include "platform/native/native_report.hpp"
#include "platform/native/runtime_reader.hpp"
#include "report/module_state.hpp"
#include "report/report.hpp"
#include "scratch.hpp"

namespace tolmark {
namespace {

namespace fs = std::filesystem;

class NativeFiles : public ::testing::Test {
 protected:
  fs::path write(const std::string& name, const std::vector<std::byte>& bytes) {
    return scratch.write(name, bytes);
  }
  // Each call gets a fresh platform, so nothing held in that object carries over from one report
  // to the next.
  static std::u16string report(const fs::path& p) {
    NativePlatform platform;
    return build_report(platform, utf16_from_bytes(p.native()).c_str());
  }
  testing::scratch_dir scratch;
  // Refers into scratch, so it must stay declared after it: members are initialized in declaration
  // order.
  const fs::path& dir = scratch.path();
};

TEST_F(NativeFiles, EveryHeaderAndVersionCaseFromDisk) {
  // The list holds pointers because an initializer list cannot hold references, and this avoids
  // copying the tables.
  for (const auto* group : {&fixtures::header_cases(), &fixtures::version_cases()})
    for (const auto& c : *group) EXPECT_EQ(report(write(c.name, c.bytes)), c.report) << c.name;
}

// A thread's version block is reused from file to file: each report reads
// the same whatever the files before it left there, large or small.
TEST_F(NativeFiles, VersionCasesReadTheSameInEitherOrder) {
  const auto& cases = fixtures::version_cases();
  for (auto c = cases.rbegin(); c != cases.rend(); ++c)
    EXPECT_EQ(report(write(c->name, c->bytes)), c->report) << c->name;
}

TEST_F(NativeFiles, EveryAssemblyCaseFromDiskWithTheBuiltInRuntimeReader) {
  NativePlatform platform;
  module_notify(platform, dll_process_attach);
  for (const auto& c : fixtures::clr_cases())
    EXPECT_EQ(build_report(platform, utf16_from_bytes(write(c.name, c.bytes).native()).c_str()),
              c.report)
        << c.name;
  module_notify(platform, dll_process_detach);
}

TEST(NativeLoader, OffersTheBuiltInReaderUnderTheShimsNamesOnly) {
  NativePlatform platform;
  // A different runtime library name gets no handle, whereas the shim's name is accepted in
  // capitals.
  EXPECT_EQ(platform.load_library(u"mscorwks.dll"), nullptr);
  const module_handle shim = platform.load_library(u"MSCOREE.DLL");
  ASSERT_NE(shim, nullptr);
  // The longer name must fail although it begins with the supported one, so a prefix comparison
  // would not do.
  EXPECT_EQ(platform.get_proc_address(shim, "GetFileVersionEx"), nullptr);
  EXPECT_NE(platform.get_proc_address(shim, "GetFileVersion"), nullptr);
}

TEST_F(NativeFiles, FileNameThatIsNotUtf8StillOpens) {
  const auto& plain = fixtures::header_cases().front();
  // FF and FE never occur in UTF-8, and C3 lacks its continuation octet, so the name opens only if
  // its bytes survive the trip through UTF-16.
  EXPECT_EQ(report(write("\xff\xfe-\xc3.exe", plain.bytes)), plain.report);
}

TEST_F(NativeFiles, DirectoriesFifosAndMissingFilesGiveNoReportAndNeverBlock) {
  const fs::path fifo = dir / "fifo";
  // Nothing ever opens the writing end, so a blocking open for reading would wait here forever.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  EXPECT_EQ(report(dir), u"");
  EXPECT_EQ(report(fifo), u"");  // opened non-blocking and turned away
  EXPECT_EQ(report(dir / "missing.exe"), u"");
  EXPECT_EQ(report("/dev/zero"), u"");
}

TEST_F(NativeFiles, UnreadableFileGivesNoReport) {
  if (::geteuid() == 0) GTEST_SKIP() << "root reads every file";
  const fs::path p = write("locked.exe", fixtures::header_cases().front().bytes);
  // The file can still be cleaned up afterwards, since deleting it depends on the directory's
  // permissions and not on its own.
  fs::permissions(p, fs::perms::none);
  EXPECT_EQ(report(p), u"");
}

TEST_F(NativeFiles, SparseGiantWithHeadersAtTheStartIsProbedFromItsFirstBytes) {
  const auto& plain = fixtures::header_cases().front();
  const fs::path p = write("giant.exe", plain.bytes);
  // 8 << 30 is 8 GiB, beyond a 32-bit size; the wide type keeps the shift from overflowing an int.
  fs::resize_file(p, std::uintmax_t{8} << 30);  // sparse: costs no disk
  EXPECT_EQ(report(p), plain.report);
}

// Bytes in memory read through the two pages.
class paged_bytes final : public head_paged_file {
 public:
  explicit paged_bytes(std::vector<std::byte> bytes) : bytes_(std::move(bytes)) {}
  std::uint64_t size() override { return bytes_.size(); }

 private:
  std::size_t read_raw(std::uint64_t offset, void* buffer, std::size_t length) override {
    if (offset >= bytes_.size()) return 0;
    const std::size_t n = std::min<std::size_t>(length, bytes_.size() - offset);
    std::memcpy(buffer, bytes_.data() + offset, n);
    return n;
  }
  std::vector<std::byte> bytes_;
};

// Every short read, at the start of a page, inside it, up to its end and
// past the file's end, gives the file's bytes and no others.
TEST(HeadPage, ShortReadsGiveTheFilesBytes) {
  std::vector<std::byte> bytes(3 * 4096 + 100);
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = std::byte(i * 7 + i / 251);
  paged_bytes file{bytes};
  for (const std::uint64_t at : {0ull, 1ull, 13ull, 4090ull, 4096ull, 8192ull + 17, 12288ull + 70})
    for (std::size_t length = 0; length <= 40; ++length) {
      std::array<std::byte, 48> out;
      out.fill(std::byte{0xEE});
      const std::size_t n = file.read_at(at, out.data(), length);
      const std::size_t expected = std::min<std::size_t>(length, bytes.size() - at);
      ASSERT_EQ(n, expected) << at << "+" << length;
      EXPECT_TRUE(std::equal(out.begin(), out.begin() + n, bytes.begin() + at))
          << at << "+" << length;
      EXPECT_TRUE(
          std::all_of(out.begin() + n, out.end(), [](std::byte b) { return b == std::byte{0xEE}; }))
          << at << "+" << length;
    }
}

TEST(NativeRuntimeReader, LengthCountsTheTerminatorAndASmallBufferIsRefused) {
  const testing::scratch_dir scratch;
  const auto path = scratch.write("v4.exe", fixtures::clr_cases().front().bytes);
  const std::u16string wide = utf16_from_bytes(path.native());
  NativePlatform platform;
  const auto report = platform.open_report(wide.c_str());
  native_report& native = native_context(*report);
  // A marker value, so a call that leaves the length untouched cannot pass.
  std::uint32_t length = 99;
  native_get_file_version(native, nullptr, 0, &length);
  // v4.0.30319 has 10 characters, and the terminator makes 11. The buffer of 10 below would hold
  // the text but not its end.
  EXPECT_EQ(length, 11u);
  char16_t small[10];
  EXPECT_NE(native_get_file_version(native, small, 10, &length), s_ok);
  char16_t exact[11];
  ASSERT_EQ(native_get_file_version(native, exact, 11, &length), s_ok);
  EXPECT_EQ(std::u16string(exact), u"v4.0.30319");
  length = 99;
  // Opening a report on a missing file still yields an object to query, and the length then comes
  // back as 0.
  const auto missing = platform.open_report(u"/nonexistent/x.exe");
  native_get_file_version(native_context(*missing), nullptr, 0, &length);
  EXPECT_EQ(length, 0u);
}

// A file whose reads are counted.
class counting_platform final : public NativePlatform {
 public:
  struct counted_file final : platform_file {
    std::unique_ptr<platform_file> inner;
    counting_platform* owner;
    std::size_t read_at(std::uint64_t offset, void* buffer, std::size_t length) override {
      owner->reads.emplace_back(offset, length);
      return inner->read_at(offset, buffer, length);
    }
    std::uint64_t size() override { return inner->size(); }
  };
  std::unique_ptr<platform_file> open_for_report(const char16_t* path,
                                                 const refusals& why) override {
    ++opens;
    auto inner = NativePlatform::open_for_report(path, why);
    if (!inner) return nullptr;
    auto file = std::make_unique<counted_file>();
    file->inner = std::move(inner);
    file->owner = this;
    return file;
  }
  int opens = 0;
  std::vector<std::pair<std::uint64_t, std::size_t>> reads;
};

// Every section of a signed, versioned assembly comes from one open and one
// reading of its headers: the header probe, the image reader, the
// certificate table and the CLI header all take theirs from it.
TEST(NativeReport, OneOpenAndOneHeaderReadingForAFullReport) {
  for (const char* name : {"sig-plain-32.exe", "clr-v4"}) {
    const fs::path p = fs::path(TOLMARK_GENERATED_DIR) / name;
    counting_platform platform;
    module_notify(platform, dll_process_attach);
    const std::u16string report = build_report(platform, utf16_from_bytes(p.native()).c_str());
    module_notify(platform, dll_process_detach);
    ASSERT_NE(report.find(u"[EXEHeader]"), std::u16string::npos) << name;
    EXPECT_EQ(platform.opens, 1) << name;
    std::ifstream in(p, std::ios::binary);
    unsigned char dos[64] = {};
    in.read(reinterpret_cast<char*>(dos), sizeof dos);
    const std::uint64_t e_lfanew = dos[60] | dos[61] << 8 | dos[62] << 16 | dos[63] << 24;
    const auto reads_at = [&](std::uint64_t offset) {
      return std::count_if(platform.reads.begin(), platform.reads.end(),
                           [&](const auto& r) { return r.first == offset; });
    };
    // Whatever their sizes: one read of the DOS header, one at e_lfanew.
    EXPECT_EQ(reads_at(0), 1) << name;
    EXPECT_EQ(reads_at(e_lfanew), 1) << name;
  }
}

}  // namespace
}  // namespace tolmark
