#pragma once

// How many files to describe at a time by default: one for each CPU this
// process may run on.

#include <string_view>

namespace tolmark_tool {

// The CPUs that the bandwidth limit of one cgroup (its cpu.max, "QUOTA
// PERIOD" or "max PERIOD") lets a process use in full, rounded up; 0 when
// there is no limit or the text is not in that form.
unsigned cpus_of_quota(std::string_view cpu_max);

// The CPUs of this process's affinity mask, fewer where the cgroup it runs
// in, or one above it, holds it to less; at least 1.
unsigned default_jobs();

}  // namespace tolmark_tool
