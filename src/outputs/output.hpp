#pragma once
// The one interface of every speaker family other than Sonos: a device plays one track at a time
// from a URL, takes transport commands and tells where it is and whether the track has ended. The
// caller chains the tracks itself.

#include "platform/network.hpp"

#include <atomic>
#include <chrono>
#include <cstdint>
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

// What the registry and the bridge know of a kind of device.
struct Kind {
  std::string_view name;  // "dlna", "heos", ...; empty for none
  // A generic renderer: left out where a family of its own drives the same host.
  bool generic = false;
  // Driven through a protocol of its own: its host is no generic renderer.
  bool native = false;
  // Streamed to by the program itself, from its own server on 127.0.0.1: the media record has
  // no `url` and the track is not warmed for speakers.
  bool streamed = false;
};

namespace kinds {
inline constexpr Kind NONE{};
inline constexpr Kind CHROMECAST{.name = "chromecast"};
inline constexpr Kind DLNA{.name = "dlna", .generic = true};
inline constexpr Kind AIRPLAY{.name = "airplay", .streamed = true};
inline constexpr Kind HEOS{.name = "heos", .native = true};
inline constexpr Kind BLUOS{.name = "bluos", .native = true};
inline constexpr Kind MUSICCAST{.name = "musiccast"};
inline constexpr Kind LINKPLAY{.name = "linkplay"};
// In the order the start-up check counts them.
inline constexpr const Kind* ALL[] = {&CHROMECAST, &DLNA,      &AIRPLAY, &HEOS,
                                      &BLUOS,      &MUSICCAST, &LINKPLAY};
}  // namespace kinds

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
  // Takes what a discovery found anew of this same device (same id, host and class): the name
  // and model here; a family that keeps more (members, a system connection) takes that too.
  virtual void refresh_from(const Output& found);

  virtual const Kind& kind() const { return kinds::NONE; }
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

  explicit EndWatch(double grace = GRACE, std::function<Clock::time_point()> now = Clock::now);

  // A new stream starts: both flags cleared, the grace period starts again, and the generation
  // moves on.
  void reset();
  // Whether the track ended: seen playing, now stopped, not on the program's order, and more than
  // the grace (GRACE seconds unless told otherwise) after the last reset.
  bool update(bool playing, bool stopped);
  // The same for a device state read when `generation()` was `read_under`: a read begun before
  // the last reset (an answer about the stream before) tells nothing and gives no end.
  bool update(bool playing, bool stopped, std::uint64_t read_under);
  std::uint64_t generation() const;
  // Called before a "stop" is sent.
  void stop_ordered();

  // Held while a new stream is being started: reads begun meanwhile tell nothing either. Resets
  // when it starts and again when it ends.
  class Starting {
   public:
    explicit Starting(EndWatch& watch) : watch_(watch) { watch_.reset(); }
    ~Starting() { watch_.reset(); }
    Starting(const Starting&) = delete;
    Starting& operator=(const Starting&) = delete;

   private:
    EndWatch& watch_;
  };

 private:
  bool update_locked(bool playing, bool stopped);

  const double grace_;
  const std::function<Clock::time_point()> now_;
  mutable std::mutex mutex_;  // everything below: state reads and a new stream may cross
  bool seen_playing_ = false;
  bool user_stop_ = false;
  Clock::time_point since_;
  std::uint64_t generation_ = 0;
};

// Devices outside the local network are refused (platform/network.hpp).
using platform::is_local;

// A time read from a device: "1:02:03.5" is 3723.5 s, "45" is 45 s; malformed or empty text
// gives 0.
double seconds_from_device(std::string_view text);

}  // namespace corvane::outputs
