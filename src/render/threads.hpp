#pragma once
// Short-lived named threads that belong to one service: each runs one piece of work, and the
// service joins them all before it goes away.

#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace corvane::render {

class Threads {
 public:
  Threads() = default;
  ~Threads() { join_all(); }
  Threads(const Threads&) = delete;
  Threads& operator=(const Threads&) = delete;

  // Runs `work` on a new thread called `name`; threads that have ended are joined first. An
  // exception escaping `work` is swallowed. Refused (returns false) after join_all().
  bool start(const std::string& name, std::function<void()> work);
  // Joins every thread (waits for their work) and refuses new ones.
  void join_all() noexcept;

 private:
  struct Entry {
    std::thread thread;
    bool done = false;
  };
  std::mutex mutex_;
  std::list<Entry> entries_;  // guarded by mutex_
  bool closed_ = false;       // guarded by mutex_
};

}  // namespace corvane::render
