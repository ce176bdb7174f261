#pragma once
// The interface bridge: the one object through which the pages reach the program.
//
// Every function that pages may call is registered once in a FunctionTable, with its name, its
// positional parameters and their defaults (areas.hpp lists the files that register them). The
// window's script bridge and the remote API both go through call(), by name, with a JSON list of
// arguments. Operations that pages must not reach are ordinary C++ members below and never enter
// the table.
//
// Error convention. Every function except those registered with Convention::raw runs inside one
// wrapper: any failure while binding the arguments or running the body becomes the error record
// {"error": message} (the failure's text, or its type name when the text is empty), and the
// warning "<function> : <message>" goes to the program's log. Expected conditions ("Album
// introuvable", ...) are error records returned by the functions themselves, without a log line.
// An unknown name gives an error record. ArgumentError (arguments.hpp) leaves call() only for
// functions registered with Convention::raw.
//
// Threads: call() may run on many threads at once. The table is filled in the constructor and then
// only read; the services serialize their own access; the window handle is shared under a lock, so
// a call that uses the window keeps it alive while start-up takes it back. After _refuse_calls()
// every new call is refused.

#include "bridge/arguments.hpp"
#include "bridge/decoration.hpp"
#include "bridge/function_table.hpp"
#include "bridge/render_cache.hpp"
#include "library/library.hpp"
#include "platform/now_playing.hpp"
#include "platform/script_bridge.hpp"
#include "platform/window_controls.hpp"
#include "retro/tools.hpp"
#include "server/media_server.hpp"
#include "util/config.hpp"

#include <nlohmann/json.hpp>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace corvane::covers {
class CoverService;
class LyricsService;
}  // namespace corvane::covers
namespace corvane::remote {
class RemoteAccess;
}
namespace corvane::video {
class YouTube;
}
namespace corvane::outputs {
class SonosManager;
class Outputs;
}  // namespace corvane::outputs

namespace corvane::bridge {

// The page's `now_playing` state as the desktop's media controls take it: null is nothing
// playing; title, artist and album cut to 1,024 characters; the cover kept only as an address of
// the media server at `media_base` (a page-relative "/…" is completed). Throws ArgumentError for
// a state that is neither a record nor null.
platform::NowPlaying now_playing_state(const nlohmann::json& state, const std::string& media_base);

class Api : public platform::ScriptBridge {
 public:
  // The services must outlive the bridge. `covers` may be null (the cover progress of `status`
  // then stays at rest).
  Api(Config& config, library::Library& library, server::MediaServer& media,
      retro::RetroTools& tools, covers::CoverService* covers = nullptr);
  Api(const Api&) = delete;
  Api& operator=(const Api&) = delete;
  ~Api() override;

  // ---- platform::ScriptBridge ----
  std::vector<std::string> function_names() const override;
  std::vector<std::string> phone_function_names() const override;
  platform::PhoneAccess phone_access(const std::string& name) const override;
  nlohmann::json call(const std::string& name, const nlohmann::json& args) override;
  std::string call_text(const std::string& name, const nlohmann::json& args) override;

  // Hands the bridge the main window, or takes it back with nullptr. Until then, functions that
  // need the window answer an error record. Taking it back waits for a window closing on behalf of
  // `restart`.
  void attach(std::shared_ptr<platform::WindowControls> window) noexcept;

  // Hands the bridge the remote access service (not owned), through which it reports the remote
  // status and draws pairing codes; nullptr takes it back. Until then the remote functions answer
  // an error record.
  void set_remote(remote::RemoteAccess* remote) noexcept { remote_.store(remote); }

  // Hands the bridge the Sonos manager (not owned); until then the Sonos functions answer an
  // error record.
  void set_sonos(outputs::SonosManager* sonos) noexcept { sonos_.store(sonos); }

  // Hands the bridge the video window's controller (not owned); until then `youtube_open`
  // answers "YouTube n'est pas disponible." and `youtube_set_output` does nothing.
  void set_video(video::YouTube* youtube) noexcept { video_.store(youtube); }
  video::YouTube* video() const noexcept { return video_.load(); }

  // First of the bridge's shutdown steps: every call from then on is refused with an error (calls
  // already running end on their own). Never throws.
  void _refuse_calls() noexcept { closed_.store(true); }
  // The bridge's shutdown step, run by start-up at exit: shuts the video window's controller down
  // (its relay and the group it played on), then stops what the program left playing (the Sonos
  // group last played on, when it still plays this run's queue). Never throws.
  void _shutdown() noexcept;
  // Where `now_playing` hands the page's playback state (the desktop's media controls): set by
  // windowed start-up; an empty function takes it back, after a hand-over in progress.
  void set_now_playing_sink(std::function<void(const platform::NowPlaying&)> sink);
  void now_playing(const platform::NowPlaying& state);
  // Hands the bridge the lyrics service (not owned), or takes it back with nullptr. Until then
  // `lyrics` answers an error record.
  void set_lyrics(covers::LyricsService* lyrics) noexcept { lyrics_.store(lyrics); }

