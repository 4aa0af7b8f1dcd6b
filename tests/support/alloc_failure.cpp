/*
 * Sends the operator new and delete forms defined here through allocate and release, which wrap
 * malloc and free, so that a test can make one chosen allocation fail and count the blocks still
 * held. The countdown belongs to the calling thread, while the live count spans all threads. After
 * fail_allocation(2), two allocations pass and the third throws.
 */
#include "alloc_failure.hpp"

#include <atomic>
#include <cstdlib>
#include <new>

namespace {

thread_local bool armed = false;
thread_local std::size_t remaining = 0;
thread_local std::size_t seen = 0;
std::atomic<long> live{0};

void* allocate(std::size_t size) {
  ++seen;
  if (armed) {
    if (remaining == 0) {
      armed = false;  // one failure; what follows, the handler's work, may allocate
      throw std::bad_alloc{};
    }
    --remaining;
  }
  // malloc(0) may return null, which would pass for a failed allocation, so an empty request takes
  // one byte.
  void* p = std::malloc(size == 0 ? 1 : size);
  if (!p) throw std::bad_alloc{};
  ++live;
  return p;
}

void release(void* p) {
  // Deleting null is allowed and must leave the count alone.
  if (!p) return;
  --live;
  std::free(p);
}

}  // namespace

namespace tolmark::testing {

void fail_allocation(std::size_t index) {
  armed = true;
  remaining = index;
  seen = 0;
}
void disarm_allocation_failure() {
  armed = false;
  seen = 0;
}
std::size_t allocations_seen() { return seen; }
long live_allocations() { return live.load(); }

}  // namespace tolmark::testing

void* operator new(std::size_t size) { return allocate(size); }
void* operator new[](std::size_t size) { return allocate(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  try {
    return allocate(size);
  } catch (...) {
    return nullptr;
  }
}
void* operator new[](std::size_t size, const std::nothrow_t& tag) noexcept {
  return operator new(size, tag);
}
void operator delete(void* p) noexcept { release(p); }
void operator delete[](void* p) noexcept { release(p); }
void operator delete(void* p, std::size_t) noexcept { release(p); }
void operator delete[](void* p, std::size_t) noexcept { release(p); }
