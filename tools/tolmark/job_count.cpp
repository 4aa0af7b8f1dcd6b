#include "job_count.hpp"

#include <sched.h>

#include <algorithm>
#include <charconv>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>

namespace tolmark_tool {
namespace {

bool number(std::string_view text, unsigned long long& value) {
  if (text.empty()) return false;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  return ec == std::errc{} && end == text.data() + text.size();
}

std::string file_text(const std::string& path) {
  std::ifstream in(path);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The cgroup v2 path of this process ("0::/a/b"), empty when there is none.
std::string own_cgroup() {
  const std::string text = file_text("/proc/self/cgroup");
  for (std::size_t at = 0; at < text.size();) {
    std::size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    const std::string_view line{text.data() + at, end - at};
    if (line.starts_with("0::")) return std::string{line.substr(3)};
    at = end + 1;
  }
  return {};
}

}  // namespace

unsigned cpus_of_quota(std::string_view cpu_max) {
  while (!cpu_max.empty() && (cpu_max.back() == '\n' || cpu_max.back() == ' '))
    cpu_max.remove_suffix(1);
  const std::size_t space = cpu_max.find(' ');
  if (space == std::string_view::npos) return 0;
  unsigned long long quota = 0, period = 0;
  if (!number(cpu_max.substr(space + 1), period) || period == 0) return 0;
  if (!number(cpu_max.substr(0, space), quota) || quota == 0) return 0;  // "max" among them
  const unsigned long long cpus = (quota + period - 1) / period;
  return cpus > 4096 ? 4096 : static_cast<unsigned>(cpus);
}

unsigned default_jobs() {
  unsigned jobs = 0;
  cpu_set_t set;
  CPU_ZERO(&set);
  if (::sched_getaffinity(0, sizeof set, &set) == 0) jobs = static_cast<unsigned>(CPU_COUNT(&set));
  if (jobs == 0) jobs = std::thread::hardware_concurrency();
  // The process's own cgroup and each above it, up to the root.
  std::string group = own_cgroup();
  if (!group.empty() && group.front() == '/') {
    for (;;) {
      const unsigned quota = cpus_of_quota(
          file_text("/sys/fs/cgroup" + (group == "/" ? std::string{} : group) + "/cpu.max"));
      if (quota > 0 && (jobs == 0 || quota < jobs)) jobs = quota;
      if (group.size() <= 1) break;
      group.erase(std::max<std::size_t>(group.rfind('/'), 1));
    }
  }
  return std::max(jobs, 1u);
}

}  // namespace tolmark_tool
