#pragma once
// The desktop's media controls for the window: the MPRIS service on the D-Bus session bus
// (media keys, the "now playing" display of the desktop). GDBus appears only in mpris.cpp.

#include "platform/now_playing.hpp"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace corvane::platform {

struct MprisOptions {
  // When another program holds it (a second instance), the service takes
  // "<bus_name>.instance<pid>" instead.
  std::string bus_name = "org.mpris.MediaPlayer2.corvane";
  std::string identity = "Corvane";
  std::string desktop_entry = "corvane";
  // A key press or a control of the desktop: "play_pause", "play", "pause", "next", "previous"
  // or "stop". Runs on the service's own thread.
  std::function<void(std::string_view action)> on_action;
  // A move in the playing track, when the page said it can seek: "seek_by" (milliseconds from
  // where it plays, may be negative) or "seek_to" (milliseconds from the start). Service thread.
  std::function<void(std::string_view action, std::int64_t ms)> on_seek;
  // Raise and Quit of the desktop; each may be empty (then the service says it cannot).
  std::function<void()> on_raise;
  std::function<void()> on_quit;
};

// The script that hands a media key to the page: `window.corvaneMediaKey(action)` when the page
// defines it, or `window.corvaneMediaKey(action, ms)` for a move. `action` must be one of the
// names above.
std::string media_key_script(std::string_view action, std::optional<std::int64_t> ms = {});

// The service, on a thread of its own ("mpris") that runs its own GLib loop, so it needs neither
// the window loop nor a display.
class Mpris {
 public:
  // Connects to the session bus (DBUS_SESSION_BUS_ADDRESS) and asks for `bus_name`; nullptr when
  // there is no session bus, after one log line. Waits until the service answers on the bus (or
  // has failed).
  static std::unique_ptr<Mpris> start(MprisOptions options);
  // Leaves the bus and stops the thread, waiting for an action callback in progress.
  ~Mpris();
  Mpris(const Mpris&) = delete;
  Mpris& operator=(const Mpris&) = delete;

  // Any thread: the new state; the changed properties are announced (PropertiesChanged).
  void set_now_playing(const NowPlaying& state);
  // The name the service holds on the bus.
  const std::string& bus_name() const;

  struct Core;

 private:
  explicit Mpris(std::shared_ptr<Core> core);
  std::shared_ptr<Core> core_;
};

}  // namespace corvane::platform
