/*
 * Compares reports built by NativePlatform with stored texts, for images written to a temporary
 * directory and for prebuilt ones in the generated directory. It also covers odd paths, the
 * loader's lookup of the runtime reader and that reader's length rules. The last two tests are
 * about timing: many threads share one platform and must reproduce a serial run, and one file is
 * resized while reports are being built from it. Where a test sends module notices, attach comes
 * before the first report and detach after the last.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <thread>

#include "common/text_codec.hpp"
#include "generated.hpp"
#include "platform/native/native_platform.hpp"
#include "platform/native/runtime_reader.hpp"
#include "plugin/module_state.hpp"
#include "plugin/report.hpp"

namespace tolmark {
namespace {

namespace fs = std::filesystem;

// Gives each test a directory named after the process, so test processes running at the same time
// do not write into each other's files. Tests within a process reuse the name, which works because
// TearDown removes the whole tree first.
class NativeFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = fs::temp_directory_path() / ("tolmark-native-" + std::to_string(::getpid()));
    fs::create_directories(dir);
  }
  void TearDown() override { fs::remove_all(dir); }
  fs::path write(const std::string& name, const std::vector<std::byte>& bytes) {
    const fs::path p = dir / name;
    // The stream is a temporary that closes at the end of this statement, so the bytes are written
    // out before the path is returned and read.
    std::ofstream(p, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()),
               static_cast<std::streamsize>(bytes.size()));
    return p;
  }
  static std::u16string report(const fs::path& p) {
    NativePlatform platform;
    return build_report(platform, utf16_from_bytes(p.native()).c_str());
  }
  fs::path dir;
};

TEST_F(NativeFiles, EveryHeaderAndVersionCaseFromDisk) {
  for (const auto* group : {&fixtures::header_cases(), &fixtures::version_cases()})
    for (const auto& c : *group) EXPECT_EQ(report(write(c.name, c.bytes)), c.report) << c.name;
}

TEST(NativePrebuilt, SignedFixtures) {
  NativePlatform platform;
  module_notify(platform, dll_process_attach);
  for (const auto& c : fixtures::signature_cases()) {
    const fs::path p = fs::path(TOLMARK_GENERATED_DIR) / c.name;
    // A missing signed image is a failure, unlike the resource compiler images below, which may be
    // absent.
    ASSERT_TRUE(fs::exists(p)) << c.name;
    EXPECT_EQ(build_report(platform, utf16_from_bytes(p.native()).c_str()), c.report) << c.name;
  }
  module_notify(platform, dll_process_detach);
}

TEST(NativePrebuilt, ResourceCompilerFixtures) {
  for (const auto& c : fixtures::rc_cases()) {
    const fs::path p = fs::path(TOLMARK_GENERATED_DIR) / c.name;
    // Skipping returns from the test, so the first absent image also ends the check of those after
    // it.
    if (!fs::exists(p)) GTEST_SKIP() << "no Windows build, so no " << c.name;
    NativePlatform platform;
    EXPECT_EQ(build_report(platform, utf16_from_bytes(p.native()).c_str()), c.report) << c.name;
  }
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
  EXPECT_EQ(platform.load_library(u"mscorwks.dll"), nullptr);
  const module_handle shim = platform.load_library(u"MSCOREE.DLL");
  ASSERT_NE(shim, nullptr);
  // Only the exact export name may resolve; the next line asks for the same name without its last
  // two letters and must get an address.
  EXPECT_EQ(platform.get_proc_address(shim, "GetFileVersionEx"), nullptr);
  EXPECT_NE(platform.get_proc_address(shim, "GetFileVersion"), nullptr);
}

TEST_F(NativeFiles, FileNameThatIsNotUtf8StillOpens) {
  const auto& plain = fixtures::header_cases().front();
  EXPECT_EQ(report(write("\xff\xfe-\xc3.exe", plain.bytes)), plain.report);
}

TEST_F(NativeFiles, DirectoriesFifosAndMissingFilesGiveNoReportAndNeverBlock) {
  const fs::path fifo = dir / "fifo";
  // With no writer on the pipe, a blocking open would hang the whole test run instead of failing
  // it.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  EXPECT_EQ(report(dir), u"");
  EXPECT_EQ(report(fifo), u"");  // opened non-blocking and turned away
  EXPECT_EQ(report(dir / "missing.exe"), u"");
  // The device supplies zeros without end, so it must be turned away, not read to its end.
  EXPECT_EQ(report("/dev/zero"), u"");
}

TEST_F(NativeFiles, UnreadableFileGivesNoReport) {
  if (::geteuid() == 0) GTEST_SKIP() << "root reads every file";
  const fs::path p = write("locked.exe", fixtures::header_cases().front().bytes);
  fs::permissions(p, fs::perms::none);
  EXPECT_EQ(report(p), u"");
}

TEST_F(NativeFiles, SparseGiantWithHeadersAtTheStartIsProbedFromItsFirstBytes) {
  const auto& plain = fixtures::header_cases().front();
  const fs::path p = write("giant.exe", plain.bytes);
  // The added 8 GiB read as zeros, and the report must still equal that of the small original.
  fs::resize_file(p, std::uintmax_t{8} << 30);  // sparse: costs no disk
  EXPECT_EQ(report(p), plain.report);
}

}  // namespace
}  // namespace tolmark

namespace tolmark {
namespace {

TEST(NativeRuntimeReader, LengthCountsTheTerminatorAndASmallBufferIsRefused) {
  const auto dir = std::filesystem::temp_directory_path() / "tolmark-runtime-reader";
  std::filesystem::create_directories(dir);
  const auto path = dir / "v4.exe";
  const auto& v4 = fixtures::clr_cases().front();
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(v4.bytes.data()),
             static_cast<std::streamsize>(v4.bytes.size()));
  const std::u16string wide = utf16_from_bytes(path.native());
  NativePlatform platform;
  const auto report = platform.open_report(wide.c_str());
  native_report& native = native_context(*report);
  // Set to a value no correct call returns here, so the 11 must have been written by the reader:
  // 10 characters of v4.0.30319 and the terminator.
  std::uint32_t length = 99;
  native_get_file_version(native, nullptr, 0, &length);
  EXPECT_EQ(length, 11u);
  char16_t small[10];
  // Ten units are one short, and the call must fail instead of returning text without its
  // terminator.
  EXPECT_NE(native_get_file_version(native, small, 10, &length), s_ok);
  char16_t exact[11];
  ASSERT_EQ(native_get_file_version(native, exact, 11, &length), s_ok);
  EXPECT_EQ(std::u16string(exact), u"v4.0.30319");
  // Set again, because the 11 left over would hide whether the call on the missing file wrote its
  // 0.
  length = 99;
  const auto missing = platform.open_report(u"/nonexistent/x.exe");
  native_get_file_version(native_context(*missing), nullptr, 0, &length);
  EXPECT_EQ(length, 0u);
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace tolmark

namespace tolmark {
namespace {

// Reports asked for from many threads at once are those of a serial run.
TEST(NativeThreads, SixteenThreadsGiveTheSerialReports) {
  std::vector<std::u16string> paths;
  for (const auto& entry : fs::directory_iterator(TOLMARK_GENERATED_DIR))
    paths.push_back(utf16_from_bytes(entry.path().native()));
  // Guards against a generated directory that is empty or nearly so, where the comparison would
  // pass with little or nothing compared.
  ASSERT_GT(paths.size(), 50u);
  NativePlatform platform;
  module_notify(platform, dll_process_attach);
  std::vector<std::u16string> serial;
  // The baseline comes from the same attached platform, before the threads start, so a later
  // difference points to running in parallel.
  for (const auto& p : paths) serial.push_back(build_report(platform, p.c_str()));
  // One counter per thread needs no lock, since each thread writes its own element and the totals
  // are read only after the joins.
  std::vector<std::size_t> mismatches(16);
  std::vector<std::thread> threads;
  // The thread number is captured by value because the loop changes it; the rest is captured by
  // reference and outlives the threads, which are joined below.
  for (std::size_t t = 0; t < mismatches.size(); ++t)
    threads.emplace_back([&, t] {
      for (int round = 0; round < 3; ++round)
        for (std::size_t i = 0; i < paths.size(); ++i) {
          // At i = 0, thread 0 starts on file 0, thread 1 on file 7 and thread 2 on file 14. The
          // shift wraps round, so each round still visits every path once.
          const std::size_t k = (i + t * 7) % paths.size();  // threads meet on different files
          if (build_report(platform, paths[k].c_str()) != serial[k]) ++mismatches[t];
        }
    });
  // The joins must precede the detach notice, or reports could still be running when it is sent.
  for (auto& thread : threads) thread.join();
  module_notify(platform, dll_process_detach);
  for (std::size_t t = 0; t < mismatches.size(); ++t)
    EXPECT_EQ(mismatches[t], 0u) << "thread " << t;
}

// A file that shrinks and grows while it is read gives a report or none,
// never a crash or a hang.
TEST(NativeHostile, FileChangingSizeWhileRead) {
  const auto& signed_file = fixtures::signature_cases().front();
  const fs::path source = fs::path(TOLMARK_GENERATED_DIR) / signed_file.name;
  const fs::path p = fs::temp_directory_path() / ("tolmark-changing-" + std::to_string(::getpid()));
  // Works on a copy because the resizing destroys the contents, and overwriting copes with a file
  // left behind by an earlier run.
  fs::copy_file(source, p, fs::copy_options::overwrite_existing);
  const auto full = fs::file_size(p);
  std::atomic<bool> stop{false};
  std::thread changer([&] {
    // Sizes run 0, 977, 1954 and so on, wrapping below full + 4096, so the file is at times empty,
    // cut short or extended with zeros. Once it has been cut, growing it again brings back zeros
    // and not the old bytes.
    for (std::uintmax_t i = 0; !stop; ++i) fs::resize_file(p, (i * 977) % (full + 4096));
  });
  NativePlatform platform;
  const std::u16string wide = utf16_from_bytes(p.native());
  for (int i = 0; i < 2000; ++i) {
    const std::u16string report = build_report(platform, wide.c_str());
    // The text depends on timing, so no exact report can be expected; what must hold is that it
    // contains no null character.
    EXPECT_EQ(report.find(u'\0'), std::u16string::npos);
  }
  stop = true;
  // The thread must finish before the file is removed: resize_file throws on a missing path, and
  // an exception leaving a thread ends the process.
  changer.join();
  fs::remove(p);
}

}  // namespace
}  // namespace tolmark
