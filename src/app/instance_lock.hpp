#pragma once
// How many copies of the program run at once: each running instance holds an exclusive lock on
// "instance-<n>.lock" in the data folder (n from 1 to the limit), which the system frees when the
// process ends, even after a crash. The instance of slot n publishes its media server's port and
// a fresh key in "instance-<n>.json", so that an excess start can ask the first instance to come
// to the front.

#include "platform/file_lock.hpp"

#include <filesystem>
#include <optional>
#include <string>

namespace corvane::app {

class InstanceLock {
 public:
  // Draws this run's key (16 random bytes, URL-safe Base64). Takes no slot yet.
  explicit InstanceLock(std::filesystem::path data_dir);

  // Takes the first free slot among 1..limit (limit clamped to 1..MAX_INSTANCES); false when all
  // are held. Throws std::system_error when a slot file cannot be opened.
  bool acquire(int limit);
  // Frees the slot (before a relaunch); otherwise it is freed when the process ends.
  void release() noexcept;
  // Writes this slot's "instance-<n>.json". Throws std::runtime_error.
  void publish(int port) const;
  // Asks the instance of slot 1 to come to the front: true when it answered 204.
  bool wake_first() const;

  int slot() const noexcept { return slot_; }
  const std::string& key() const noexcept { return key_; }

 private:
  std::filesystem::path data_;
  std::optional<platform::FileLock> lock_;
  int slot_ = 0;
  std::string key_;
};

}  // namespace corvane::app
