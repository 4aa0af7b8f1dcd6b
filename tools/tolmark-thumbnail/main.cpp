// tolmark-thumbnail: writes a Windows executable's own icon as a PNG, for
// the desktop's thumbnailers.
//   tolmark-thumbnail [-v] [-s SIZE] INPUT OUTPUT.png
// -v says on standard error which image of the icon group was taken.
// Exit status 0 when written, 1 when the file has no icon that can be read,
// 2 on a usage error.

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "thumbnail.hpp"

namespace {

int usage() {
  std::fputs("usage: tolmark-thumbnail [-v] [-s SIZE] INPUT OUTPUT.png\n", stderr);
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  unsigned long size = 128;
  int i = 1;
  bool verbose = false;
  if (i < argc && std::strcmp(argv[i], "-v") == 0) {
    verbose = true;
    ++i;
  }
  if (i < argc && std::strcmp(argv[i], "-s") == 0) {
    if (i + 1 >= argc) return usage();
    char* end = nullptr;
    size = std::strtoul(argv[i + 1], &end, 10);
    if (*argv[i + 1] == '\0' || *end != '\0' || size == 0 || size > 1024) return usage();
    i += 2;
  }
  if (argc - i != 2) return usage();
  std::string why, chosen;
  const auto png =
      tolmark::thumbnail::icon_png(argv[i], static_cast<std::uint32_t>(size), why, &chosen);
  if (verbose && !png.empty()) std::fprintf(stderr, "%s: %s\n", argv[i], chosen.c_str());
  if (png.empty()) {
    std::fprintf(stderr, "tolmark-thumbnail: %s: %s\n", argv[i], why.c_str());
    return 1;
  }
  std::FILE* out = std::fopen(argv[i + 1], "wb");
  if (out == nullptr) {
    std::fprintf(stderr, "tolmark-thumbnail: %s: %s\n", argv[i + 1], std::strerror(errno));
    return 1;
  }
  const bool written = std::fwrite(png.data(), 1, png.size(), out) == png.size();
  if (std::fclose(out) != 0 || !written) {
    std::fprintf(stderr, "tolmark-thumbnail: %s: cannot write\n", argv[i + 1]);
    std::remove(argv[i + 1]);
    return 1;
  }
  return 0;
}
