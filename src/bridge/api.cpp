/*
 * Joins the function table, through which pages call by name, to the program's services. The
 * constructor fills the table; afterwards a call passes the closed check and is run by the table.
 * Services that arrive later sit in atomic pointers or behind small locks, and their getters throw
 * while the slot is empty. Playback handlers leave behind the uid they last played on, which
 * shutdown takes and stops. A restart request sets a flag, then lets a timer thread close the
 * window.
 */
#include "bridge/api.hpp"

#include "bridge/areas.hpp"
#include "bridge/phone_functions.hpp"
#include "outputs/outputs.hpp"
#include "outputs/sonos_manager.hpp"
#include "server/ui_files.hpp"
#include "util/language.hpp"
#include "util/thread_name.hpp"
#include "util/version.hpp"
#include "video/youtube.hpp"

#include <chrono>
#include <stdexcept>
#include <utility>

namespace corvane::bridge {
Api::Api(Config& config, library::Library& library, server::MediaServer& media,
         retro::RetroTools& tools, covers::CoverService* covers)
    : config_(config), library_(library), media_(media), tools_(tools), covers_(covers) {
// Expands to one register_ call for each entry of the area list, so an area missing from that list
// never reaches the table.
#define CORVANE_BRIDGE_REGISTER_AREA(area) register_##area(table_, *this);
  CORVANE_BRIDGE_AREAS(CORVANE_BRIDGE_REGISTER_AREA)
#undef CORVANE_BRIDGE_REGISTER_AREA
  mark_phone_functions(table_);
}

// The timer's wait ends at once instead of running out its 300 ms. The join follows when the
// member is destroyed, before the mutexes and the window pointer that its thread uses.
Api::~Api() {
  restart_timer_.request_stop();
}

// Takes the two locks in the same order as the restart timer; the reverse order could deadlock.
// The timer holds the first one throughout destroy(), which is what makes this wait for a closing
// window.
void Api::attach(std::shared_ptr<platform::WindowControls> window) noexcept {
  std::lock_guard lock(window_mutex_);
  std::lock_guard pointer_lock(window_pointer_mutex_);
  window_ = std::move(window);
}

void Api::set_render_cache(RenderCache cache) {
  std::lock_guard lock(cache_mutex_);
  render_cache_ = std::move(cache);
}

RenderCache Api::render_cache() const {
  std::lock_guard lock(cache_mutex_);
  return render_cache_;
}

void Api::request_restart() {
  // Of several simultaneous requests, exactly one sees false here, so the thread member below is
  // assigned once and needs no lock.
  if (restart_requested_.exchange(true)) return;  // one timer is enough
  {
    std::lock_guard pointer_lock(window_pointer_mutex_);
    if (window_ == nullptr) return;
  }
  restart_timer_ = std::jthread([this](std::stop_token stop) {
    util::name_this_thread("restart");
    std::mutex mutex;
    std::condition_variable_any wake;
    std::unique_lock wait_lock(mutex);
    // The predicate is constantly false, so wait_for returns false after a timeout and after a
    // stop alike; stop_requested() is what tells them apart.
    if (wake.wait_for(wait_lock, stop, std::chrono::milliseconds(300), [] { return false; }) ||
        stop.stop_requested())
      return;
    std::lock_guard lock(window_mutex_);
    std::shared_ptr<platform::WindowControls> window;
    {
      std::lock_guard pointer_lock(window_pointer_mutex_);
      // The copy keeps the window alive while the pointer lock is released, so window() does not
      // block during destroy().
      window = window_;
    }
    if (window) {
      try {
        window->destroy();
      } catch (const std::exception&) {
        // Already closed, or the loop has ended: nothing is left to close.
      }
    }
  });
}

std::vector<std::string> Api::function_names() const {
  return table_.names();
}

std::vector<std::string> Api::phone_function_names() const {
  return table_.phone_names();
}

platform::PhoneAccess Api::phone_access(const std::string& name) const {
  const Function* function = table_.find(name);
  return function ? function->phone : platform::PhoneAccess::none;
}

namespace {

void refuse_when_closed(const std::atomic<bool>& closed) {
  // Checked only on entry, before the table's error wrapper: the exception leaves call() itself,
  // and a call already past this point runs to its end.
  if (closed.load()) throw std::runtime_error(tr("Le programme se ferme"));
}

}  // namespace

nlohmann::json Api::call(const std::string& name, const nlohmann::json& args) {
  refuse_when_closed(closed_);
  return table_.call(name, args);
}

std::string Api::call_text(const std::string& name, const nlohmann::json& args) {
  refuse_when_closed(closed_);
  return table_.call_text(name, args);
}

std::shared_ptr<platform::WindowControls> Api::window() const {
  std::lock_guard lock(window_pointer_mutex_);
  if (window_ == nullptr) throw std::runtime_error(tr("Aucune fenêtre n'est ouverte"));
  return window_;
}

remote::RemoteAccess& Api::remote() const {
  // Loaded once, so the pointer tested is the one returned even if set_remote() changes it in
  // between.
  remote::RemoteAccess* remote = remote_.load();
  // Start-up sets the service before any page can call; only a bridge built alone lacks it.
  if (remote == nullptr) throw std::runtime_error("accès à distance absent");
  return *remote;
}

outputs::SonosManager& Api::sonos() const {
  outputs::SonosManager* sonos = sonos_.load();
  if (sonos == nullptr) throw std::runtime_error("Sonos absent");
  return *sonos;
}

void Api::set_active_sonos(std::string uid) {
  std::lock_guard lock(sonos_mutex_);
  active_sonos_ = std::move(uid);
}

std::string Api::take_active_sonos() {
  std::lock_guard lock(sonos_mutex_);
  // Emptying the slot while reading it means a second take gets an empty uid and stops nothing.
  return std::exchange(active_sonos_, std::string());
}

std::shared_ptr<outputs::Outputs> Api::outputs() {
  std::lock_guard lock(outputs_mutex_);
  if (!outputs_) outputs_ = std::make_shared<outputs::Outputs>();
  return outputs_;
}

void Api::set_outputs(std::unique_ptr<outputs::Outputs> registry) {
  std::lock_guard lock(outputs_mutex_);
  // A null registry empties the slot, and the next outputs() makes a default one.
  outputs_ = std::shared_ptr<outputs::Outputs>(std::move(registry));
}

void Api::set_active_output(std::string uid) {
  std::lock_guard lock(outputs_mutex_);
  active_output_ = std::move(uid);
}

std::string Api::take_active_output() {
  std::lock_guard lock(outputs_mutex_);
  return std::exchange(active_output_, std::string());
}

void Api::_shutdown() noexcept {
  // The video relay ends and the group that played it is stopped.
  if (video::YouTube* youtube = video_.load()) youtube->shutdown();
  // The device this run played on is stopped, then the registry's searches end.
  try {
    const std::string uid = take_active_output();
    if (!uid.empty()) outputs()->get(uid)->command("stop", {});
  } catch (const std::exception&) {
  }
  try {
    // Comes after the stop, which looks the device up in this registry, and has its own try so
    // that a failed stop cannot skip it.
    outputs()->shutdown();
  } catch (const std::exception&) {
  }
  // The Sonos group keeps playing another source untouched; only this run's queue is stopped.
  try {
    const std::string uid = take_active_sonos();
    outputs::SonosManager* sonos = sonos_.load();
    if (!uid.empty() && sonos != nullptr && sonos->state(uid).ours) sonos->command(uid, "stop");
  } catch (const std::exception&) {
  }
}

covers::LyricsService& Api::lyrics() const {
  covers::LyricsService* lyrics = lyrics_.load();
  // Start-up sets the service before any page can call; only a bridge built alone lacks it.
  if (lyrics == nullptr) throw std::runtime_error("service des paroles absent");
  return *lyrics;
}

double Api::sid_length() const {
  const auto value = config_.get("sid_default_length");
  if (value.is_number()) {
    const double seconds = value.get<double>();
    if (seconds > 0) return seconds;
  }
  return library::kDefaultSidLength;
}

library::FileTracks Api::file_tracks() {
  // The length is fixed when the function is made: a later settings change affects only the next
  // file_tracks(). It also holds this bridge, so it must not outlive it.
  return [this, seconds = sid_length()](const std::vector<std::string>& paths, int) {
    return library_.file_tracks(paths, seconds);
  };
}

std::string Api::ui_stamp() const {
  return std::string(VERSION) + "-" + std::to_string(server::ui_stamp(media_.web_folder()));
}

}  // namespace corvane::bridge
