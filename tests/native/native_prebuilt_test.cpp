#include <gtest/gtest.h>

#include <filesystem>

#include "common/text_codec.hpp"
#include "generated.hpp"
#include "platform/native/native_platform.hpp"
#include "report/module_state.hpp"
#include "report/report.hpp"

namespace tolmark {
namespace {

namespace fs = std::filesystem;

TEST(NativePrebuilt, SignedFixtures) {
  NativePlatform platform;
  module_notify(platform, dll_process_attach);
  for (const auto& c : fixtures::signature_cases()) {
    const fs::path p = fs::path(TOLMARK_GENERATED_DIR) / c.name;
    ASSERT_TRUE(fs::exists(p)) << c.name;
    EXPECT_EQ(build_report(platform, utf16_from_bytes(p.native()).c_str()), c.report) << c.name;
  }
  module_notify(platform, dll_process_detach);
}

TEST(NativePrebuilt, ResourceCompilerFixtures) {
  for (const auto& c : fixtures::rc_cases()) {
    const fs::path p = fs::path(TOLMARK_GENERATED_DIR) / c.name;
    if (!fs::exists(p)) GTEST_SKIP() << "no Windows build, so no " << c.name;
    NativePlatform platform;
    EXPECT_EQ(build_report(platform, utf16_from_bytes(p.native()).c_str()), c.report) << c.name;
  }
}

}  // namespace
}  // namespace tolmark
