#include "block_count.hpp"

#include <array>
#include <cstddef>
#include <mutex>

extern "C" void* __real_calloc(std::size_t count, std::size_t size);
extern "C" void __real_free(void* p);

namespace {

// The live calloc blocks, in a table of its own that never allocates (the
// tests make allocation fail on purpose); free also sees every other block.
std::mutex lock;
std::array<void*, 4096> blocks{};
long live = 0;

}  // namespace

extern "C" void* __wrap_calloc(std::size_t count, std::size_t size) {
  void* p = __real_calloc(count, size);
  if (p) {
    const std::lock_guard hold{lock};
    for (void*& slot : blocks)
      if (!slot) {
        slot = p;
        ++live;
        break;
      }
  }
  return p;
}

extern "C" void __wrap_free(void* p) {
  if (p) {
    const std::lock_guard hold{lock};
    for (void*& slot : blocks)
      if (slot == p) {
        slot = nullptr;
        --live;
        break;
      }
  }
  __real_free(p);
}

namespace tolmark::testing {

long live_blocks() {
  const std::lock_guard hold{lock};
  return live;
}

}  // namespace tolmark::testing
