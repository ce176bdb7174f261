/*
 * Hands out a bounded number of slots by ticket: acquire queues a ticket, sleeps until its turn
 * and returns a Slot, whose release gives the place back. One mutex guards the counts and both
 * lines, and each change wakes all waiters so that they test their turn again.
 */
#include "render/conversion_slots.hpp"

#include <algorithm>
#include <thread>
#include <utility>

namespace corvane::render {

ConversionSlots::Slot& ConversionSlots::Slot::operator=(Slot&& other) noexcept {
  if (this != &other) {
    release();
    owner_ = std::exchange(other.owner_, nullptr);
    background_ = other.background_;
  }
  return *this;
}

void ConversionSlots::Slot::release() noexcept {
  // The owner is cleared before the call, so a second release, such as the destructor's after an
  // explicit one, does nothing.
  if (auto* owner = std::exchange(owner_, nullptr)) owner->release_one(background_);
}

ConversionSlots::ConversionSlots(int limit)
    : limit_(std::max(limit, 1)), background_limit_(std::max(limit_ / 2, 1)) {}

ConversionSlots::Slot ConversionSlots::acquire(Priority priority, std::stop_token stop) {
  std::unique_lock lock(mutex_);
  const std::uint64_t ticket = next_ticket_++;
  auto& line = priority == Priority::interactive ? interactive_ : background_;
  line.push_back(ticket);
  // With a limit of 8, background work stops at 4 running, and any waiting interactive ticket
  // holds it back altogether.
  const bool granted = changed_.wait(lock, stop, [&] {
    if (running_ >= limit_) return false;
    if (priority == Priority::interactive) return interactive_.front() == ticket;
    return interactive_.empty() && running_background_ < background_limit_ &&
           background_.front() == ticket;
  });
  // After a stop the ticket may stand anywhere in the line, hence the search.
  line.erase(std::find(line.begin(), line.end(), ticket));
  if (!granted) {
    // The one behind may now be first in line.
    changed_.notify_all();
    return Slot();
  }
  ++running_;
  const bool background = priority == Priority::background;
  if (background) ++running_background_;
  // The next in line may take another free slot.
  changed_.notify_all();
  return Slot(this, background);
}

void ConversionSlots::release_one(bool background) noexcept {
  {
    std::lock_guard lock(mutex_);
    --running_;
    if (background) --running_background_;
  }
  changed_.notify_all();
}

ConversionSlots::Counts ConversionSlots::counts() const {
  std::lock_guard lock(mutex_);
  return {running_, static_cast<int>(interactive_.size() + background_.size())};
}

int default_conversion_limit() noexcept {
  // An unknown core count is reported as 0 and gives 8; 3 cores give 12.
  return static_cast<int>(std::clamp(4 * std::thread::hardware_concurrency(), 8U, 16U));
}

}  // namespace corvane::render
