#pragma once

#include <cstddef>

namespace tolmark::testing {

// Global operator new is replaced in the test binaries: while armed, the
// allocation with the given index (0 = the next one) on this thread throws
// std::bad_alloc. live_allocations() counts blocks not yet deleted, to show
// that a path released what it took.
void fail_allocation(std::size_t index);
void disarm_allocation_failure();
std::size_t allocations_seen();  // since the last fail_allocation or disarm
long live_allocations();

// Arms on construction, disarms on destruction.
struct allocation_failure {
  explicit allocation_failure(std::size_t index) { fail_allocation(index); }
  ~allocation_failure() { disarm_allocation_failure(); }
  allocation_failure(const allocation_failure&) = delete;
  allocation_failure& operator=(const allocation_failure&) = delete;
};

}  // namespace tolmark::testing