  const FunctionTable& table() const noexcept { return table_; }

  // Hands the bridge the renderer's caches (render_cache.hpp); until then nothing is cached.
  void set_render_cache(RenderCache cache);
  RenderCache render_cache() const;

  // Whether the interface asked for a restart; start-up starts the program again after shutdown.
  bool restart_requested() const noexcept { return restart_requested_.load(); }
  // Sets the restart flag and, when a window is attached, closes it 0.3 s later from a timer, so
  // that the call asking for it can answer first.
  void request_restart();

  // The window size remembered by the mini player and the full-screen state (window_layout_).
  struct WindowLayout {
    std::optional<std::pair<int, int>> saved_size;
    bool fullscreen = false;
  };
  // Runs `change` on the layout under its lock; window operations may run inside it.
  template <class F>
  auto with_layout(F&& change) {
    std::lock_guard lock(layout_mutex_);
    return change(layout_);
  }

  // ---- For the files that register functions ----
  Config& config() noexcept { return config_; }
  library::Library& library() noexcept { return library_; }
  server::MediaServer& media() noexcept { return media_; }
  retro::RetroTools& tools() noexcept { return tools_; }
  covers::CoverService* covers() noexcept { return covers_; }
  // The attached window, kept alive for the caller. Throws std::runtime_error when none is
  // attached.
  std::shared_ptr<platform::WindowControls> window() const;
  // The remote access service. Throws std::runtime_error when none is set.
  remote::RemoteAccess& remote() const;
  // The lyrics service. Throws std::runtime_error when none is set.
  covers::LyricsService& lyrics() const;
  // A decorator for one call.
  Decorator decorator() { return Decorator(library_, media_, covers_); }
  // The `sid_default_length` setting (180 when it is not a positive number).
  double sid_length() const;
  // The library's tracks of loose files, with the current `sid_default_length`.
  library::FileTracks file_tracks();
  // The program version, "-", and the newest modification time in whole seconds of the regular
  // files directly in the interface folder (0 when it cannot be read or holds none).
  std::string ui_stamp() const;
  // The Sonos manager. Throws std::runtime_error when none is set.
  outputs::SonosManager& sonos() const;
  // The Sonos group last played on (its coordinator's uid), or empty: what shutdown stops.
  void set_active_sonos(std::string uid);
  std::string take_active_sonos();
  // The output registry, owned by the bridge: made with default options at first use, unless one
  // was handed over before (tests give theirs).
  // The registry, shared with the caller: a registry replaced meanwhile lives on until its last
  // call ends.
  std::shared_ptr<outputs::Outputs> outputs();
  void set_outputs(std::unique_ptr<outputs::Outputs> registry);
  // The device last played on (its uid), or empty: what shutdown stops.
  void set_active_output(std::string uid);
  std::string take_active_output();
  // Raises the output request number and returns the new value; the latest value.
  long long next_output_request() noexcept { return ++output_request_; }
  long long output_request() const noexcept { return output_request_.load(); }
  // Serializes read-modify-write changes of list settings (`music_folders`) between calls.
  std::mutex& settings_mutex() noexcept { return settings_mutex_; }

 private:
  Config& config_;
  library::Library& library_;
  server::MediaServer& media_;
  retro::RetroTools& tools_;
  covers::CoverService* covers_;
  mutable std::mutex window_pointer_mutex_;
  std::shared_ptr<platform::WindowControls> window_;  // guarded by window_pointer_mutex_
  std::atomic<remote::RemoteAccess*> remote_{nullptr};
  std::atomic<outputs::SonosManager*> sonos_{nullptr};
  std::atomic<video::YouTube*> video_{nullptr};
  std::mutex sonos_mutex_;  // active_sonos_
  std::string active_sonos_;
  std::atomic<covers::LyricsService*> lyrics_{nullptr};
  std::mutex outputs_mutex_;  // outputs_ (made once), active_output_
  std::shared_ptr<outputs::Outputs> outputs_;
  std::string active_output_;
  std::atomic<long long> output_request_{0};
  std::mutex now_playing_mutex_;  // held while the sink runs
  std::function<void(const platform::NowPlaying&)> now_playing_sink_;
  std::mutex settings_mutex_;
  mutable std::mutex cache_mutex_;
  RenderCache render_cache_;
  std::mutex layout_mutex_;
  WindowLayout layout_;
  std::atomic<bool> restart_requested_{false};
  std::atomic<bool> closed_{false};  // set by _refuse_calls
  std::mutex window_mutex_;          // attach() and the restart timer's close
  FunctionTable table_;
  std::jthread restart_timer_;  // last: stopped and joined first
};

// The default file name that the save dialog offers for a playlist: its name without the
// characters that file names cannot hold, trimmed ("playlist" when nothing remains), then ".m3u8".
std::string playlist_file_name(std::string_view name);

}  // namespace corvane::bridge
