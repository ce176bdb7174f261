#pragma once
// The video window of the elite mode: the video site in a second window whose pages reach only a
// small page bridge (YouTubeBridge), and the relay of its sound to a Sonos group as a live radio
// stream (LiveAudio, served on the media server's live route).

#include "platform/page_window.hpp"
#include "platform/script_bridge.hpp"
#include "server/media_server.hpp"
#include "video/live_audio.hpp"
#include "video/sites.hpp"

#include <nlohmann/json.hpp>

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

namespace corvane::outputs {
class SonosManager;
}

namespace corvane::video {

// What the controller asks of the speakers; each may block on the network and throw.
struct LiveSpeakers {
  std::function<void(const std::string& uid, int port, const std::string& path,
                     const std::string& title)>
      play_live;
  std::function<void(const std::string& uid)> stop;
};

// The Sonos manager's play_live and "stop" command.
LiveSpeakers sonos_speakers(outputs::SonosManager& sonos);

class YouTube {
 public:
  // The longest PCM text (in characters) that a push may carry.
  static constexpr std::size_t MAX_PUSH = 1048576;
  static constexpr std::size_t MAX_TITLE = 200;
  static constexpr std::size_t MAX_URL = 2000;

  // Makes the relay and hands it to `media` as its live source; the destructor takes it back.
  // The media server must outlive this object.
  YouTube(server::MediaServer& media, LiveSpeakers speakers, Sites sites = {});
  ~YouTube();
  YouTube(const YouTube&) = delete;
  YouTube& operator=(const YouTube&) = delete;

  // What makes the video window: set by windowed start-up once the window system exists, taken
  // back (an empty function) before it goes. Without it `open` throws "YouTube n'est pas
  // disponible.".
  void set_open_window(platform::OpenWindow open_window);
  // Any thread. Sets the output (empty: the PC), then shows the window, or makes it at the home
  // page. Throws what making the window throws.
  void open(const std::string& uid);
  // Any thread. Sets the output; a relay playing on another group stops; the page is told at once.
  void set_output(const std::string& uid);
  // Loads the last video-site page visited (or the home page).
  void go_back();
  // The full-screen state after the change: `on`, or a toggle when none. False without a window.
  bool set_fullscreen(std::optional<bool> on);
  // A video plays: with a group chosen, a new relay generation that the group is told to play
  // (on the speaker thread); without one, as video_stopped.
  void video_started(const std::string& title);
  // The relay stops; the group that played it is told to stop (on the speaker thread).
  void video_stopped();
  // Program exit: the relay stops, the group that played it is stopped on this thread, the
  // speaker thread is stopped and joined. Later calls start nothing on the speakers.
  void shutdown() noexcept;

  // ---- What the page bridge and the tests read ----
  std::string output() const;
  std::string last_url() const;
  void set_last_url(const std::string& url);
  bool window_open() const;
  LiveAudio& relay() noexcept { return relay_; }
  const Sites& sites() const noexcept { return sites_; }
  // Whether `url` is a page of the video site (https, an optional www or m label, the domain, "/").
  bool is_video_site(const std::string& url) const;
  // Whether `url` is a page of the watch or the player site (https, an optional www label).
  bool is_player_site(const std::string& url) const;
  // Waits until the speaker thread has nothing left to do (tests).
  void wait_speakers_idle();

 private:
  void loaded(const std::shared_ptr<platform::PageWindow>& window);
  void closed(const std::shared_ptr<platform::PageWindow>& window);
  std::shared_ptr<platform::PageWindow> window() const;
  // Queues work for the speaker thread (started at first use); dropped after shutdown.
  void on_speakers(std::function<void()> work);
  void speaker_loop(std::stop_token stop);

  server::MediaServer& media_;
  const LiveSpeakers speakers_;
  const Sites sites_;
  LiveAudio relay_;

  std::mutex open_mutex_;           // one window at a time, however many calls open it
  mutable std::mutex state_mutex_;  // the values below: only copied or replaced under it
  std::shared_ptr<platform::PageWindow> window_;
  std::string uid_;
  std::string streaming_uid_;
  std::string last_url_;
  platform::OpenWindow open_window_;

  std::mutex fullscreen_mutex_;  // serialises full-screen changes (held across the window call)
  std::atomic<bool> fullscreen_{false};

  std::mutex work_mutex_;  // the speaker queue
  std::condition_variable_any work_changed_;
  std::deque<std::function<void()>> work_;
  bool working_ = false;
  bool shut_down_ = false;
  std::jthread speaker_thread_;  // last: stopped and joined first
};

// The functions the video window's pages may call (answers as the page receives them).
class YouTubeBridge : public platform::ScriptBridge {
 public:
  explicit YouTubeBridge(YouTube& youtube) : youtube_(youtube) {}
  std::vector<std::string> function_names() const override;
  nlohmann::json call(const std::string& name, const nlohmann::json& args) override;

 private:
  YouTube& youtube_;
};

}  // namespace corvane::video
