// nbxhost: loads an information plugin the way a file-panel host does and
// prints what it reports for each file.

#include <fcntl.h>
#include <io.h>
#include <windows.h>
// after windows.h, which it builds on
#include <psapi.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <fstream>
#include <string>
#include <vector>

#include "common/text_codec.hpp"

namespace {

using get_info_fn = wchar_t*(__cdecl*)(const void* record, const wchar_t* path);
using free_string_fn = void(__cdecl*)(wchar_t* report);

// Zeroed and larger than any layout of the host's record; the plugin reads
// the attribute byte at 88 only.
constexpr std::size_t record_size = 1024;
constexpr std::size_t attribute_offset = 88;

enum class output { rendered, escaped, exact };

const char usage[] =
    "usage: nbxhost [options] PLUGIN [FILE...]\n"
    "Loads PLUGIN, asks it for the report of each FILE and hands every report back.\n"
    "  --escaped          one line per file: the report with every code unit outside\n"
    "                     printable ASCII written \\uXXXX, a backslash doubled; '-' for none\n"
    "  --exact            the report's UTF-16LE bytes, each followed by a UTF-16 NUL\n"
    "                     (a file without a report gives the NUL alone)\n"
    "  (default)          the report laid out for reading\n"
    "  --attr HEX         pass HEX as the record's attribute byte instead of the file's own\n"
    "  --files-from LIST  also read paths from LIST (UTF-8, one per line)\n"
    "  --repeat N         run over all files N times (output of the first run only)\n"
    "  --threads N        then run over all files from N threads at once and check\n"
    "                     that every report equals the first run's\n"
    "  --memory           print the process's private bytes after the first run and\n"
    "                     after the last one to standard error\n"
    "Exit status: 0 when every file had a report, 1 when some had none, 2 on usage or\n"
    "load errors.\n"
    "\n"
    "usage: nbxhost --loader [--files-from LIST] [FILE...]\n"
    "Asks the loader to map each FILE as an image for its resources\n"
    "(LoadLibraryExW with LOAD_LIBRARY_AS_IMAGE_RESOURCE) and prints one line a\n"
    "file: 'mapped', or 'refused' and the error code.\n"
    "  --loader-flags HEX  the flags to load with instead (HEX: 0x22 also as a data file)\n";

std::string narrow(const std::wstring& text) {
  return tolmark::utf8_from_utf16(
      std::u16string_view{reinterpret_cast<const char16_t*>(text.data()), text.size()});
}

std::wstring widen(const std::string& bytes) {
  const std::u16string text = tolmark::utf16_from_bytes(bytes);
  return std::wstring(text.begin(), text.end());
}

void put(const std::string& bytes) { std::fwrite(bytes.data(), 1, bytes.size(), stdout); }

std::size_t private_bytes() {
  PROCESS_MEMORY_COUNTERS_EX counters{};
  counters.cb = sizeof counters;
  GetProcessMemoryInfo(GetCurrentProcess(), reinterpret_cast<PROCESS_MEMORY_COUNTERS*>(&counters),
                       sizeof counters);
  // Wine leaves PrivateUsage at 0; the commit charge is the same figure.
  return counters.PrivateUsage ? counters.PrivateUsage : counters.PagefileUsage;
}

std::vector<unsigned char> record_for(const std::wstring& file, long forced_attributes) {
  std::vector<unsigned char> record(record_size);
  DWORD attributes = GetFileAttributesW(file.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) attributes = 0;
  record[attribute_offset] = forced_attributes >= 0 ? static_cast<unsigned char>(forced_attributes)
                                                    : static_cast<unsigned char>(attributes & 0xFF);
  return record;
}

// How a call without a report is kept for comparing runs: no report holds a
// control character other than the markup.
constexpr const wchar_t* no_report = L"\x1f(none)";

// What one call gives, kept for comparing runs.
std::wstring report_of(get_info_fn get_info, free_string_fn free_string,
                       const std::vector<unsigned char>& record, const std::wstring& file) {
  wchar_t* report = get_info(record.data(), file.c_str());
  std::wstring text = report ? report : no_report;
  free_string(report);
  return text;
}

// One thread's share of the concurrent run: every file three times, each
// report compared with the first run's.
struct job {
  get_info_fn get_info;
  free_string_fn free_string;
  const std::vector<std::wstring>* files;
  const std::vector<std::wstring>* expected;
  long forced;
  std::size_t offset;  // threads meet on different files
  std::size_t mismatches;
};

DWORD WINAPI run_job(void* arg) {
  auto& j = *static_cast<job*>(arg);
  for (int round = 0; round < 3; ++round)
    for (std::size_t i = 0; i < j.files->size(); ++i) {
      const std::size_t k = (i + j.offset) % j.files->size();
      const auto record = record_for((*j.files)[k], j.forced);
      if (report_of(j.get_info, j.free_string, record, (*j.files)[k]) != (*j.expected)[k])
        ++j.mismatches;
    }
  return 0;
}

// One line a file: whether the loader maps it as an image for its resources.
int probe_loader(const std::vector<std::wstring>& files, DWORD flags) {
  // A refused image must not bring up a dialog box.
  SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX);
  for (const std::wstring& file : files) {
    const HMODULE module = LoadLibraryExW(file.c_str(), nullptr, flags);
    if (module) {
      FreeLibrary(module);
      put("mapped\n");
    } else {
      char line[32];
      std::snprintf(line, sizeof line, "refused %lu\n", GetLastError());
      put(line);
    }
  }
  std::fflush(stdout);
  return 0;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  _setmode(_fileno(stdout), _O_BINARY);
  // A buffer of our own, flushed after each file: standard output on a
  // character device (a console, or the null device) is otherwise left
  // without one, and Wine's C run-time then writes it a byte at a time, a
  // system call each, which would weigh on every timing of the plugin.
  std::setvbuf(stdout, nullptr, _IOFBF, 1 << 16);
  output mode = output::rendered;
  long forced_attributes = -1;
  unsigned long repeat = 1;
  unsigned long threads = 0;
  bool memory = false;
  bool loader = false;
  DWORD loader_flags = LOAD_LIBRARY_AS_IMAGE_RESOURCE;
  std::vector<std::wstring> args;
  std::vector<std::wstring> lists;
  for (int i = 1; i < argc; ++i) {
    const std::wstring arg = argv[i];
    const bool has_value = i + 1 < argc;
    if (arg == L"--escaped") {
      mode = output::escaped;
    } else if (arg == L"--exact") {
      mode = output::exact;
    } else if (arg == L"--attr" && has_value) {
      forced_attributes = std::wcstol(argv[++i], nullptr, 16) & 0xFF;
    } else if (arg == L"--repeat" && has_value) {
      repeat = std::wcstoul(argv[++i], nullptr, 10);
    } else if (arg == L"--threads" && has_value) {
      threads = std::wcstoul(argv[++i], nullptr, 10);
    } else if (arg == L"--loader") {
      loader = true;
    } else if (arg == L"--loader-flags" && has_value) {
      loader = true;
      loader_flags = std::wcstoul(argv[++i], nullptr, 16);
    } else if (arg == L"--memory") {
      memory = true;
    } else if (arg == L"--files-from" && has_value) {
      lists.push_back(argv[++i]);
    } else if (arg == L"--help") {
      std::fputs(usage, stdout);
      return 0;
    } else if (arg.size() > 1 && arg[0] == L'-' && arg[1] == L'-') {
      std::fputs(usage, stderr);
      return 2;
    } else {
      args.push_back(arg);
    }
  }
  if ((args.empty() && !loader) || repeat == 0) {
    std::fputs(usage, stderr);
    return 2;
  }
  // WaitForMultipleObjects waits for at most this many handles at once.
  if (threads > MAXIMUM_WAIT_OBJECTS) {
    std::fprintf(stderr, "nbxhost: --threads takes at most %d\n", MAXIMUM_WAIT_OBJECTS);
    return 2;
  }
  std::vector<std::wstring> files(args.begin() + (loader ? 0 : 1), args.end());
  for (const std::wstring& list : lists) {
    std::ifstream in(narrow(list), std::ios::binary);
    if (!in) {
      std::fprintf(stderr, "nbxhost: %s: cannot read the list\n", narrow(list).c_str());
      return 2;
    }
    for (std::string line; std::getline(in, line);) {
      if (!line.empty() && line.back() == '\r') line.pop_back();
      if (!line.empty()) files.push_back(widen(line));
    }
  }

