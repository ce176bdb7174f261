/*
 * Runs a batch by publishing a pointer to the caller's task and a count under the mutex; the
 * threads then draw indexes from a shared counter until it reaches the count. The task is
 * borrowed, not copied, so `run` may return only once no thread is inside the batch.
 */
#include "util/batch_pool.hpp"

#include "util/thread_name.hpp"

#include <algorithm>
#include <utility>

namespace corvane::util {

BatchPool::BatchPool(std::size_t threads, std::string name) : name_(std::move(name)) {
  threads_.reserve(std::max<std::size_t>(threads, 1));
  for (std::size_t i = 0; i < std::max<std::size_t>(threads, 1); ++i)
    threads_.emplace_back([this](std::stop_token stop) { work(stop); });
}

BatchPool::~BatchPool() {
  // Asking all threads first lets them wind down together; clearing alone would stop and join them
  // one after another.
  for (auto& thread : threads_) thread.request_stop();
  wake_.notify_all();
  threads_.clear();  // joins
}

void BatchPool::work(std::stop_token stop) {
  name_this_thread(name_);
  std::unique_lock lock(mutex_);
  for (;;) {
    // A thread that wakes after every task was taken stays out: `run` may be returning.
    if (!wake_.wait(lock, stop, [this] { return task_ && next_ < count_; })) return;
    const auto& task = *task_;
    // Counted under the same lock as the wake-up check, so the caller cannot see the batch as
    // finished in between.
    ++in_flight_;
    while (next_ < count_) {
      const std::size_t i = next_++;
      lock.unlock();
      try {
        task(i);
        lock.lock();
      } catch (...) {
        lock.lock();
        if (!error_) error_ = std::current_exception();
        // This skips the tasks left and also lets the caller's wait end; tasks already running
        // still finish.
        next_ = count_;
      }
    }
    if (--in_flight_ == 0) done_.notify_all();
  }
}

void BatchPool::wait_all(std::unique_lock<std::mutex>& lock) {
  done_.wait(lock, [this] { return next_ >= count_ && in_flight_ == 0; });
  task_ = nullptr;
}

void BatchPool::run(std::size_t count, const std::function<void(std::size_t)>& task,
                    const std::function<void()>& meanwhile) {
  {
    std::lock_guard lock(mutex_);
    task_ = &task;
    count_ = count;
    next_ = 0;
    error_ = nullptr;
  }
  wake_.notify_all();
  std::exception_ptr meanwhile_error;
  try {
    if (meanwhile) meanwhile();
  } catch (...) {
    // Held back until the wait is over, because leaving now would let threads use a task that may
    // no longer exist.
    meanwhile_error = std::current_exception();
  }
  std::unique_lock lock(mutex_);
  wait_all(lock);
  if (error_) std::rethrow_exception(std::exchange(error_, nullptr));
  if (meanwhile_error) std::rethrow_exception(meanwhile_error);
}

}  // namespace corvane::util
