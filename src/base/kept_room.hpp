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
    return ::operator new(size);
  }
  static void give(void* room, std::size_t size) noexcept {
    spare& s = kept();
    if (!s.gone && s.room == nullptr && size == sizeof(T)) {
      s.room = room;
      return;
    }
    ::operator delete(room);
  }

 private:
  struct spare {
    void* room = nullptr;
    bool gone = false;  // the thread is ending: nothing more is kept
    ~spare() {
      ::operator delete(room);
      room = nullptr;
      gone = true;
    }
  };
  static spare& kept() {
    thread_local spare s;
    return s;
  }
};

}  // namespace tolmark
