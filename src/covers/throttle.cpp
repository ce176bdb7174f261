/*
 * Keeps the lock while sleeping, so concurrent callers pass one at a time; the first passes at
 * once.
 */
#include "covers/throttle.hpp"

#include <thread>

namespace corvane::covers {

Throttle::Throttle()
    : Throttle([] { return Clock::now(); },
               [](Clock::duration d) { std::this_thread::sleep_for(d); }) {}

Throttle::Throttle(Now now, Sleep sleep) : now_(std::move(now)), sleep_(std::move(sleep)) {}

void Throttle::wait(Clock::duration interval) {
  std::lock_guard lock(mutex_);
  if (last_) {
    const auto ready = *last_ + interval;
    const auto now = now_();
    if (now < ready) sleep_(ready - now);
  }
  // Read again after the sleep, so the next interval counts from the actual release.
  last_ = now_();
}

}  // namespace corvane::covers
