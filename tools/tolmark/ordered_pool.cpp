#include "ordered_pool.hpp"

#include <utility>

namespace tolmark_tool {

ordered_pool::ordered_pool(unsigned jobs, work_fn work, emit_fn emit)
    : work_(std::move(work)),
      emit_(std::move(emit)),
      window_(std::size_t{jobs} * 4),
      filling_(std::make_unique<batch>()) {
  filling_->entries.reserve(batch_limit);
  workers_.reserve(jobs);
  for (unsigned i = 0; i < jobs; ++i) workers_.emplace_back([this] { work_loop(); });
  emitter_ = std::thread([this] { emit_loop(); });
}

ordered_pool::~ordered_pool() {
  stop_all();
  if (emitter_.joinable()) emitter_.join();
  for (std::thread& t : workers_) t.join();
}

void ordered_pool::stop_all() {
  {
    const std::lock_guard lock(mutex_);
    closing_ = true;
    stopped_ = true;
    ended_.store(true, std::memory_order_relaxed);
  }
  work_ready_.notify_all();
  front_ready_.notify_all();
  room_.notify_all();
}

void ordered_pool::work_loop() {
  std::unique_lock lock(mutex_);
  for (;;) {
    if (stopped_) return;
    if (next_ < batches_.size()) {
      batch* const b = batches_[next_++].get();  // batches_ owns it until it is emitted
      if (b->done) continue;                     // results known when queued
      lock.unlock();
      for (entry& e : b->entries)
        if (e.to_describe) e.result = work_(e.path);
      lock.lock();
      b->done = true;
      if (b == batches_.front().get()) front_ready_.notify_one();
      continue;
    }
    if (closing_) return;
    hungry_.fetch_add(1, std::memory_order_relaxed);
    work_ready_.wait(lock);
    hungry_.fetch_sub(1, std::memory_order_relaxed);
  }
}

void ordered_pool::emit_loop() {
  std::unique_lock lock(mutex_);
  for (;;) {
    front_ready_.wait(lock, [&] {
      return stopped_ || (!batches_.empty() && batches_.front()->done) ||
             (closing_ && batches_.empty());
    });
    if (stopped_ || batches_.empty()) return;
    std::unique_ptr<batch> front = std::move(batches_.front());
    batches_.pop_front();
    if (next_ > 0) --next_;  // a batch queued done may not have been passed over yet
    lock.unlock();
    room_.notify_one();
    bool go_on = true;
    for (const entry& e : front->entries)
      if (!(go_on = emit_(e.result))) break;
    front.reset();
    if (!go_on) {
      stop_all();
      return;
    }
    lock.lock();
  }
}

bool ordered_pool::flush() {
  if (filling_->entries.empty()) return !ended_.load(std::memory_order_relaxed);
  std::unique_ptr<batch> b = std::exchange(filling_, std::make_unique<batch>());
  filling_->entries.reserve(batch_limit);
  const bool to_describe = std::exchange(filling_has_work_, false);
  b->done = !to_describe;
  {
    std::unique_lock lock(mutex_);
    room_.wait(lock, [&] { return stopped_ || batches_.size() < window_; });
    if (stopped_) return false;
    batches_.push_back(std::move(b));
  }
  if (to_describe)
    work_ready_.notify_one();
  else
    front_ready_.notify_one();
  return true;
}

bool ordered_pool::add(entry e, bool to_describe) {
  filling_->entries.push_back(std::move(e));
  filling_has_work_ |= to_describe;
  const std::size_t size = filling_->entries.size();
  if (size >= batch_limit || (size >= hungry_batch && hungry_.load(std::memory_order_relaxed) > 0))
    return flush();
  return !ended_.load(std::memory_order_relaxed);
}

bool ordered_pool::submit(std::string path) { return add(entry{std::move(path), true, {}}, true); }

bool ordered_pool::submit_done(file_result result) {
  return add(entry{{}, false, std::move(result)}, false);
}

bool ordered_pool::pause() { return flush(); }

void ordered_pool::finish() {
  flush();
  {
    const std::lock_guard lock(mutex_);
    closing_ = true;
  }
  work_ready_.notify_all();
  front_ready_.notify_all();
  if (emitter_.joinable()) emitter_.join();
}

}  // namespace tolmark_tool
