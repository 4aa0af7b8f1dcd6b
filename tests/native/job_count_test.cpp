#include "job_count.hpp"

#include <sched.h>

#include <gtest/gtest.h>

#include <string_view>

namespace tolmark_tool {
namespace {

TEST(JobCount, QuotaIsRoundedUpToWholeCpus) {
  const struct {
    std::string_view cpu_max;
    unsigned cpus;
  } cases[] = {
      {"max 100000\n", 0},     // no limit
      {"200000 100000\n", 2},  // two CPUs
      {"150000 100000", 2},    // one and a half: the half is a CPU of its own
      {"50000 100000\n", 1},   // half a CPU is still one worker
      {"100000 100000", 1},
      {"1600000 100000\n", 16},
      {"", 0},
      {"200000", 0},      // no period
      {"200000 0\n", 0},  // a period of nothing
      {"0 100000\n", 0},
      {"-1 100000\n", 0},
      {"2x 100000\n", 0},
      {"200000 100000 5\n", 0},
  };
  for (const auto& c : cases) EXPECT_EQ(cpus_of_quota(c.cpu_max), c.cpus) << c.cpu_max;
}

TEST(JobCount, DefaultFollowsTheAffinityMask) {
  cpu_set_t saved;
  ASSERT_EQ(::sched_getaffinity(0, sizeof saved, &saved), 0);
  const unsigned all = default_jobs();
  EXPECT_GE(all, 1u);
  EXPECT_LE(all, static_cast<unsigned>(CPU_COUNT(&saved)));
  // Held to one CPU, the process starts one job.
  int first = 0;
  while (!CPU_ISSET(first, &saved)) ++first;
  cpu_set_t one;
  CPU_ZERO(&one);
  CPU_SET(first, &one);
  ASSERT_EQ(::sched_setaffinity(0, sizeof one, &one), 0);
  const unsigned pinned = default_jobs();
  ASSERT_EQ(::sched_setaffinity(0, sizeof saved, &saved), 0);
  EXPECT_EQ(pinned, 1u);
}

}  // namespace
}  // namespace tolmark_tool
