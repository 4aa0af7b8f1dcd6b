// In-process benchmarks of the report: reports per second over a corpus
// (TOLMARK_BENCH_LIST, one path a line), and the header probe turning away a
// file that is no executable.

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "common/text_codec.hpp"
#include "platform/native/native_platform.hpp"
#include "producers/exe_header.hpp"
#include "report/module_state.hpp"
#include "report/report.hpp"

namespace {

// Drives two Google Benchmark loops: one builds a report for the corpus paths in turn, the other
// opens one generated text file and probes its header on each pass. The corpus comes back empty
// when the variable is unset or its list can't be read, and the first benchmark then skips with an
// error.
std::vector<std::u16string> corpus() {
  std::vector<std::u16string> paths;
  const char* list = std::getenv("TOLMARK_BENCH_LIST");
  if (!list) return paths;
  std::ifstream in(list);
  for (std::string line; std::getline(in, line);) paths.push_back(tolmark::utf16_from_bytes(line));
  return paths;
}

void reports_over_corpus(benchmark::State& state) {
  // Static, as the library may call this function several times while it settles the iteration
  // count; the list is read once.
  static const std::vector<std::u16string> paths = corpus();
  if (paths.empty()) {
    state.SkipWithError("set TOLMARK_BENCH_LIST to a list of files");
    return;
  }
  tolmark::NativePlatform platform;
  // Attach and detach stand outside the loop, so neither is timed.
  tolmark::module_notify(platform, tolmark::dll_process_attach);
  std::size_t i = 0;
  // The index wraps: with 3 paths, the fourth iteration takes the first again.
  for (auto _ : state)
    benchmark::DoNotOptimize(tolmark::build_report(platform, paths[i++ % paths.size()].c_str()));
  state.SetItemsProcessed(state.iterations());
  tolmark::module_notify(platform, tolmark::dll_process_detach);
}
BENCHMARK(reports_over_corpus);

void header_probe_on_a_text_file(benchmark::State& state) {
  const auto path = std::filesystem::temp_directory_path() / "tolmark-bench-text.txt";
  // The temporary stream closes at the end of this statement, so all 4096 bytes are written before
  // the loop opens the file.
  std::ofstream(path) << std::string(4096, 'x');
  const std::u16string wide = tolmark::utf16_from_bytes(path.native());
  tolmark::NativePlatform platform;
  // The open is timed along with the probe.
  for (auto _ : state)
    benchmark::DoNotOptimize(tolmark::exe_header_block(*platform.open_report(wide.c_str())));
  state.SetItemsProcessed(state.iterations());
  std::filesystem::remove(path);
}
BENCHMARK(header_probe_on_a_text_file);

}  // namespace

BENCHMARK_MAIN();
