/*
 * Links the desktop's media controls and the page in both directions: actions and seeks become
 * scripts run in the window, and playback state from the bridge is handed to the bus service. The
 * callbacks made here hold the window weakly, so they do nothing once it is gone.
 */
#include "app/media_keys.hpp"

#include "bridge/api.hpp"
#include "platform/window/mpris.hpp"
#include "platform/window/window.hpp"

#include <string_view>

namespace corvane::app {

MediaKeys::MediaKeys(bridge::Api& api, std::shared_ptr<platform::Window> window,
                     std::function<void()> raise)
    : api_(api) {
  platform::MprisOptions options;
  const std::weak_ptr<platform::Window> weak = window;
  options.on_action = [weak](std::string_view action) {
    if (auto w = weak.lock()) w->run_script(platform::media_key_script(action));
  };
  options.on_seek = [weak](std::string_view action, std::int64_t ms) {
    if (auto w = weak.lock()) w->run_script(platform::media_key_script(action, ms));
  };
  options.on_raise = std::move(raise);
  options.on_quit = [weak] {
    if (auto w = weak.lock()) w->destroy();
  };
  mpris_ = platform::Mpris::start(std::move(options));
  if (mpris_) {
    api_.set_now_playing_sink([mpris = mpris_.get()](const platform::NowPlaying& state) {
      mpris->set_now_playing(state);
    });
  }
}

MediaKeys::~MediaKeys() {
  // The sink holds a raw pointer to the service, so it is removed before the service is destroyed.
  api_.set_now_playing_sink(nullptr);
  mpris_.reset();
}

}  // namespace corvane::app
