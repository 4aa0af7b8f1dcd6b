// wine_stages: where a report's time goes under Wine, stage by stage, with
// the plugin's own platform and readers.
//   wine_stages [--passes N] PLAN
// PLAN is barecalls' --plan list (SERVICES<TAB>PATH a line). Each row is run
// over every file of the plan, the rows taken in turn, N rounds (5 unless
// given), and gives the median over the rounds of the microseconds a file.
// With PLUGIN set to the DLL's path, the DLL's own entry point is timed too.

#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "pe/certificate_table.hpp"
#include "pe/clr_metadata.hpp"
#include "pe/pe_image.hpp"
#include "pe/version_resource.hpp"
#include "platform/win32/win32_platform.hpp"
#include "report/module_state.hpp"
#include "report/report.hpp"

namespace {

struct file {
  std::wstring path;
  bool runtime = false, version = false, signature = false;
};

std::wstring widen(const std::string& s) {
  std::wstring w(s.size() + 1, L'\0');
  w.resize(MultiByteToWideChar(CP_UTF8, 0, s.c_str(), -1, w.data(), static_cast<int>(w.size())));
  if (!w.empty()) w.pop_back();
  return w;
}

const char16_t* u16(const std::wstring& w) { return reinterpret_cast<const char16_t*>(w.c_str()); }

volatile std::size_t sink;

tolmark::Win32Platform platform;

using get_info_fn = wchar_t*(__cdecl*)(const void* record, const wchar_t* path);
using free_string_fn = void(__cdecl*)(wchar_t* report);
get_info_fn get_info;
free_string_fn free_string;

// The guard's reading, up to `depth` of its steps: the open and the headers
// (1), the signature (2), the image (3), the CLI metadata (4), the version
// resource (5).
void guard(const file& f, int depth) {
  auto handle = platform.open_shared(u16(f.path));
  if (!handle) return;
  const auto headers = tolmark::image_headers::read(*handle);
  if (depth < 2) return;
  sink = tolmark::native_signature::read_embedded_signature(*handle, headers) != nullptr;
  if (depth < 3) return;
  const auto image = tolmark::pe_image::read(*handle, headers);
  if (!image || depth < 4) return;
  const auto clr = tolmark::read_clr_metadata(*image);
  sink = clr && clr->in_bounds;
  if (depth < 5) return;
  sink = tolmark::read_version_resource(*image, {}).has_value();
}

void version_services(const file& f) {
  if (!f.version) return;
  DWORD handle = 0;
  const DWORD size = GetFileVersionInfoSizeExW(FILE_VER_GET_NEUTRAL, f.path.c_str(), &handle);
  if (!size) return;
  std::vector<unsigned char> block(size);
  GetFileVersionInfoExW(FILE_VER_GET_NEUTRAL, f.path.c_str(), handle, size, block.data());
}

}  // namespace

int main(int argc, char** argv) {
  int passes = 5;
  int at = 1;
  if (argc > 3 && std::strcmp(argv[1], "--passes") == 0) {
    passes = std::atoi(argv[2]);
    at = 3;
  }
  if (at != argc - 1 || passes < 1) return 2;
  std::ifstream list(argv[at]);
  std::vector<file> files;
  for (std::string line; std::getline(list, line);) {
    const std::size_t tab = line.find('\t');
    if (tab == std::string::npos) continue;
    const std::string services = line.substr(0, tab);
    file f;
    f.runtime = services.find('r') != std::string::npos;
    f.version = services.find('v') != std::string::npos;
    f.signature = services.find('s') != std::string::npos;
    f.path = widen(line.substr(tab + 1));
    files.push_back(std::move(f));
  }
  if (files.empty()) return 2;
  tolmark::module_notify(platform, tolmark::dll_process_attach);
  // The plugin itself, when PLUGIN names it in the environment.
  if (const char* plugin = std::getenv("PLUGIN")) {
    const HMODULE module = LoadLibraryA(plugin);
    if (!module) return 2;
    get_info = reinterpret_cast<get_info_fn>(
        reinterpret_cast<void*>(GetProcAddress(module, "Nubo_GetInfoW")));
    free_string = reinterpret_cast<free_string_fn>(
        reinterpret_cast<void*>(GetProcAddress(module, "Nubo_FreeStringW")));
  }

  struct row {
    const char* name;
    std::function<void(const file&)> run;
  };
  const row rows[] = {
      {"GetFileAttributesW (the host's look)",
       [](const file& f) { sink = GetFileAttributesW(f.path.c_str()); }},
      {"open, headers, close", [](const file& f) { guard(f, 1); }},
      {"  + signature reader", [](const file& f) { guard(f, 2); }},
      {"  + image reader", [](const file& f) { guard(f, 3); }},
      {"  + CLI metadata reader", [](const file& f) { guard(f, 4); }},
      {"  + version resource reader (the whole guard)", [](const file& f) { guard(f, 5); }},
      {"version size and fill services", [](const file& f) { version_services(f); }},
      {"build_report (the plugin's whole report)",
       [](const file& f) { sink = tolmark::build_report(platform, u16(f.path)).size(); }},
      {"Nubo_GetInfoW (the plugin's report from its DLL)",
       [](const file& f) {
         if (!get_info) return;
         static const unsigned char record[1024] = {};
         wchar_t* report = get_info(record, f.path.c_str());
         sink = report != nullptr;
         free_string(report);
       }},
  };
  constexpr std::size_t n = sizeof rows / sizeof *rows;
  LARGE_INTEGER frequency;
  QueryPerformanceFrequency(&frequency);
  std::vector<std::vector<double>> times(n);
  for (const file& f : files) rows[n - 2].run(f);  // warm the caches
  for (int pass = 0; pass < passes; ++pass)
    for (std::size_t r = 0; r < n; ++r) {
      LARGE_INTEGER t0, t1;
      QueryPerformanceCounter(&t0);
      for (const file& f : files) rows[r].run(f);
      QueryPerformanceCounter(&t1);
      times[r].push_back(1e6 * static_cast<double>(t1.QuadPart - t0.QuadPart) /
                         static_cast<double>(frequency.QuadPart) /
                         static_cast<double>(files.size()));
    }
  std::printf("%zu files, %d rounds; us a file: median (min-max)\n", files.size(), passes);
  for (std::size_t r = 0; r < n; ++r) {
    if (r == n - 1 && !get_info) continue;  // no plugin named
    std::vector<double>& t = times[r];
    std::sort(t.begin(), t.end());
    std::printf("  %-48s %8.2f (%.2f-%.2f)\n", rows[r].name, t[t.size() / 2], t.front(), t.back());
  }
  tolmark::module_notify(platform, tolmark::dll_process_detach);
  return 0;
}
