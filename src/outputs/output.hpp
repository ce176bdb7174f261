#pragma once
// The one interface of every speaker family other than Sonos: a device plays one track at a time
// from a URL, takes transport commands and tells where it is and whether the track has ended. The
// caller chains the tracks itself.

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace corvane::outputs {

// The value of a command: none, a number or a text.
using CommandValue = std::variant<std::monostate, double, std::string>;

// The number in a command's value (a number, or a text holding one). Throws
// std::invalid_argument "Valeur invalide pour la commande <cmd>" otherwise.
double number_of(const CommandValue& value, const std::string& cmd);
// `value` clamped to low..high; NaN gives `low`.
int clamped(double value, int low, int high);

// What the bridge hands a device to play one track.
struct MediaRecord {
  std::string title;
  std::string artist;
  std::string album;
  double duration = 0;  // seconds, 0 when not known
  double position = 0;  // seconds to start at
  std::optional<std::string> cover;
  // The URL of the track decoded to WAV from a second on.
  std::function<std::string(double)> url_at;
  std::optional<std::string> url;   // absent for devices that are streamed to
  std::optional<std::string> mime;  // of `url`
};

// What a device reports.
struct OutputState {
  std::string state = "stopped";  // "playing", "paused", "loading" or "stopped"
  double position = 0;
  double duration = 0;
  std::optional<int> volume;
  bool ended = false;
};

// describe(): the device as the device list shows it.
struct DeviceRecord {
  std::string uid;
  std::string name;
  std::string kind;
  std::string model;
  std::string ip;
  bool groups = false;  // grouping offered (then `members` lists the group)
  std::vector<std::string> members;
};

struct PlayerRecord {
  std::string uid;
  std::string name;
  std::string group;
};

struct DeviceVolumes {
  struct Member {
    std::string uid;
    std::string name;
    int volume = 0;
  };
  int group = 0;
  std::vector<Member> members;
};

// Thrown for a command that a family does not know: "commande inconnue : <cmd>".
std::invalid_argument unknown_command(const std::string& cmd);

// The most characters kept of a name or model a device gives itself; the rest is cut.
inline constexpr std::size_t MAX_DEVICE_TEXT = 200;

class Output {
 public:
  // The name and model are cut at MAX_DEVICE_TEXT characters.
  Output(std::string id, std::string name, std::string host, std::string model);
  virtual ~Output() = default;
  Output(const Output&) = delete;
  Output& operator=(const Output&) = delete;

  // Unique across families thanks to its prefix ("dlna:", "linkplay:", ...).
  const std::string id;
  const std::string host;  // the device's IP address

  // The name and model change when a discovery finds the device again under another; other
  // threads read them meanwhile, so they are copied under a lock.
  std::string name() const;
  std::string model() const;
  // Takes the name and model of the same device found again.
  void refresh_from(const Output& found);

  virtual std::string kind() const { return {}; }
  virtual bool groups() const { return false; }

  virtual DeviceRecord describe() const;
  // Starts the track on the device, replacing whatever it plays.
  virtual void play(const MediaRecord& media) = 0;
  // "pause", "play" (resume), "stop", "seek" (seconds), "volume" (0-100).
  virtual void command(const std::string& cmd, const CommandValue& value) = 0;
  virtual OutputState state() = 0;
  // Group operations; the base fails with "pas de groupes sur cet appareil".
  virtual std::vector<PlayerRecord> players();
  virtual void set_group(const std::vector<std::string>& member_uids);
  virtual DeviceVolumes volumes();
  virtual void set_member_volume(const std::string& member_uid, int volume);

 private:
  mutable std::mutex label_mutex_;  // name_, model_
  std::string name_;
  std::string model_;
};

// The end-of-track detector of the families that only read "playing" or "stopped".
class EndWatch {
 public:
  static constexpr double GRACE = 3.0;
  using Clock = std::chrono::steady_clock;

  explicit EndWatch(std::function<Clock::time_point()> now = Clock::now);

  // A new stream starts: both flags cleared, the grace period starts again.
  void reset();
  // Whether the track ended: seen playing, now stopped, not on the program's order, and more than
  // GRACE seconds after the last reset.
  bool update(bool playing, bool stopped);
  // Called before a "stop" is sent.
  void stop_ordered() { user_stop_ = true; }

 private:
  std::function<Clock::time_point()> now_;
  std::atomic<bool> seen_playing_{false};
  std::atomic<bool> user_stop_{false};
  std::atomic<Clock::rep> since_;
};

// True for a private, link-local or loopback IP address; a text with exactly one ":" loses its
// port first. Host names and anything else are not local.
bool is_local(std::string_view host);

// A time read from a device: "1:02:03.5" is 3723.5 s, "45" is 45 s; malformed or empty text
// gives 0.
double seconds_from_device(std::string_view text);

}  // namespace corvane::outputs
