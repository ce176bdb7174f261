#pragma once
// The desktop's media keys and "now playing" display for the main window: keys pressed go to the
// page (`window.corvaneMediaKey`), what the page plays (`now_playing`) goes to the desktop.

#include <functional>
#include <memory>

namespace corvane::bridge {
class Api;
}  // namespace corvane::bridge

namespace corvane::platform {
class Mpris;
class Window;
}  // namespace corvane::platform

namespace corvane::app {

class MediaKeys {
 public:
  // Offers the service on the session bus; without one the window works as before (one log
  // line). `raise` brings the window to the front. `api` must outlive this object.
  MediaKeys(bridge::Api& api, std::shared_ptr<platform::Window> window,
            std::function<void()> raise);
  // Takes the page's state back from the bridge (waiting for a hand-over in progress), then
  // leaves the bus.
  ~MediaKeys();
  MediaKeys(const MediaKeys&) = delete;
  MediaKeys& operator=(const MediaKeys&) = delete;

 private:
  bridge::Api& api_;
  std::unique_ptr<platform::Mpris> mpris_;
};

}  // namespace corvane::app
