#pragma once
// A fixed set of named threads that run batches of numbered tasks while the calling thread does
// something else, without starting threads for every batch.

#include <condition_variable>
#include <cstddef>
#include <exception>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace corvane::util {

class BatchPool {
 public:
  // Starts `threads` threads (at least one) named `name`.
  BatchPool(std::size_t threads, std::string name);
  // Stops and joins the threads. Never called while `run` is running.
  ~BatchPool();
  BatchPool(const BatchPool&) = delete;
  BatchPool& operator=(const BatchPool&) = delete;

  // Runs task(i) for every i below `count` on the pool's threads while the calling thread runs
  // `meanwhile`, then waits until no thread touches `task` any more. The first exception of a task
  // (then of `meanwhile`) is rethrown; after a task throws, the tasks not started yet are skipped.
  // One caller at a time.
  void run(std::size_t count, const std::function<void(std::size_t)>& task,
           const std::function<void()>& meanwhile = {});

 private:
  void work(std::stop_token stop);
  void wait_all(std::unique_lock<std::mutex>& lock);

  std::mutex mutex_;
  std::condition_variable_any wake_;
  std::condition_variable done_;
  const std::function<void(std::size_t)>* task_ = nullptr;  // set during `run`
  std::size_t count_ = 0;
  std::size_t next_ = 0;       // the next task to start
  std::size_t in_flight_ = 0;  // threads inside the current batch
  std::exception_ptr error_;
  std::string name_;
  std::vector<std::jthread> threads_;  // last: stopped and joined first
};

}  // namespace corvane::util
