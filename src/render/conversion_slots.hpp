#pragma once
// The bound on conversions running at once, for the whole program: a conversion holds a slot while
// its tool (or its in-process rendering, or its encoding) runs. Beyond the bound, callers wait in
// line: every interactive request (a page, a phone, a speaker about to play) before any background
// one (prefetch, warming), each group in arrival order. Background work holds at most half the
// slots (at least 1), so a click finds one free however many tracks are being warmed ahead.
//
// Thread-safety: every member may be called from any thread.

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <stop_token>
#include <utility>

namespace corvane::render {

enum class Priority { interactive, background };

class ConversionSlots {
 public:
  // A held slot; freed when destroyed. Move-only.
  class Slot {
   public:
    Slot() = default;
    Slot(Slot&& other) noexcept
        : owner_(std::exchange(other.owner_, nullptr)), background_(other.background_) {}
    Slot& operator=(Slot&& other) noexcept;
    Slot(const Slot&) = delete;
    Slot& operator=(const Slot&) = delete;
    ~Slot() { release(); }
    void release() noexcept;
    bool held() const noexcept { return owner_ != nullptr; }

   private:
    friend class ConversionSlots;
    Slot(ConversionSlots* owner, bool background) : owner_(owner), background_(background) {}
    ConversionSlots* owner_ = nullptr;
    bool background_ = false;
  };

  // `limit` at least 1.
  explicit ConversionSlots(int limit);

  // Waits for a free slot, in line. An empty slot when `stop` is requested first.
  Slot acquire(Priority priority, std::stop_token stop);

  struct Counts {
    int running = 0;
    int waiting = 0;
  };
  Counts counts() const;

 private:
  void release_one(bool background) noexcept;

  const int limit_;
  const int background_limit_;
  mutable std::mutex mutex_;
  std::condition_variable_any changed_;
  int running_ = 0;                        // guarded by mutex_
  int running_background_ = 0;             // guarded by mutex_
  std::uint64_t next_ticket_ = 0;          // guarded by mutex_
  std::deque<std::uint64_t> interactive_;  // waiting tickets, guarded by mutex_
  std::deque<std::uint64_t> background_;   // waiting tickets, guarded by mutex_
};

// Conversions at once by default: four times the machine's cores, at least 8 and at most 16. A
// track the user left goes on converting for the cache (its slot held until its MP3 is written),
// so a few clicks in a row need several slots per core (with 4 on two cores, a fourth tune
// clicked within seconds of three others waited 12 s for its first sound); the tools stream far
// faster than real time even while they share the cores.
int default_conversion_limit() noexcept;

}  // namespace corvane::render
