#pragma once
// What the media server needs of the live relay (which sits above this folder, in src/video), as
// functions that start-up wires to it, and the queue through which one listener receives the
// stream.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <variant>

namespace corvane::server {

// The pieces of stream handed to one listener, oldest first, bounded: when full, the oldest piece
// gives way to the new one, so a slow listener loses audio instead of holding up the relay. One
// writer (the relay) and one reader (the listener's connection thread).
class LiveQueue {
 public:
  static constexpr std::size_t CAPACITY = 400;

  // What a wait gives: a piece of stream, the end of the stream, or nothing within the wait.
  struct End {};
  struct TimedOut {};
  using Item = std::variant<std::string, End, TimedOut>;

  explicit LiveQueue(std::size_t capacity = CAPACITY) : capacity_(capacity) {}

  // Adds a piece, first dropping the oldest one when the queue is full.
  void put(std::string piece) {
    {
      std::lock_guard lock(mutex_);
      if (items_.size() >= capacity_) items_.pop_front();
      items_.emplace_back(std::move(piece));
    }
    ready_.notify_one();
  }

  // Marks the end of the stream after the pieces queued so far, unless the queue is full (its
  // listener then ends once it has drained it and waited in vain). Returns whether it was marked.
  bool end() {
    {
      std::lock_guard lock(mutex_);
      if (items_.size() >= capacity_) return false;
      items_.emplace_back(End{});
    }
    ready_.notify_one();
    return true;
  }

  // The oldest item, waiting at most `wait` for one.
  Item take(std::chrono::steady_clock::duration wait) {
    std::unique_lock lock(mutex_);
    if (!ready_.wait_for(lock, wait, [this] { return !items_.empty(); })) return TimedOut{};
    Item item = std::move(items_.front());
    items_.pop_front();
    return item;
  }

  std::size_t size() const {
    std::lock_guard lock(mutex_);
    return items_.size();
  }

 private:
  const std::size_t capacity_;
  mutable std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<Item> items_;
};

// Called from connection threads, several at once.
struct LiveSource {
  // A new listener of that generation of the stream, or null when the relay is stopped or runs
  // another generation.
  std::function<std::shared_ptr<LiveQueue>(std::int64_t generation)> subscribe;
  // Forgets a listener; nothing when it is no longer known.
  std::function<void(const std::shared_ptr<LiveQueue>&)> unsubscribe;
  // A listener that has had no piece for this long ends, as measured by `clock`, read after every
  // wait of at most `poll` (tests hand a clock of their own).
  std::chrono::steady_clock::duration silence_end = std::chrono::seconds(30);
  std::function<std::chrono::steady_clock::time_point()> clock = [] {
    return std::chrono::steady_clock::now();
  };
  std::chrono::steady_clock::duration poll = std::chrono::seconds(1);
};

}  // namespace corvane::server
