#include "render/threads.hpp"

#include "util/thread_name.hpp"

#include <vector>

namespace corvane::render {

bool Threads::start(const std::string& name, std::function<void()> work) {
  std::vector<std::thread> ended;
  std::lock_guard lock(mutex_);
  if (closed_) return false;
  for (auto it = entries_.begin(); it != entries_.end();) {
    if (it->done) {
      ended.push_back(std::move(it->thread));
      it = entries_.erase(it);
    } else {
      ++it;
    }
  }
  auto& entry = entries_.emplace_back();
  entry.thread = std::thread([this, &entry, name, work = std::move(work)] {
    util::name_this_thread(name);
    try {
      work();
    } catch (...) {
      // The work reports its own failures; nothing may escape a thread.
    }
    std::lock_guard done(mutex_);
    entry.done = true;
  });
  // Joining under the lock is safe: an ended thread no longer needs it.
  for (auto& t : ended) t.join();
  return true;
}

void Threads::join_all() noexcept {
  std::list<Entry> all;
  {
    std::lock_guard lock(mutex_);
    closed_ = true;
    all.swap(entries_);
  }
  for (auto& entry : all)
    if (entry.thread.joinable()) entry.thread.join();
}

}  // namespace corvane::render
