/*
 * Runs the video window and carries its sound to a chosen speaker group. The page calls the
 * bridge, which starts, feeds or stops the relay; the media server serves that relay under an
 * address that the speakers are told to play. Speaker calls go through a queue to one thread, in
 * order, so page calls do not wait for the network. The window, the output and the streaming group
 * are guarded by state_mutex_, held just long enough to copy or swap them, while the queue has its
 * own lock.
 */
#include "video/youtube.hpp"

#include "outputs/sonos_manager.hpp"
#include "util/base64.hpp"
#include "util/language.hpp"
#include "util/text.hpp"
#include "util/thread_name.hpp"
#include "video/page_script.hpp"

#include <span>
#include <stdexcept>
#include <utility>

namespace corvane::video {
namespace {

constexpr const char* TITLE = "Corvane — YouTube";
// The test comes first because a page may not have defined the function: the script sets it on
// player pages alone.
constexpr const char* REFRESH = "window.__crvRefresh && window.__crvRefresh()";

// "https://", then one of `labels` followed by a dot or none, then `domain` and "/".
bool page_of(std::string_view url, const std::string& domain,
             std::initializer_list<std::string_view> labels) {
  constexpr std::string_view scheme = "https://";
  if (!url.starts_with(scheme)) return false;
  url.remove_prefix(scheme.size());
  // The slash after the domain is required: without it youtube.community would pass for
  // youtube.com.
  const auto on_domain = [&domain](std::string_view rest) {
    return rest.starts_with(domain) && rest.substr(domain.size()).starts_with('/');
  };
  if (on_domain(url)) return true;
  for (const std::string_view label : labels) {
    if (url.starts_with(label) && url.substr(label.size()).starts_with('.') &&
        on_domain(url.substr(label.size() + 1)))
      return true;
  }
  return false;
}

}  // namespace

LiveSpeakers sonos_speakers(outputs::SonosManager& sonos) {
  LiveSpeakers speakers;
  // Holds the manager by reference, so it must outlive the returned functions.
  speakers.play_live = [&sonos](const std::string& uid, int port, const std::string& path,
                                const std::string& title) {
    sonos.play_live(uid, port, path, title);
  };
  speakers.stop = [&sonos](const std::string& uid) { sonos.command(uid, "stop"); };
  return speakers;
}

// last_url_ is built from the member sites_, since the parameter has been moved from; sites_ must
// therefore be declared before it.
YouTube::YouTube(server::MediaServer& media, LiveSpeakers speakers, Sites sites)
    : media_(media),
      speakers_(std::move(speakers)),
      sites_(std::move(sites)),
      last_url_(sites_.home()) {
  media_.set_live(relay_.source());
}

// The media server lets go of the relay first, because the functions it was given point into this
// object.
YouTube::~YouTube() {
  media_.clear_live();
  shutdown();
  if (auto w = window()) {
    try {
      w->destroy();
    } catch (const std::exception&) {
    }
  }
}

std::string YouTube::output() const {
  std::lock_guard lock(state_mutex_);
  return uid_;
}

std::string YouTube::last_url() const {
  std::lock_guard lock(state_mutex_);
  return last_url_;
}

void YouTube::set_last_url(const std::string& url) {
  std::lock_guard lock(state_mutex_);
  last_url_ = url;
}

// Callers get their own reference and use it outside the lock, so the window object stays alive
// even if closed() clears window_ meanwhile.
std::shared_ptr<platform::PageWindow> YouTube::window() const {
  std::lock_guard lock(state_mutex_);
  return window_;
}

bool YouTube::window_open() const {
  return window() != nullptr;
}

bool YouTube::is_video_site(const std::string& url) const {
  return page_of(url, sites_.video, {"www", "m"});
}

bool YouTube::is_player_site(const std::string& url) const {
  return page_of(url, sites_.player, {"www"}) || page_of(url, sites_.watch, {"www"});
}

void YouTube::set_open_window(platform::OpenWindow open_window) {
  std::lock_guard lock(state_mutex_);
  open_window_ = std::move(open_window);
}

void YouTube::open(const std::string& uid) {
  // Held for the whole call, so two calls at once cannot both find no window and create two.
  std::lock_guard opening(open_mutex_);
  {
    std::lock_guard lock(state_mutex_);
    uid_ = uid;
  }
  if (auto w = window()) {
    try {
      w->show();
      w->restore();
      return;
    } catch (const std::exception&) {
      // Gone meanwhile: a new window replaces it.
      std::lock_guard lock(state_mutex_);
      if (window_ == w) window_.reset();
    }
  }
  platform::OpenWindow open_window;
  {
    std::lock_guard lock(state_mutex_);
    // Copied so that the window is created without state_mutex_ held.
    open_window = open_window_;
  }
  if (!open_window) throw std::runtime_error(tr("YouTube n'est pas disponible."));
  platform::WindowOptions options;
  options.title = TITLE;
  options.url = sites_.home();
  options.bridge = std::make_shared<YouTubeBridge>(*this);
  options.width = 1200;
  options.height = 780;
  options.min_width = 700;
  options.min_height = 480;
  options.background = "#0f0f0f";
  auto w = open_window(options);
  fullscreen_.store(false);
  {
    std::lock_guard lock(state_mutex_);
    window_ = w;
  }
  // The window keeps these callbacks; a shared pointer inside them would make it own itself and
  // never be freed.
  const std::weak_ptr<platform::PageWindow> weak = w;
  w->on_loaded([this, weak] {
    if (auto shown = weak.lock()) loaded(shown);
  });
  w->on_closed([this, weak] {
    if (auto gone = weak.lock()) closed(gone);
  });
}

void YouTube::loaded(const std::shared_ptr<platform::PageWindow>& window) {
  std::string url;
  try {
    // If this throws, url stays empty, counts as no player page, and the relay is stopped.
    url = window->current_url();
  } catch (const std::exception&) {
  }
  // Any page but the players' ends the relay.
  if (!is_player_site(url)) video_stopped();
  try {
    // Needed on each load, since a new document starts without the script.
    window->run_script(page_script(sites_));
  } catch (const std::exception&) {
  }
}

void YouTube::closed(const std::shared_ptr<platform::PageWindow>& window) {
  {
    std::lock_guard lock(state_mutex_);
    // A late close of an old window must not clear a newer one.
    if (window_ == window) window_.reset();
  }
  fullscreen_.store(false);
  video_stopped();
}

void YouTube::set_output(const std::string& uid) {
  std::string streaming;
  {
    std::lock_guard lock(state_mutex_);
    uid_ = uid;
    streaming = streaming_uid_;
  }
  // Choosing the group already streaming keeps the stream; another group, or none, ends it.
  if (!streaming.empty() && streaming != uid) video_stopped();
  // The page would notice within 2 s; told now, it follows at once.
  if (auto w = window()) {
    try {
      w->run_script(REFRESH);
    } catch (const std::exception&) {
    }
  }
}

void YouTube::go_back() {
  if (auto w = window()) w->load_url(last_url());
}

bool YouTube::set_fullscreen(std::optional<bool> on) {
  const auto w = window();
  if (!w) return false;
  // The window can only toggle, so reading, toggling and storing must be one step; otherwise two
  // equal requests could cancel each other.
  std::lock_guard lock(fullscreen_mutex_);
  const bool current = fullscreen_.load();
  // No value means the opposite of the current state.
  const bool wanted = on.value_or(!current);
  if (wanted == current) return current;
  try {
    w->toggle_fullscreen();
  } catch (const std::exception&) {
    return current;
  }
  fullscreen_.store(wanted);
  return wanted;
}

void YouTube::video_started(const std::string& title) {
  const std::string uid = output();
  if (uid.empty()) return video_stopped();
  // Ends the previous generation's listeners; the new number goes into the path, for example
  // 3.mp3, so an old address cannot join this stream.
  const std::int64_t generation = relay_.start();
  {
    std::lock_guard lock(state_mutex_);
    streaming_uid_ = uid;
  }
  const std::string path = "/live/" + media_.token() + "/" + std::to_string(generation) + ".mp3";
  // Everything is captured by value, because the work runs later on the speaker thread.
  on_speakers([this, uid, port = media_.port(), path,
               name = title.empty() ? std::string("YouTube") : title] {
    speakers_.play_live(uid, port, path, name);
  });
}

void YouTube::video_stopped() {
  relay_.stop();  // its listeners end
  std::string streaming;
  {
    std::lock_guard lock(state_mutex_);
    // Taking and clearing in one step means a repeated call finds nothing and queues no second
    // stop.
    streaming = std::exchange(streaming_uid_, std::string());
  }
  if (!streaming.empty()) on_speakers([this, streaming] { speakers_.stop(streaming); });
}

void YouTube::shutdown() noexcept {
  relay_.stop();
  {
    std::lock_guard lock(work_mutex_);
    shut_down_ = true;
    // Pending work is dropped, so the stop for a group still streaming is sent directly below,
    // after the thread has ended.
    work_.clear();
  }
  // A speaker call in flight ends within its time-outs; nothing starts after it.
  speaker_thread_.request_stop();
  // Joined without work_mutex_, which the loop needs to take again before it can finish.
  if (speaker_thread_.joinable()) speaker_thread_.join();
  std::string streaming;
  {
    std::lock_guard lock(state_mutex_);
    streaming = std::exchange(streaming_uid_, std::string());
  }
  if (streaming.empty() || !speakers_.stop) return;
  try {
    speakers_.stop(streaming);
  } catch (const std::exception&) {
    // Unreachable: the speaker ends the stream by itself once the relay has gone.
  }
}

void YouTube::on_speakers(std::function<void()> work) {
  std::lock_guard lock(work_mutex_);
  if (shut_down_) return;
  // The thread starts with the first piece of work, so a window that never streams has none.
  if (!speaker_thread_.joinable())
    speaker_thread_ = std::jthread([this](std::stop_token stop) { speaker_loop(stop); });
  work_.push_back(std::move(work));
  work_changed_.notify_all();
}

void YouTube::speaker_loop(std::stop_token stop) {
  util::name_this_thread("video-speakers");
  std::unique_lock lock(work_mutex_);
  // After a stop request this still returns true while work remains; it is the queue emptied by
  // shutdown() that lets the loop end.
  while (work_changed_.wait(lock, stop, [this] { return !work_.empty(); })) {
    auto work = std::move(work_.front());
    work_.pop_front();
    // Set under the same lock as the removal, so wait_speakers_idle() cannot see an empty queue
    // while a call is still running.
    working_ = true;
    // Released during the call so that on_speakers() can go on queueing.
    lock.unlock();
    try {
      work();
    } catch (const std::exception&) {
      // An unreachable group: the stream simply does not play, or stops by itself.
    }
    lock.lock();
    working_ = false;
    work_changed_.notify_all();
  }
}

void YouTube::wait_speakers_idle() {
  std::unique_lock lock(work_mutex_);
  work_changed_.wait(lock, [this] { return work_.empty() && !working_; });
}

// ---- The page bridge ----

std::vector<std::string> YouTubeBridge::function_names() const {
  // Each name here has its branch in call(); the two must be changed together.
  return {"back", "browsing", "fullscreen", "output", "push", "started", "stopped"};
}

nlohmann::json YouTubeBridge::call(const std::string& name, const nlohmann::json& args) {
  using nlohmann::json;
  const json none;
  // A missing argument becomes null, which fails the type checks below instead of throwing.
  const json& first = args.is_array() && !args.empty() ? args[0] : none;
  if (name == "output") {
    const std::string uid = youtube_.output();
    return json{{"sonos", !uid.empty()}, {"target", uid}};
  }
  if (name == "started") {
    const std::string title = first.is_string() ? first.get<std::string>() : std::string();
    youtube_.video_started(util::first_characters(title, YouTube::MAX_TITLE));
    return json{{"sonos", !youtube_.output().empty()}};
  }
  if (name == "stopped") {
    youtube_.video_stopped();
    return json::object();
  }
  if (name == "push") {
    if (!first.is_string()) return nullptr;
    const auto& text = first.get_ref<const std::string&>();
    // Tested before decoding, so oversized or late blocks cost no work.
    if (text.size() > YouTube::MAX_PUSH || !youtube_.relay().running()) return nullptr;
    const auto pcm = util::base64_decode(text);
    if (!pcm) return nullptr;  // dropped: not Base64
    // An encoder failure is not caught here and reaches the bridge's caller, with the relay
    // already stopped.
    youtube_.relay().push(
        std::span(reinterpret_cast<const std::uint8_t*>(pcm->data()), pcm->size()));
    return nullptr;
  }
  if (name == "browsing") {
    // Other addresses are ignored, so go_back() returns to the video site.
    if (first.is_string() && youtube_.is_video_site(first.get<std::string>()))
      youtube_.set_last_url(util::first_characters(first.get<std::string>(), YouTube::MAX_URL));
    return nullptr;
  }
  if (name == "back") {
    try {
      youtube_.go_back();
    } catch (const std::exception&) {
    }
    return nullptr;
  }
  if (name == "fullscreen") {
    std::optional<bool> on;
    // Anything but a boolean leaves it unset, which toggles.
    if (first.is_boolean()) on = first.get<bool>();
    return json{{"on", youtube_.set_fullscreen(on)}};
  }
  throw std::invalid_argument("commande inconnue : " + name);
}

}  // namespace corvane::video
