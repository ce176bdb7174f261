/*
 * Shares the state of a running conversion between the thread that ends it and the readers
 * following it. Each event, error and listener count has its own mutex, so they can be used
 * independently. A failure's message has to be stored before the event announcing it is set, or a
 * woken reader could take the job for a success.
 */
#include "retro/conversion_jobs.hpp"

#include <utility>

namespace corvane::retro {

void Event::set() {
  {
    const std::lock_guard lock(mutex_);
    set_ = true;
  }
  changed_.notify_all();
}

bool Event::is_set() const {
  const std::lock_guard lock(mutex_);
  return set_;
}

void Event::wait() const {
  std::unique_lock lock(mutex_);
  changed_.wait(lock, [this] { return set_; });
}

bool Event::wait_for(std::chrono::milliseconds timeout) const {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, timeout, [this] { return set_; });
}

void JobError::set(std::string message) {
  const std::lock_guard lock(mutex_);
  message_ = std::move(message);
}

std::string JobError::get() const {
  const std::lock_guard lock(mutex_);
  return message_;
}

bool JobError::empty() const {
  const std::lock_guard lock(mutex_);
  return message_.empty();
}

void Listeners::set_on_idle(std::function<void()> action) {
  const std::lock_guard lock(mutex_);
  on_idle_ = std::move(action);
}

void Listeners::join() const {
  const std::lock_guard lock(mutex_);
  ++count_;
}

void Listeners::leave() const {
  std::function<void()> action;
  {
    const std::lock_guard lock(mutex_);
    // With two readers the first leave() only lowers the count to 1; the second reaches 0 and
    // takes the action. It is copied out because it may call count() or join(), which lock this
    // same mutex. A new reader can join before it runs, so the action has to check the count
    // again.
    if (--count_ > 0) return;
    action = on_idle_;
  }
  if (action) action();
}

int Listeners::count() const {
  const std::lock_guard lock(mutex_);
  return count_;
}

SidJob::SidJob(std::filesystem::path part_path, std::filesystem::path out_path,
               std::optional<platform::BackgroundProcess> process)
    : proc(std::move(process)), part(std::move(part_path)), out(std::move(out_path)) {}

AmigaJob::AmigaJob(std::filesystem::path raw_path, std::filesystem::path out_path,
                   std::optional<UadeConversion> conversion)
    : raw(std::move(raw_path)), out(std::move(out_path)) {
  if (conversion) {
    staging = std::move(conversion->staging);
    proc.emplace(std::move(conversion->process));
  }
}

}  // namespace corvane::retro
