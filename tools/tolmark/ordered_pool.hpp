#pragma once

// Files described by several workers at once, their results handed on in
// the order the files came: the output is the serial run's, byte for byte.
// Files go to the workers in batches, so that a report of a few
// microseconds does not pay for a hand-over of its own: a batch is handed
// on at once while a worker waits for one, and fills up to a limit while all
// are busy. At most a few batches per worker wait at a time, so memory grows
// with the number of workers, never with the number of files.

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
  // Called in order on the submitting thread; false ends the run.
  using emit_fn = std::function<bool(const file_result&)>;

  // `jobs` files at a time, the submitting thread's among them.
  ordered_pool(unsigned jobs, work_fn work, emit_fn emit);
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
  bool emit_ready(std::unique_lock<std::mutex>& lock, std::size_t keep);
  void describe_next(std::unique_lock<std::mutex>& lock);
  void run();

  static constexpr std::size_t batch_limit = 64;
  work_fn work_;
  emit_fn emit_;
  std::size_t window_;  // batches queued or being described, at most
  std::unique_ptr<batch> filling_ = std::make_unique<batch>();
  bool filling_has_work_ = false;
  std::mutex mutex_;
  std::condition_variable work_ready_, result_ready_;
  std::deque<std::unique_ptr<batch>> batches_;  // in order; the front is the next to emit
  std::size_t next_ = 0;                        // index in batches_ of the next to describe
  unsigned idle_ = 0;                           // workers waiting for a batch
  bool closing_ = false, stopped_ = false;
  std::vector<std::thread> threads_;
};

}  // namespace tolmark_tool
