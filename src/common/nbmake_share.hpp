#pragma once

#include <cstddef>
#include <cstdlib>
#include <memory>

namespace tolmark {

// A malloc'ed block released with free when its last owner lets go.
template <typename T>
struct nbmake_share_deleter {
  void operator()(T* p) const noexcept { std::free(p); }
};

// A shared block of `bytes` bytes typed as T, all zero, or an empty pointer
// when the block cannot be obtained. Zeroed, so that bytes a platform call
// leaves untouched read the same on every run. If the shared pointer's own bookkeeping cannot be
// allocated the block is freed and the allocation error passes on.
template <typename T>
std::shared_ptr<T> nbmake_share(std::size_t bytes) {
  void* raw = std::calloc(bytes == 0 ? 1 : bytes, 1);
  if (!raw) return {};
  return std::shared_ptr<T>(static_cast<T*>(raw), nbmake_share_deleter<T>{});
}

}  // namespace tolmark
