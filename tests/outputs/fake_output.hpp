/*
 * Keeps the media and commands it is given under one mutex and hands out copies, so a test can
 * read them while another thread still drives the device.
 */
#pragma once
// A device of any family for registry and bridge tests: it records what it is asked to do.

#include "outputs/output.hpp"

#include <mutex>
#include <string>
#include <vector>

namespace corvane::outputs::testing {

class FakeDevice : public Output {
 public:
  FakeDevice(std::string id, std::string name, std::string host, std::string kind)
      : Output(std::move(id), std::move(name), std::move(host), ""), kind_(named(kind)) {}

  const Kind& kind() const override { return kind_; }
  void play(const MediaRecord& media) override {
    std::lock_guard lock(mutex_);
    played_.push_back(media);
  }
  void command(const std::string& cmd, const CommandValue&) override {
    // An unknown command throws before it is recorded, so commands() holds accepted ones only.
    if (cmd != "stop" && cmd != "pause" && cmd != "play") throw unknown_command(cmd);
    std::lock_guard lock(mutex_);
    commands_.push_back(cmd);
  }
  OutputState state() override { return {}; }

  std::vector<MediaRecord> played() const {
    std::lock_guard lock(mutex_);
    return played_;
  }
  std::vector<std::string> commands() const {
    std::lock_guard lock(mutex_);
    return commands_;
  }

 private:
  // Returns a reference to one of the shared kinds, which kind_ keeps for the device's life; a
  // name that matches none gives kinds::NONE.
  static const Kind& named(const std::string& kind) {
    for (const Kind* k : kinds::ALL)
      if (k->name == kind) return *k;
    return kinds::NONE;
  }

  const Kind& kind_;
  mutable std::mutex mutex_;
  std::vector<MediaRecord> played_;
  std::vector<std::string> commands_;
};

}  // namespace corvane::outputs::testing
