#pragma once

// Files described by several workers at once, their results handed on in
// the order the files came: the output is the serial run's, byte for byte.
// The submitting thread only gathers names (a tree walk, a list) into
// batches; `jobs` workers describe the batches and one more thread hands
// the results on, in order. A batch goes to the workers when it is full,
// sooner while a worker has nothing to do, and at once when the names stop
// coming for a while (pause); gathering takes no lock, a hand-over one a
// batch, so that a fast walk does not wake a worker for every file. At most a few batches per
// worker wait at a time (the submitting thread waits for room), so memory grows with the number of
// workers, never with the number of files.

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "render.hpp"

namespace tolmark_tool {

class ordered_pool {
 public:
  using work_fn = std::function<file_result(const std::string&)>;
  // Called in order, on the pool's own thread, one call at a time; false
  // ends the run.
  using emit_fn = std::function<bool(const file_result&)>;

  // `jobs` files at a time.
  ordered_pool(unsigned jobs, work_fn work, emit_fn emit);
  ~ordered_pool();
  ordered_pool(const ordered_pool&) = delete;
  ordered_pool& operator=(const ordered_pool&) = delete;

  // Queues a file, or a result already known (a message of the walk); false
  // once the run has ended. From one thread at a time.
  bool submit(std::string path);
  bool submit_done(file_result result);
  // The names stop coming for a while (a list waits for its input): the
  // batch gathered so far goes to the workers.
  bool pause();
  // Waits until every queued result has been handed on (or the run ended).
  void finish();

 private:
  struct entry {
    std::string path;
    bool to_describe;  // false for a result known when it was queued
    file_result result;
  };
  struct batch {
    std::vector<entry> entries;
    bool done = false;
  };
  bool add(entry e, bool to_describe);
  bool flush();  // hands the batch being filled to the workers
  void work_loop();
  void emit_loop();
  void stop_all();

  static constexpr std::size_t batch_limit = 64;
  static constexpr std::size_t hungry_batch = 16;  // enough to hand to a waiting worker
  work_fn work_;
  emit_fn emit_;
  std::size_t window_;  // batches queued, being described or handed on, at most
  std::unique_ptr<batch> filling_;
  bool filling_has_work_ = false;
  std::atomic<unsigned> hungry_{0};  // workers waiting with nothing to take
  std::atomic<bool> ended_{false};   // stopped_, read without the lock
  std::mutex mutex_;
  std::condition_variable work_ready_, front_ready_, room_;
  std::deque<std::unique_ptr<batch>> batches_;  // in order; the front is the next to emit
  std::size_t next_ = 0;                        // index in batches_ of the next to describe
  bool closing_ = false, stopped_ = false;
  std::vector<std::thread> workers_;
  std::thread emitter_;
};

}  // namespace tolmark_tool
