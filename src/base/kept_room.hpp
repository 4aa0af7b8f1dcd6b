#pragma once

#include <cstddef>
#include <new>

namespace tolmark {

// The storage of one object of type T that a thread keeps when the object
// goes, for the next one it makes: a thread that reports file after file
// allocates each report's objects once. For T's own operator new and delete.
template <typename T>
class kept_room {
 public:
  static void* take(std::size_t size) {
    spare& s = kept();
    if (void* const room = s.room; room != nullptr && size == sizeof(T)) {
      s.room = nullptr;
      return room;
    }
    return ::operator new(size, alignment);
  }
  static void give(void* room, std::size_t size) noexcept {
    spare& s = kept();
    if (!s.gone && s.room == nullptr && size == sizeof(T)) {
      if (!s.armed) arm(s);
      s.room = room;
      return;
    }
    ::operator delete(room, alignment);
  }

 private:
  // T's own alignment, which may pass the usual one.
  static constexpr std::align_val_t alignment{alignof(T)};
  // Plain data, constant-initialised: reached with no guard, by one look-up
  // of the thread's storage. What it keeps is given back when the thread
  // ends by a releaser made the first time it keeps anything.
  struct spare {
    void* room;
    bool armed;
    bool gone;  // the thread is ending: nothing more is kept
  };
  struct releaser {
    spare* s;
    ~releaser() {
      ::operator delete(s->room, alignment);
      s->room = nullptr;
      s->gone = true;
    }
  };
  static spare& kept() {
    static thread_local spare s{nullptr, false, false};
    return s;
  }
  [[gnu::noinline]] static void arm(spare& s) noexcept {
    static thread_local releaser r{&s};
    s.armed = true;
  }
};

}  // namespace tolmark
