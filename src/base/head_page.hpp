#pragma once

#include <algorithm>
#include <array>
#include <cstring>

#include "base/file.hpp"

namespace tolmark {

// A file read through two pages of its own: the first page, which holds the
// headers, and the page of the last small read elsewhere, which holds the
// resource directory or the CLI header that the readers of one report ask
// for piece by piece. A read that fits neither goes to the platform as it is.
class head_paged_file : public platform_file {
 public:
  std::size_t read_at(std::uint64_t offset, void* buffer, std::size_t length) final {
    const std::uint64_t page_at = offset / page_size * page_size;
    if (length > page_size || offset - page_at > page_size - length)
      return read_raw(offset, buffer, length);  // crosses a page boundary or is large
    cached_page& page = page_at == 0 ? head_ : other_;
    if (!page.valid || page.at != page_at) {
      page.size = read_raw(page_at, page.bytes.data(), page.bytes.size());
      page.at = page_at;
      page.valid = true;
    }
    const std::size_t into = static_cast<std::size_t>(offset - page_at);
    const std::size_t n = into < page.size ? std::min(length, page.size - into) : 0;
    std::memcpy(buffer, page.bytes.data() + into, n);
    return n;
  }

 protected:
  // The platform's own read: up to `length` bytes at `offset`, how many came.
  virtual std::size_t read_raw(std::uint64_t offset, void* buffer, std::size_t length) = 0;

 private:
  static constexpr std::size_t page_size = 4096;
  struct cached_page {
    std::array<std::byte, page_size> bytes;
    std::uint64_t at = 0;
    std::size_t size = 0;
    bool valid = false;
  };
  cached_page head_;
  cached_page other_;
};

}  // namespace tolmark
