#include "fake_platform.hpp"

#include <algorithm>
#include <cstring>
#include <new>

namespace tolmark::testing {
namespace {

class fake_file final : public platform_file {
 public:
  fake_file(const std::vector<std::byte>& bytes, FakePlatform& owner)
      : bytes_(bytes), owner_(owner) {}
  std::size_t read_at(std::uint64_t offset, void* buffer, std::size_t length) override {
    owner_.log.push_back("read " + std::to_string(offset) + " " + std::to_string(length));
    if (std::find(owner_.throwing.begin(), owner_.throwing.end(), "read") != owner_.throwing.end())
      throw std::bad_alloc{};
    if (offset >= bytes_.size()) return 0;
    const std::size_t n = std::min<std::uint64_t>(length, bytes_.size() - offset);
    std::memcpy(buffer, bytes_.data() + offset, n);
    return n;
  }

 private:
  const std::vector<std::byte>& bytes_;
  FakePlatform& owner_;
};

}  // namespace

std::string narrow(std::u16string_view text) {
  std::string out;
  for (char16_t c : text) out += c < 0x80 ? static_cast<char>(c) : '?';
  return out;
}

void FakePlatform::maybe_throw(const std::string& call) const {
  if (std::find(throwing.begin(), throwing.end(), call) != throwing.end()) throw std::bad_alloc{};
}

std::size_t FakePlatform::count(const std::string& prefix) const {
  return std::count_if(log.begin(), log.end(),
                       [&](const std::string& line) { return line.rfind(prefix, 0) == 0; });
}

std::unique_ptr<platform_file> FakePlatform::open_shared(const char16_t* path) {
  log.push_back("open " + narrow(path));
  maybe_throw("open");
  const auto it = files.find(path);
  if (it == files.end()) return nullptr;
  return std::make_unique<fake_file>(it->second, *this);
}

std::uint32_t FakePlatform::get_file_version_info_size(std::uint32_t flags, const char16_t* path,
                                                       std::uint32_t* handle) {
  log.push_back("version_size " + std::to_string(flags) + " " + narrow(path) + " " +
                std::to_string(*handle));
  maybe_throw("version_size");
  *handle = 7;  // handed back unchanged to the read
  return static_cast<std::uint32_t>(version_block.size());
}

bool FakePlatform::get_file_version_info(std::uint32_t flags, const char16_t* path,
                                         std::uint32_t handle, std::uint32_t size, void* block) {
  log.push_back("version_read " + std::to_string(flags) + " " + narrow(path) + " " +
                std::to_string(handle) + " " + std::to_string(size));
  maybe_throw("version_read");
  if (version_read_fails) return false;
  std::memcpy(block, version_block.data(), std::min<std::size_t>(size, version_block.size()));
  return true;
}

bool FakePlatform::ver_query_value(const void* block, const char16_t* sub_block, const void** value,
                                   std::uint32_t* length) {
  log.push_back("version_query " + narrow(sub_block));
  maybe_throw("version_query");
  const auto it = version_values.find(sub_block);
  if (it == version_values.end()) return false;
  *value = static_cast<const std::byte*>(block) + it->second.offset;
  *length = it->second.length;
  return true;
}

module_handle FakePlatform::load_library(const char16_t* name) {
  log.push_back("load_library " + narrow(name));
  maybe_throw("load_library");
  return library;
}

proc_address FakePlatform::get_proc_address(module_handle, const char* name) {
  log.push_back(std::string("get_proc_address ") + name);
  maybe_throw("get_proc_address");
  return entry;
}

void FakePlatform::free_library(module_handle) { log.push_back("free_library"); }

hresult FakePlatform::shim_get_file_version(proc_address, const char16_t* path, char16_t* buffer,
                                            std::uint32_t size, std::uint32_t* length) {
  log.push_back("get_file_version " + narrow(path) + (buffer ? " buffer " : " null ") +
                std::to_string(size));
  maybe_throw("get_file_version");
  if (version_answers.empty()) return -1;
  const version_answer answer = version_answers.front();
  version_answers.erase(version_answers.begin());
  *length = answer.length;
  if (buffer)
    std::copy_n(answer.written.begin(), std::min<std::size_t>(size, answer.written.size()), buffer);
  return answer.result;
}

}  // namespace tolmark::testing
