// wine_calls: what each file call that a report's own reading makes costs
// under Wine, against the least sequence that opens, reads and closes a file.
//   wine_calls [--passes N] LIST
//   wine_calls --only K LIST
// With --only, sequence K (counted from 0 in the order printed) alone runs
// once over the list, so that a trace of the server's requests
// (WINEDEBUG=+server) shows what it asks.
// LIST has a UTF-8 path a line. Each sequence is run over every file of the
// list, the sequences taken in turn, N rounds (5 unless given); each row is
// the median over the rounds of the microseconds a file. A sequence's row
// less the row above it is what its one added call costs.

#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

namespace {

std::wstring widen(const std::string& s) {
  std::wstring w(s.size() + 1, L'\0');
  w.resize(MultiByteToWideChar(CP_UTF8, 0, s.c_str(), -1, w.data(), static_cast<int>(w.size())));
  if (!w.empty()) w.pop_back();
  return w;
}

HANDLE open(const wchar_t* path) {
  return CreateFileW(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                     FILE_ATTRIBUTE_NORMAL, nullptr);
}

DWORD read_at(HANDLE h, ULONGLONG offset, void* buffer, DWORD length) {
  OVERLAPPED at{};
  at.Offset = static_cast<DWORD>(offset);
  at.OffsetHigh = static_cast<DWORD>(offset >> 32);
  DWORD got = 0;
  if (!ReadFile(h, buffer, length, &got, &at)) return 0;
  return got;
}

unsigned char page[65536];
volatile unsigned sink;

// The calls of one sequence; each is a prefix of the plugin's own file use,
// or a variant of one step. The offsets are named in an OVERLAPPED unless
// the step says "at the file pointer".
enum step : unsigned {
  type = 1,                // GetFileType after the open
  head = 2,                // 4 KiB at 0
  head_exact = 4,          // 64 bytes at 0 instead
  size = 8,                // GetFileSizeEx
  second = 16,             // 4 KiB at 40 KiB
  second_small = 32,       // 16 bytes at 40 KiB instead
  table = 64,              // 64 KiB at 0 (a certificate table's first read)
  attributes = 128,        // GetFileAttributesW before the open (the host's look)
  info = 256,              // GetFileInformationByHandle: the size and the kind in one call
  head_position = 512,     // 4 KiB at the file pointer, which the open leaves at 0
  second_position = 1024,  // SetFilePointerEx to 40 KiB, then 4 KiB at the file pointer
  alone = 0x8000,          // no open at all
};

struct sequence {
  const char* name;
  unsigned steps;
};

const sequence sequences[] = {
    {"CreateFileW + CloseHandle", 0},
    {"  + GetFileType", type},
    {"  + ReadFile 4 KiB at 0, named in an OVERLAPPED", type | head},
    {"  (ReadFile 64 bytes at 0 instead)", type | head_exact},
    {"  + GetFileSizeEx", type | head | size},
    {"  + ReadFile 4 KiB at 40 KiB", type | head | size | second},
    {"  (ReadFile 16 bytes at 40 KiB instead)", type | head | size | second_small},
    {"  (ReadFile 64 KiB at 0 instead)", type | head | size | table},
    {"open, ReadFile 4 KiB, close (no GetFileType)", head},
    {"type, ReadFile 4 KiB at the file pointer", type | head_position},
    {"  + GetFileSizeEx", type | head_position | size},
    {"  + SetFilePointerEx, ReadFile 4 KiB at 40 KiB",
     type | head_position | size | second_position},
    {"GetFileInformationByHandle for type and size", info | head},
    {"GetFileAttributesW alone", attributes | alone},
};

void run(const std::wstring& path, unsigned steps) {
  if (steps & attributes) {
    sink = GetFileAttributesW(path.c_str());
    if (steps & alone) return;
  }
  const HANDLE h = open(path.c_str());
  if (h == INVALID_HANDLE_VALUE) return;
  if (steps & type) sink = GetFileType(h);
  if (steps & info) {
    BY_HANDLE_FILE_INFORMATION i;
    sink = GetFileInformationByHandle(h, &i) ? i.nFileSizeLow : 0;
  }
  if (steps & head) sink = read_at(h, 0, page, 4096);
  if (steps & head_position) {
    DWORD got = 0;
    sink = ReadFile(h, page, 4096, &got, nullptr) ? got : 0;
  }
  if (steps & head_exact) sink = read_at(h, 0, page, 64);
  if (steps & size) {
    LARGE_INTEGER s;
    sink = GetFileSizeEx(h, &s) ? static_cast<unsigned>(s.QuadPart) : 0;
  }
  if (steps & second) sink = read_at(h, 40960, page, 4096);
  if (steps & second_small) sink = read_at(h, 40960, page, 16);
  if (steps & second_position) {
    LARGE_INTEGER to;
    to.QuadPart = 40960;
    DWORD got = 0;
    sink = SetFilePointerEx(h, to, nullptr, FILE_BEGIN) && ReadFile(h, page, 4096, &got, nullptr)
               ? got
               : 0;
  }
  if (steps & table) sink = read_at(h, 0, page, 65536);
  CloseHandle(h);
}

}  // namespace

int main(int argc, char** argv) {
  int passes = 5;
  int only = -1;
  int at = 1;
  if (argc > 3 && std::strcmp(argv[1], "--passes") == 0) {
    passes = std::atoi(argv[2]);
    at = 3;
  } else if (argc > 3 && std::strcmp(argv[1], "--only") == 0) {
    only = std::atoi(argv[2]);
    at = 3;
  }
  if (at != argc - 1 || passes < 1) return 2;
  std::ifstream list(argv[at]);
  std::vector<std::wstring> files;
  for (std::string line; std::getline(list, line);)
    if (!line.empty()) files.push_back(widen(line));
  if (files.empty()) return 2;
  LARGE_INTEGER frequency;
  QueryPerformanceFrequency(&frequency);
  constexpr std::size_t n = sizeof sequences / sizeof *sequences;
  if (only >= 0) {
    if (static_cast<std::size_t>(only) >= n) return 2;
    for (const std::wstring& f : files) run(f, sequences[only].steps);
    return 0;
  }
  std::vector<std::vector<double>> times(n);
  for (const std::wstring& f : files) run(f, type | head | size | second);  // warm the caches
  for (int pass = 0; pass < passes; ++pass)
    for (std::size_t s = 0; s < n; ++s) {
      LARGE_INTEGER t0, t1;
      QueryPerformanceCounter(&t0);
      for (const std::wstring& f : files) run(f, sequences[s].steps);
      QueryPerformanceCounter(&t1);
      times[s].push_back(1e6 * static_cast<double>(t1.QuadPart - t0.QuadPart) /
                         static_cast<double>(frequency.QuadPart) /
                         static_cast<double>(files.size()));
    }
  std::printf("%zu files, %d rounds; us a file: median (min-max)\n", files.size(), passes);
  for (std::size_t s = 0; s < n; ++s) {
    std::vector<double>& t = times[s];
    std::sort(t.begin(), t.end());
    std::printf("  %-48s %7.2f (%.2f-%.2f)\n", sequences[s].name, t[t.size() / 2], t.front(),
                t.back());
  }
  return 0;
}
