#pragma once
// The registry of the speaker devices other than Sonos: runs the family searches at the same
// time, each on a thread of its own, and holds the devices found by their identifier.
//
// Threads: discover, get and set_group may run on several bridge threads at once. `mutex_` guards
// the device table and the errors, and is never held across a network call. A search still
// running after the wait is left to finish on its own thread (its result discarded); shutdown asks
// every search to stop and joins it.

#include "outputs/dlna.hpp"
#include "outputs/output.hpp"

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <stop_token>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace corvane::outputs {

// An identifier that the registry does not know (not translated: a lookup failure).
class DeviceNotFound : public std::out_of_range {
 public:
  DeviceNotFound() : std::out_of_range("Appareil introuvable, relancez la recherche.") {}
};

// One family's search: the devices that answer within `timeout` seconds. It should give up when
// `stop` is requested.
using FamilySearch =
    std::function<std::vector<std::shared_ptr<Output>>(double timeout, std::stop_token stop)>;

// The families in the order of their searches.
inline constexpr std::string_view FAMILIES[] = {"chromecast", "dlna", "airplay", "heos", "bluos"};

// Whether an AirPlay receiver is a Sonos speaker: its AirPlay service's properties carry a
// "manufacturer" that contains "sonos" (any case).
bool is_sonos_airplay(const std::map<std::string, std::string>& properties);

class Outputs {
 public:
  static constexpr double WAIT_EXTRA = 25;  // seconds of patience past a search's own time-out

  struct Options {
    DlnaOptions dlna;
    double wait_extra = WAIT_EXTRA;
    // The searches by family name; a family without one is absent from discovery. Empty: the
    // families built into the program.
    std::map<std::string, FamilySearch, std::less<>> searches;
    // The addresses of the players that a native protocol lists besides the devices found
    // (a HEOS system's players); failures are ignored.
    std::function<std::vector<std::string>()> native_players;
  };

  Outputs();
  explicit Outputs(Options options);
  ~Outputs();
  Outputs(const Outputs&) = delete;
  Outputs& operator=(const Outputs&) = delete;

  // Runs the searches and replaces the device table (keeping the objects of devices found again
  // at the same address). Returns the devices sorted by name without case.
  std::vector<DeviceRecord> discover(double timeout = 4);
  // The failures of the last discovery by family name.
  std::map<std::string, std::string> errors() const;
  // Throws DeviceNotFound.
  std::shared_ptr<Output> get(const std::string& id) const;
  // Regroups through the device (only HEOS offers it) and returns the devices.
  std::vector<DeviceRecord> set_group(const std::string& id,
                                      const std::vector<std::string>& member_uids);
  // Stops the searches still running and waits for them.
  void shutdown();

 private:
  struct Run;
  std::vector<DeviceRecord> described() const;
  void join_finished();

  Options options_;
  mutable std::mutex mutex_;  // devices_, errors_, searches_
  std::map<std::string, std::shared_ptr<Output>> devices_;
  std::map<std::string, std::string> errors_;
  std::vector<std::pair<std::shared_ptr<Run>, std::jthread>> searches_;
};

}  // namespace corvane::outputs
