#pragma once
// The records through which a running SID or Amiga conversion is followed: the tool writes its
// PCM file from its own process, the job's finishing thread publishes the end and the error, and
// any number of readers (HTTP request threads) follow the growing file.
//
// Jobs are shared between those threads: hold them in a std::shared_ptr. Paths are fixed at
// construction; the events and the error are safe to use from any thread.

#include "platform/process.hpp"
#include "retro/staging.hpp"
#include "retro/uade_bridge.hpp"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>

namespace corvane::retro {

// A flag that is set once and never cleared, which threads can wait for.
class Event {
 public:
  void set();
  bool is_set() const;
  void wait() const;
  // True when the event is set, at once or within `timeout`.
  bool wait_for(std::chrono::milliseconds timeout) const;

 private:
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  bool set_ = false;
};

// The error message of a job: empty as long as nothing failed. Written by the finishing thread
// before it sets the event that publishes it.
class JobError {
 public:
  void set(std::string message);
  std::string get() const;
  bool empty() const;

 private:
  mutable std::mutex mutex_;
  std::string message_;
};

// The readers that follow a job's growing file (one per HTTP response). When the last one leaves,
// the idle action runs on the leaving reader's thread, outside this object's lock: the job's owner
// decides there whether anybody still wants the conversion. join() and leave() are const so that
// readers holding a const job can count themselves.
class Listeners {
 public:
  void set_on_idle(std::function<void()> action);
  void join() const;
  void leave() const;
  int count() const;

 private:
  mutable std::mutex mutex_;
  mutable int count_ = 0;          // guarded by mutex_
  std::function<void()> on_idle_;  // guarded by mutex_
};

// One running sidplayfp conversion.
struct SidJob {
  // `proc` is empty only where no process belongs to the job (tests).
  SidJob(std::filesystem::path part, std::filesystem::path out,
         std::optional<platform::BackgroundProcess> proc = std::nullopt);

  std::optional<platform::BackgroundProcess> proc;  // the sidplayfp process
  const std::filesystem::path part;    // the 16-bit mono 44100 Hz WAV being written (".part.wav")
  const std::filesystem::path out;     // the final MP3 in the cache
  Event done;                          // the conversion has ended, successfully or not
  JobError error;                      // set before `done` when the conversion failed
  Listeners listeners;                 // the responses following the growing WAV
  std::atomic<bool> wanted{false};     // a caller waits for the finished MP3, not only listeners
  std::atomic<bool> abandoned{false};  // stopped because nobody followed or wanted it any more
};

// One running UADE conversion.
struct AmigaJob {
  // `conversion` (the UADE process and its staging folder) is empty only where no process belongs
  // to the job (tests).
  AmigaJob(std::filesystem::path raw, std::filesystem::path out,
           std::optional<UadeConversion> conversion = std::nullopt);

  // Declared before `proc`, so that the process is killed and reaped before the folder goes.
  ScopedFolder staging;                             // the copied module and its companions
  std::optional<platform::BackgroundProcess> proc;  // the UADE process
  const std::filesystem::path raw;  // the raw PCM being written (".raw"; 16-bit stereo 44100 Hz)
  const std::filesystem::path out;  // the final MP3
  Event written;                    // the UADE process has ended: the raw file is complete
  Event done;                       // the MP3 is finished or the conversion has failed
  JobError error;       // UADE's failure is set before `written`, an encoding failure before `done`
  Listeners listeners;  // the responses following the growing raw file
  std::atomic<bool> wanted{false};     // a caller waits for the finished MP3, not only listeners
  std::atomic<bool> abandoned{false};  // stopped because nobody followed or wanted it any more
};

}  // namespace corvane::retro
