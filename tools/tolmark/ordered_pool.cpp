#include "ordered_pool.hpp"

#include <utility>

namespace tolmark_tool {

// The submitting thread is one of the `jobs`: it describes files too while
// it waits for the oldest batch.
ordered_pool::ordered_pool(unsigned jobs, work_fn work, emit_fn emit)
    : work_(std::move(work)), emit_(std::move(emit)), window_(std::size_t{jobs} * 4) {
  threads_.reserve(jobs - 1);
  for (unsigned i = 1; i < jobs; ++i) threads_.emplace_back([this] { run(); });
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

// Describes the next batch no one has taken; `lock` is held on the way in
// and out.
void ordered_pool::describe_next(std::unique_lock<std::mutex>& lock) {
  batch* const b = batches_[next_++].get();  // batches_ owns it until it is emitted
  lock.unlock();
  for (entry& e : b->entries)
    if (e.to_describe) e.result = work_(e.path);
  lock.lock();
  b->done = true;
  result_ready_.notify_all();
}

void ordered_pool::run() {
  std::unique_lock lock(mutex_);
  for (;;) {
    ++idle_;
    work_ready_.wait(lock, [&] { return stopped_ || next_ < batches_.size() || closing_; });
    --idle_;
    if (stopped_ || (closing_ && next_ >= batches_.size())) return;
    describe_next(lock);
  }
}

// Hands on the finished batches at the front until no more than `keep` wait.
bool ordered_pool::emit_ready(std::unique_lock<std::mutex>& lock, std::size_t keep) {
  while (!stopped_ && batches_.size() > keep) {
    while (!batches_.front()->done && next_ < batches_.size()) describe_next(lock);
    result_ready_.wait(lock, [&] { return batches_.front()->done; });
    const std::unique_ptr<batch> front = std::move(batches_.front());
    batches_.pop_front();
    if (next_ > 0) --next_;
    lock.unlock();
    bool go_on = true;
    for (const entry& e : front->entries)
      if (!(go_on = emit_(e.result))) break;
    lock.lock();
    if (!go_on) stopped_ = true;
  }
  return !stopped_;
}

bool ordered_pool::flush() {
  if (filling_->entries.empty()) return true;
  std::unique_ptr<batch> b = std::exchange(filling_, std::make_unique<batch>());
  const bool to_describe = std::exchange(filling_has_work_, false);
  std::unique_lock lock(mutex_);
  if (!emit_ready(lock, window_ - 1)) return false;
  b->done = !to_describe;
  batches_.push_back(std::move(b));
  lock.unlock();
  if (to_describe) work_ready_.notify_one();
  return true;
}

bool ordered_pool::add(entry e, bool to_describe) {
  filling_->entries.push_back(std::move(e));
  filling_has_work_ |= to_describe;
  if (filling_->entries.size() >= batch_limit) return flush();
  bool someone_waits;
  {
    const std::lock_guard lock(mutex_);
    if (stopped_) return false;
    someone_waits = idle_ > 0 && next_ >= batches_.size();
  }
  return someone_waits ? flush() : true;
}

bool ordered_pool::submit(std::string path) { return add(entry{std::move(path), true, {}}, true); }

bool ordered_pool::submit_done(file_result result) {
  return add(entry{{}, false, std::move(result)}, false);
}

void ordered_pool::finish() {
  flush();
  std::unique_lock lock(mutex_);
  closing_ = true;
  work_ready_.notify_all();
  emit_ready(lock, 0);
}

}  // namespace tolmark_tool
