#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "base/file.hpp"

namespace tolmark {

// A file read through two pages of its own: the first page, which holds the
// headers, and the page of the last small read elsewhere, which holds the
// resource directory or the CLI header that the readers of one report ask
// for piece by piece. A read that fits neither goes to the platform as it is.
class head_paged_file : public platform_file {
 public:
  // Reads the first page now, as the first read of the headers would.
  void read_head() { page_holding(0); }

  std::size_t read_at(std::uint64_t offset, void* buffer, std::size_t length) final {
    const std::uint64_t page_at = offset / page_size * page_size;
    if (length > page_size || offset - page_at > page_size - length)
      return read_raw(offset, buffer, length);  // crosses a page boundary or is large
    const cached_page& page = page_holding(page_at);
    const std::size_t into = static_cast<std::size_t>(offset - page_at);
    const std::size_t n = into < page.size ? std::min(length, page.size - into) : 0;
    copy_small(static_cast<std::byte*>(buffer), page.bytes.data() + into, n);
    return n;
  }
  // Bytes of the first page, which is never read over.
  const std::byte* lasting_view(std::uint64_t offset, std::size_t length) final {
    if (offset > page_size || length > page_size - offset) return nullptr;
    return view_at(offset, length);
  }
  // Bytes inside one page, in the page itself.
  const std::byte* view_at(std::uint64_t offset, std::size_t length) final {
    const std::uint64_t page_at = offset / page_size * page_size;
    if (length > page_size || offset - page_at > page_size - length) return nullptr;
    const cached_page& page = page_holding(page_at);
    const std::size_t into = static_cast<std::size_t>(offset - page_at);
    return into <= page.size && length <= page.size - into ? page.bytes.data() + into : nullptr;
  }

 protected:
  // The platform's own read: up to `length` bytes at `offset`, how many came.
  virtual std::size_t read_raw(std::uint64_t offset, void* buffer, std::size_t length) = 0;

 private:
  // The readers ask for a field or a small structure at a time: up to 32
  // bytes move in two overlapping words or pairs of them, more in steps of
  // 32, where the string instructions a bounded memcpy becomes would start
  // up more slowly.
  static void copy_small(std::byte* to, const std::byte* from, std::size_t n) {
    if (n >= 8 && n <= 16) {
      std::uint64_t head, tail;
      std::memcpy(&head, from, 8);
      std::memcpy(&tail, from + n - 8, 8);
      std::memcpy(to, &head, 8);
      std::memcpy(to + n - 8, &tail, 8);
    } else if (n > 16 && n <= 32) {
      std::uint64_t w[4];
      std::memcpy(&w[0], from, 16);
      std::memcpy(&w[2], from + n - 16, 16);
      std::memcpy(to, &w[0], 16);
      std::memcpy(to + n - 16, &w[2], 16);
    } else if (n >= 4 && n < 8) {
      std::uint32_t head, tail;
      std::memcpy(&head, from, 4);
      std::memcpy(&tail, from + n - 4, 4);
      std::memcpy(to, &head, 4);
      std::memcpy(to + n - 4, &tail, 4);
    } else if (n > 32) {
      // A header, a section table or a directory: 32 bytes a step, the last
      // step ending at the end, over bytes already copied where it must.
      const auto step = [](std::byte* t, const std::byte* f) {
        std::uint64_t w[4];
        std::memcpy(w, f, 32);
        std::memcpy(t, w, 32);
      };
      for (std::size_t i = 0; i + 32 < n; i += 32) step(to + i, from + i);
      step(to + n - 32, from + n - 32);
    } else {
      for (std::size_t i = 0; i < n; ++i) to[i] = from[i];
    }
  }

  static constexpr std::size_t page_size = 4096;
  struct cached_page {
    // On a cache line's boundary, where the system's copy into it is
    // fastest.
    alignas(64) std::array<std::byte, page_size> bytes;
    std::uint64_t at = 0;
    std::size_t size = 0;
    bool valid = false;
  };
  // The page at `page_at`, read now unless it is held.
  const cached_page& page_holding(std::uint64_t page_at) {
    cached_page& page = page_at == 0 ? head_ : other_;
    if (!page.valid || page.at != page_at) {
      page.size = read_raw(page_at, page.bytes.data(), page.bytes.size());
      page.at = page_at;
      page.valid = true;
    }
    return page;
  }
  cached_page head_;
  cached_page other_;
};

}  // namespace tolmark
