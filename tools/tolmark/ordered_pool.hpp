#pragma once

// Files described by several workers at once, their results handed on in
// the order the files came: the output is the serial run's, byte for byte.
// At most a few results per worker wait at a time, so memory grows with the
// number of workers, never with the number of files.

#include <condition_variable>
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
  // Called in order on the submitting thread; false ends the run.
  using emit_fn = std::function<bool(const file_result&)>;

  ordered_pool(unsigned workers, work_fn work, emit_fn emit);
  ~ordered_pool();
  ordered_pool(const ordered_pool&) = delete;
  ordered_pool& operator=(const ordered_pool&) = delete;

  // Queues a file, or a result already known (a message of the walk); false
  // once the run has ended.
  bool submit(std::string path);
  bool submit_done(file_result result);
  // Waits for every queued file and hands the rest on.
  void finish();

 private:
  struct slot {
    std::string path;
    file_result result;
    bool done = false;
  };
  bool push(std::unique_ptr<slot> s);
  bool emit_ready(std::unique_lock<std::mutex>& lock, std::size_t keep);
  void run();

  work_fn work_;
  emit_fn emit_;
  std::size_t window_;
  std::mutex mutex_;
  std::condition_variable work_ready_, result_ready_;
  std::deque<std::unique_ptr<slot>> slots_;  // in order; the front is the next to emit
  std::size_t next_ = 0;                     // index in slots_ of the next to describe
  bool closing_ = false, stopped_ = false;
  std::vector<std::thread> threads_;
};

}  // namespace tolmark_tool
