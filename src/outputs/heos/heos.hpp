#pragma once
// Denon and Marantz HEOS players over the HEOS CLI (heos_system.hpp): found by SSDP, then listed
// by the first player that accepts a connection. One output per group (addressed through its
// leader, whose player id is the group's id) and one per player in no group. A seek, or a start
// past the beginning, plays a fresh stream of decoded audio from that second, and the second is
// added to the position the player reports.

#include "outputs/device_loop.hpp"
#include "outputs/family.hpp"
#include "outputs/heos/heos_system.hpp"
#include "outputs/output.hpp"
#include "outputs/upnp.hpp"

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

namespace corvane::outputs {

inline constexpr std::string_view HEOS_ST = "urn:schemas-denon-com:device:ACT-Denon:1";

struct HeosOptions {
  HeosSystemOptions system;
  upnp::SsdpOptions ssdp;
  // The clock of the outputs' end-of-track detection.
  std::function<EndWatch::Clock::time_point()> now = EndWatch::Clock::now;
};

class HeosOutput : public Output {
 public:
  // `pid`: the player's id, or the group's (its leader's). `members`: the rooms of the group, or
  // the player's own name.
  HeosOutput(std::string pid, std::string name, std::string host, std::string model,
             std::vector<std::string> members, std::shared_ptr<HeosSystem> system,
             const HeosOptions& options = {});

  const std::string pid;

  const Kind& kind() const override { return kinds::HEOS; }
  bool groups() const override { return true; }
  // Takes the new name, model, members and system of the same output found again.
  void refresh_from(const Output& found) override;

  DeviceRecord describe() const override;
  void play(const MediaRecord& media) override;
  void command(const std::string& cmd, const CommandValue& value) override;
  OutputState state() override;
  std::vector<PlayerRecord> players() override;
  void set_group(const std::vector<std::string>& member_uids) override;
  DeviceVolumes volumes() override;
  void set_member_volume(const std::string& member_uid, int volume) override;

 private:
  std::shared_ptr<HeosSystem> system() const;
  std::vector<std::string> members() const;
  bool is_group() const { return members().size() > 1; }
  // Plays `url` as a new stream that begins at `offset` seconds of the track.
  void start_stream(const std::string& url, double offset);
  int read_volume(HeosSystem& system);

  EndWatch watch_;
  mutable std::mutex mutex_;  // everything below
  std::vector<std::string> members_;
  std::shared_ptr<HeosSystem> system_;
  std::optional<MediaRecord> media_;
  double offset_ = 0;
};

// The outputs of a system: its groups, in its order, then the players in no group. Throws
// HeosError.
std::vector<std::shared_ptr<Output>> list_heos_outputs(const std::shared_ptr<HeosSystem>& system,
                                                       const HeosOptions& options = {});

// HEOS as a family of the registry. It keeps at most one system between discoveries, checked by
// a heart beat at each discovery and replaced when it has died.
class HeosDiscovery : public Family {
 public:
  HeosDiscovery(std::shared_ptr<DeviceLoop> loop, HeosOptions options = {});
  ~HeosDiscovery() override;

  std::string_view name() const override { return "heos"; }
  std::vector<std::shared_ptr<Output>> discover(double timeout, std::stop_token stop) override;
  // The addresses of every player the system lists.
  std::vector<std::string> native_addresses() override;
  std::optional<std::vector<std::shared_ptr<Output>>> relist() override;
  // Closes the system and stops the device loop.
  void stop() override;

  // The current system, or nothing.
  std::shared_ptr<HeosSystem> system() const;

 private:
  const std::shared_ptr<DeviceLoop> loop_;
  const HeosOptions options_;
  mutable std::mutex mutex_;  // system_, stopped_
  std::shared_ptr<HeosSystem> system_;
  bool stopped_ = false;
};

}  // namespace corvane::outputs
