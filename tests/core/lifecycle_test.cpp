#include <gtest/gtest.h>

#include "fake_platform.hpp"
#include "report/module_state.hpp"

namespace tolmark {
namespace {

using testing::FakePlatform;
using log_lines = std::vector<std::string>;

TEST(Lifecycle, AttachLoadsTheShimAndItsEntryDetachReleasesIt) {
  FakePlatform fake;
  fake.library = &fake;
  fake.entry = &fake.log;
  module_notify(fake, dll_process_attach);
  EXPECT_EQ(shim_module, &fake);
  EXPECT_EQ(shim_get_file_version, &fake.log);
  module_notify(fake, dll_process_detach);
  EXPECT_EQ(shim_module, nullptr);
  EXPECT_EQ(fake.log, (log_lines{"load_library mscoree.dll", "get_proc_address GetFileVersion",
                                 "free_library"}));
}

TEST(Lifecycle, MissingShimLeavesBothNullAndDetachReleasesNothing) {
  FakePlatform fake;
  module_notify(fake, dll_process_attach);
  EXPECT_EQ(shim_module, nullptr);
  EXPECT_EQ(shim_get_file_version, nullptr);
  module_notify(fake, dll_process_detach);
  EXPECT_EQ(fake.log, (log_lines{"load_library mscoree.dll"}));
}

TEST(Lifecycle, MissingEntryKeepsTheLibraryUntilDetach) {
  FakePlatform fake;
  fake.library = &fake;
  module_notify(fake, dll_process_attach);
  EXPECT_EQ(shim_module, &fake);
  EXPECT_EQ(shim_get_file_version, nullptr);
  module_notify(fake, dll_process_detach);
  EXPECT_EQ(fake.count("free_library"), 1u);
}

TEST(Lifecycle, ThreadAndUnknownNotificationsChangeNothing) {
  FakePlatform fake;
  fake.library = &fake;
  fake.entry = &fake.log;
  module_notify(fake, dll_process_attach);
  fake.log.clear();
  for (std::uint32_t reason : {dll_thread_attach, dll_thread_detach, 4u, 0xFFFFFFFFu}) {
    module_notify(fake, reason);
    EXPECT_EQ(shim_module, &fake);
    EXPECT_EQ(shim_get_file_version, &fake.log);
  }
  EXPECT_TRUE(fake.log.empty());
  module_notify(fake, dll_process_detach);
}

}  // namespace
}  // namespace tolmark
