#pragma once
// The registry of the speaker devices other than Sonos: runs the family searches at the same
// time, each on a thread of its own, and holds the devices found by their identifier.
//
// Threads: discover, get and set_group may run on several bridge threads at once. `mutex_` guards
// the device table and the errors, and is never held across a network call. A search still
// running after the wait is left to finish on its own thread (its result discarded); shutdown asks
// every search to stop and joins it.

#include "outputs/families.hpp"
#include "outputs/family.hpp"
#include "outputs/output.hpp"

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

// Whether an AirPlay receiver is a Sonos speaker: its AirPlay service's properties carry a
// "manufacturer" that contains "sonos" (any case).
bool is_sonos_airplay(const std::map<std::string, std::string>& properties);

class Outputs {
 public:
  static constexpr double WAIT_EXTRA = 25;  // seconds of patience past a search's own time-out
  static constexpr double SETTLE = 1.5;

  struct Options {
    // What the built-in families are given (device time-outs, the interface searched).
    FamilyOptions family;
    double wait_extra = WAIT_EXTRA;
    // Seconds a regrouped system needs before it lists its devices anew.
    double settle = SETTLE;
    // The families, searched in this order. Empty: the families built into the program.
    Families families;
  };

  Outputs();
  explicit Outputs(Options options);
  ~Outputs();
  Outputs(const Outputs&) = delete;
  Outputs& operator=(const Outputs&) = delete;

  // Runs the searches and replaces the device table (keeping the objects of devices found again
  // at the same address). Returns the devices sorted by name without case.
  std::vector<DeviceRecord> discover(double timeout = 4);
  // The families in the order of their searches.
  std::vector<std::string> family_names() const;
  // The failures of the last discovery by family name.
  std::map<std::string, std::string> errors() const;
  // Throws DeviceNotFound.
  std::shared_ptr<Output> get(const std::string& id) const;
  // Regroups through the device (only HEOS offers it), lets the devices settle, lists the
  // regrouping family's devices anew and returns the devices.
  std::vector<DeviceRecord> set_group(const std::string& id,
                                      const std::vector<std::string>& member_uids);
  // Stops the searches still running and waits for them, then stops the families (their
  // connections and browsers). Once only; later calls do nothing.
  void shutdown();

 private:
  struct Run;
  std::vector<DeviceRecord> described() const;
  void join_finished();

  Options options_;
  mutable std::mutex mutex_;  // devices_, errors_, searches_, stopped_
  bool stopped_ = false;
  std::map<std::string, std::shared_ptr<Output>> devices_;
  std::map<std::string, std::string> errors_;
  std::vector<std::pair<std::shared_ptr<Run>, std::jthread>> searches_;
};

}  // namespace corvane::outputs