  if (loader) return probe_loader(files, loader_flags);
  const std::wstring plugin = args.front();
  const HMODULE module = LoadLibraryW(plugin.c_str());
  if (!module) {
    std::fprintf(stderr, "nbxhost: %s: cannot load (error %lu)\n", narrow(plugin).c_str(),
                 GetLastError());
    return 2;
  }
  const auto get_info = reinterpret_cast<get_info_fn>(
      reinterpret_cast<void*>(GetProcAddress(module, "Nubo_GetInfoW")));
  const auto free_string = reinterpret_cast<free_string_fn>(
      reinterpret_cast<void*>(GetProcAddress(module, "Nubo_FreeStringW")));
  if (!get_info || !free_string) {
    std::fprintf(stderr, "nbxhost: %s: Nubo_GetInfoW or Nubo_FreeStringW missing\n",
                 narrow(plugin).c_str());
    FreeLibrary(module);
    return 2;
  }

  bool all_reported = true;
  std::size_t after_first = 0;
  std::vector<std::wstring> first_run;
  for (unsigned long run = 0; run < repeat; ++run) {
    const bool print = run == 0;
    for (const std::wstring& file : files) {
      const std::vector<unsigned char> record = record_for(file, forced_attributes);
      wchar_t* report = get_info(record.data(), file.c_str());
      if (!report) all_reported = false;
      if (print) {
        const std::wstring text = report ? report : L"";
        first_run.push_back(report ? text : no_report);
        const std::u16string_view view{reinterpret_cast<const char16_t*>(text.data()), text.size()};
        switch (mode) {
          case output::exact:
            std::fwrite(text.data(), sizeof(wchar_t), text.size() + 1, stdout);
            break;
          case output::escaped: put(report ? tolmark::escaped_line(view) + "\n" : "-\n"); break;
          case output::rendered:
            if (files.size() > 1) put("======== " + narrow(file) + "\n");
            put(report             ? tolmark::utf8_from_utf16(tolmark::rendered_text(view))
                : files.size() > 1 ? "(no report)\n"
                                   : "");
            break;
        }
        std::fflush(stdout);  // each report handed on as it comes
      }
      free_string(report);
    }
    if (run == 0) after_first = private_bytes();
  }
  if (memory)
    std::fprintf(stderr, "private bytes: %zu after the first run, %zu after %lu runs (%lu calls)\n",
                 after_first, private_bytes(), repeat,
                 repeat * static_cast<unsigned long>(files.size()));

  if (threads > 0) {
    std::vector<job> jobs(threads);
    std::vector<HANDLE> handles;
    for (std::size_t t = 0; t < jobs.size(); ++t) {
      jobs[t] = {get_info, free_string, &files, &first_run, forced_attributes, t * 7, 0};
      handles.push_back(CreateThread(nullptr, 0, run_job, &jobs[t], 0, nullptr));
    }
    WaitForMultipleObjects(static_cast<DWORD>(handles.size()), handles.data(), TRUE, INFINITE);
    std::size_t mismatches = 0;
    for (std::size_t t = 0; t < jobs.size(); ++t) {
      CloseHandle(handles[t]);
      mismatches += jobs[t].mismatches;
    }
    std::fprintf(stderr, "threads: %lu threads x 3 runs over %zu files, %zu reports differ\n",
                 threads, files.size(), mismatches);
    if (mismatches) all_reported = false, repeat = 0;
  }
  std::fflush(stdout);
  FreeLibrary(module);
  if (repeat == 0) return 3;  // threads saw other reports than the first run
  return all_reported ? 0 : 1;
}
