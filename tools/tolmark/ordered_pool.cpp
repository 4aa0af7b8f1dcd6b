#include "ordered_pool.hpp"

#include <utility>

namespace tolmark_tool {

ordered_pool::ordered_pool(unsigned workers, work_fn work, emit_fn emit)
    : work_(std::move(work)), emit_(std::move(emit)), window_(std::size_t{workers} * 4) {
  threads_.reserve(workers);
  for (unsigned i = 0; i < workers; ++i) threads_.emplace_back([this] { run(); });
}

ordered_pool::~ordered_pool() {
  {
    const std::lock_guard lock(mutex_);
    closing_ = true;
    stopped_ = true;
  }
  work_ready_.notify_all();
  for (std::thread& t : threads_) t.join();
}

void ordered_pool::run() {
  std::unique_lock lock(mutex_);
  for (;;) {
    work_ready_.wait(lock, [&] { return stopped_ || next_ < slots_.size() || closing_; });
    if (stopped_ || (closing_ && next_ >= slots_.size())) return;
    slot* const s = slots_[next_++].get();  // slots_ owns it until it is emitted
    if (s->done) continue;                  // a message of the walk
    lock.unlock();
    file_result result = work_(s->path);
    lock.lock();
    s->result = std::move(result);
    s->done = true;
    result_ready_.notify_all();
  }
}

// Hands on the finished results at the front until no more than `keep` wait.
bool ordered_pool::emit_ready(std::unique_lock<std::mutex>& lock, std::size_t keep) {
  while (!stopped_ && slots_.size() > keep) {
    result_ready_.wait(lock, [&] { return slots_.front()->done; });
    const std::unique_ptr<slot> front = std::move(slots_.front());
    slots_.pop_front();
    if (next_ > 0) --next_;
    lock.unlock();
    const bool go_on = emit_(front->result);
    lock.lock();
    if (!go_on) stopped_ = true;
  }
  return !stopped_;
}

bool ordered_pool::push(std::unique_ptr<slot> s) {
  std::unique_lock lock(mutex_);
  if (!emit_ready(lock, window_ - 1)) return false;
  if (s->done && slots_.empty()) {  // nothing before it: hand it on now
    lock.unlock();
    const bool go_on = emit_(s->result);
    lock.lock();
    if (!go_on) stopped_ = true;
    return go_on;
  }
  const bool to_describe = !s->done;
  slots_.push_back(std::move(s));
  lock.unlock();
  if (to_describe) work_ready_.notify_one();
  return true;
}

bool ordered_pool::submit(std::string path) {
  auto s = std::make_unique<slot>();
  s->path = std::move(path);
  return push(std::move(s));
}

bool ordered_pool::submit_done(file_result result) {
  auto s = std::make_unique<slot>();
  s->result = std::move(result);
  s->done = true;
  return push(std::move(s));
}

void ordered_pool::finish() {
  std::unique_lock lock(mutex_);
  closing_ = true;
  work_ready_.notify_all();
  emit_ready(lock, 0);
}

}  // namespace tolmark_tool
