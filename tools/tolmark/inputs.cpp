#include "inputs.hpp"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <utility>
#include <vector>

namespace tolmark_tool {
namespace {

struct dir_closer {
  void operator()(DIR* d) const { ::closedir(d); }
};

using identity = std::pair<dev_t, ino_t>;

std::string joined(const std::string& dir, const char* name) {
  std::string path = dir;
  if (path.empty() || path.back() != '/') path += '/';
  return path + name;
}

// `ancestors` holds the directories from the top down to `dir`, `dir` last.
bool walk_below(const std::string& dir, bool follow, std::vector<identity>& ancestors,
                input_sink& sink) {
  std::vector<std::pair<std::string, unsigned char>> entries;
  {
    const std::unique_ptr<DIR, dir_closer> d{::opendir(dir.c_str())};
    if (!d) return sink.error(dir, std::strerror(errno));
    errno = 0;
    while (const dirent* e = ::readdir(d.get())) {
      if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0)
        entries.emplace_back(e->d_name, e->d_type);
      errno = 0;
    }
    if (errno != 0) return sink.error(dir, std::strerror(errno));
  }
  std::sort(entries.begin(), entries.end());
  for (const auto& [name, type] : entries) {
    std::string path = joined(dir, name.c_str());
    bool is_dir = type == DT_DIR, is_regular = type == DT_REG;
    struct stat st {};
    // The entry's own type decides unless it is a link to follow, or the
    // file system does not say; a directory's identity matters only for
    // loops, which only links make.
    if (type == DT_UNKNOWN || (follow && (type == DT_LNK || type == DT_DIR))) {
      if ((follow ? ::stat(path.c_str(), &st) : ::lstat(path.c_str(), &st)) != 0) {
        if (!sink.error(path, std::strerror(errno))) return false;
        continue;
      }
      is_dir = S_ISDIR(st.st_mode);
      is_regular = S_ISREG(st.st_mode);
    }
    if (is_regular) {
      if (!sink.file(std::move(path))) return false;
    } else if (is_dir) {
      const identity id{st.st_dev, st.st_ino};
      if (follow && std::find(ancestors.begin(), ancestors.end(), id) != ancestors.end()) {
        if (!sink.error(path, "directory loop: not entered again")) return false;
        continue;
      }
      ancestors.push_back(id);
      const bool go_on = walk_below(path, follow, ancestors, sink);
      ancestors.pop_back();
      if (!go_on) return false;
    }
  }
  return true;
}

}  // namespace

bool walk_tree(const std::string& dir, bool follow, input_sink& sink) {
  struct stat st {};
  if (::stat(dir.c_str(), &st) != 0) return sink.error(dir, std::strerror(errno));
  std::vector<identity> ancestors{{st.st_dev, st.st_ino}};
  return walk_below(dir, follow, ancestors, sink);
}

bool read_list(int fd, char delimiter, input_sink& sink) {
  // Read 16 KiB at a time, into room left as it is until then, and cut at
  // the delimiters; a name that runs over the end of a piece is carried
  // over to the next.
  constexpr std::size_t piece_size = std::size_t{16} << 10;
  const std::unique_ptr<char[]> piece(new char[piece_size]);
  std::size_t at = 0, held = 0;
  std::string name;
  const auto give = [&]() {
    if (delimiter == '\n' && !name.empty() && name.back() == '\r') name.pop_back();
    const bool go_on = name.empty() || sink.file(std::move(name));
    name.clear();
    return go_on;
  };
  for (;;) {
    if (at == held) {
      // Nothing is held: the next read may wait for a writer.
      if (!sink.pause()) return false;
      ssize_t got;
      do got = ::read(fd, piece.get(), piece_size);
      while (got < 0 && errno == EINTR);
      if (got <= 0) break;  // the end, or a list that cannot be read on
      at = 0;
      held = static_cast<std::size_t>(got);
    }
    const char* const from = piece.get() + at;
    const auto* const end = static_cast<const char*>(std::memchr(from, delimiter, held - at));
    if (!end) {
      name.append(from, held - at);
      at = held;
      continue;
    }
    name.append(from, static_cast<std::size_t>(end - from));
    at += static_cast<std::size_t>(end - from) + 1;
    if (!give()) return false;
  }
  // The last name, when no delimiter ends it.
  return give();
}

}  // namespace tolmark_tool
