// loader_model: whether our model of the loader maps each file as an image
// for its resources, one line a file in the order given, as `nbxhost
// --loader` prints Wine's loader's answer: "mapped", or "refused" and the
// check that refuses it (without its offset, so that lines group by check).
//
//   loader_model --files-from LIST
//   loader_model FILE...

#include <fstream>
#include <iostream>
#include <string>
#include <vector>

#include "common/text_codec.hpp"
#include "pe/pe_image.hpp"
#include "platform/native/native_platform.hpp"

namespace {

std::string verdict(tolmark::NativePlatform& platform, const std::string& path) {
  const auto file = platform.open_shared(tolmark::utf16_from_bytes(path).c_str());
  if (!file) return "refused cannot open";
  std::vector<tolmark::refusal> reasons;
  const tolmark::refusals why{&reasons};
  const auto image = tolmark::pe_image::read(*file, why);
  if (image && image->mappable(why)) return "mapped";
  return "refused " + (reasons.empty() ? std::string{"no image"} : reasons.back().text);
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> files;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--files-from" && i + 1 < argc) {
      std::ifstream in(argv[++i]);
      if (!in) {
        std::cerr << "loader_model: " << argv[i] << ": cannot read the list\n";
        return 2;
      }
      for (std::string line; std::getline(in, line);)
        if (!line.empty()) files.push_back(line);
    } else {
      files.push_back(arg);
    }
  }
  tolmark::NativePlatform platform;
  for (const std::string& path : files) std::cout << verdict(platform, path) << '\n';
  return 0;
}
