#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <thread>

#include "common/text_codec.hpp"
#include "generated.hpp"
#include "platform/native/native_platform.hpp"
#include "report/module_state.hpp"
#include "report/report.hpp"
#include "scratch.hpp"

namespace tolmark {
namespace {

namespace fs = std::filesystem;

// Reports asked for from many threads at once are those of a serial run.
TEST(NativeThreads, SixteenThreadsGiveTheSerialReports) {
  std::vector<std::u16string> paths;
  for (const auto& entry : fs::directory_iterator(TOLMARK_GENERATED_DIR))
    paths.push_back(utf16_from_bytes(entry.path().native()));
  ASSERT_GT(paths.size(), 50u);
  NativePlatform platform;
  module_notify(platform, dll_process_attach);
  std::vector<std::u16string> serial;
  for (const auto& p : paths) serial.push_back(build_report(platform, p.c_str()));
  std::vector<std::size_t> mismatches(16);
  std::vector<std::thread> threads;
  for (std::size_t t = 0; t < mismatches.size(); ++t)
    threads.emplace_back([&, t] {
      for (int round = 0; round < 3; ++round)
        for (std::size_t i = 0; i < paths.size(); ++i) {
          const std::size_t k = (i + t * 7) % paths.size();  // threads meet on different files
          if (build_report(platform, paths[k].c_str()) != serial[k]) ++mismatches[t];
        }
    });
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
  const testing::scratch_dir scratch;
  const fs::path p = scratch.path() / "changing.exe";
  fs::copy_file(source, p);
  const auto full = fs::file_size(p);
  std::atomic<bool> stop{false};
  std::thread changer([&] {
    for (std::uintmax_t i = 0; !stop; ++i) fs::resize_file(p, (i * 977) % (full + 4096));
  });
  NativePlatform platform;
  const std::u16string wide = utf16_from_bytes(p.native());
  for (int i = 0; i < 2000; ++i) {
    const std::u16string report = build_report(platform, wide.c_str());
    EXPECT_EQ(report.find(u'\0'), std::u16string::npos);
  }
  stop = true;
  changer.join();
}

}  // namespace
}  // namespace tolmark
