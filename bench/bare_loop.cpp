// The floor of many threads over many files: THREADS threads take the files
// of LIST from one atomic index and each opens its file, checks that it is a
// regular one, reads its first page and closes it; no decoding, no output.
// Prints the files read. The figure is the process's wall time.
//
//   bare_loop THREADS LIST

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: bare_loop THREADS LIST\n");
    return 2;
  }
  const int threads = std::atoi(argv[1]);
  std::vector<std::string> files;
  {
    std::ifstream in(argv[2]);
    for (std::string line; std::getline(in, line);)
      if (!line.empty()) files.push_back(line);
  }
  if (threads < 1) return 2;
  std::atomic<std::size_t> next{0}, read{0};
  const auto work = [&] {
    char page[4096];
    std::size_t mine = 0;
    for (std::size_t i; (i = next.fetch_add(1, std::memory_order_relaxed)) < files.size();) {
      const int fd = ::open(files[i].c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
      if (fd < 0) continue;
      struct stat st {};
      if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && ::pread(fd, page, sizeof page, 0) > 0)
        ++mine;
      ::close(fd);
    }
    read.fetch_add(mine);
  };
  std::vector<std::thread> pool;
  for (int t = 1; t < threads; ++t) pool.emplace_back(work);
  work();
  for (std::thread& t : pool) t.join();
  std::printf("%zu\n", read.load());
  return 0;
}
