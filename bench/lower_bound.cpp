// The practical lower bound for a report: reads exactly the bytes a report
// needs (the 312 header bytes, the section table, the resource directories
// down to the version resource and its data, the certificate table, the CLI
// header and metadata root) and parses nothing further.
//   lower_bound LIST   (one path a line)

#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "common/text_codec.hpp"
#include "pe/byte_reader.hpp"
#include "pe/clr_metadata.hpp"
#include "pe/pe_image.hpp"
#include "pe/pe_resources.hpp"
#include "platform/native/native_platform.hpp"

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  std::ifstream list(argv[1]);
  std::vector<std::string> paths;
  for (std::string line; std::getline(list, line);) paths.push_back(line);
  tolmark::NativePlatform platform;
  std::size_t bytes = 0;
  const auto start = std::chrono::steady_clock::now();
  for (const std::string& path : paths) {
    const auto file = platform.open_shared(tolmark::utf16_from_bytes(path).c_str());
    if (!file) continue;
    std::byte header[312];
    bytes += file->read_at(0, header, 312);
    const auto image = tolmark::pe_image::read(*file);
    if (!image) continue;
    if (const auto version = tolmark::find_version_resource(*image))
      if (const auto data =
              image->read_rva(version->rva, std::min<std::uint32_t>(version->size, 0xFFFF)))
        bytes += data->size();
    if (const auto table = image->data_directory(4); table && table->size < (16u << 20)) {
      std::vector<std::byte> certificates(table->size);
      bytes += file->read_at(table->rva, certificates.data(), certificates.size());
    }
    tolmark::read_clr_metadata(*image);
  }
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::printf("%zu files, %zu bytes, %.3f s\n", paths.size(), bytes, seconds);
  return 0;
}
