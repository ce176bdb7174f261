#pragma once
// Spaces the requests that all online cover and screenshot lookups send to outside services. One
// object per process, built by start-up and shared by reference by every online source.

#include <chrono>
#include <functional>
#include <mutex>
#include <optional>

namespace corvane::covers {

class Throttle {
 public:
  using Clock = std::chrono::steady_clock;
  using Now = std::function<Clock::time_point()>;
  using Sleep = std::function<void(Clock::duration)>;

  // The real clock and sleep.
  Throttle();
  // Injected clock and sleep, for tests.
  Throttle(Now now, Sleep sleep);

  Throttle(const Throttle&) = delete;
  Throttle& operator=(const Throttle&) = delete;

  // Blocks until `interval` has passed since the previous throttled request (whatever interval that
  // one used), then records the current time as the latest request. Callers queue on the lock, so
  // each waits its turn. Thread-safe.
  void wait(Clock::duration interval);

 private:
  std::mutex mutex_;
  Now now_;
  Sleep sleep_;
  std::optional<Clock::time_point> last_;
};

}  // namespace corvane::covers
