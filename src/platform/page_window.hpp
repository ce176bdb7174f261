#pragma once
// A window that shows web pages, as a service other than the main window's bridge drives it (the
// video window), without the window toolkit: platform::Window (platform/window) implements it, and
// start-up hands such services a function that makes one.

#include <functional>
#include <memory>
#include <string>

namespace corvane::platform {

class ScriptBridge;

struct WindowOptions {
  std::string title;
  std::string url;
  // Shared with every call in progress, which may outlive the window; may be null (no functions
  // offered).
  std::shared_ptr<ScriptBridge> bridge;
  int width = 800;
  int height = 600;
  int min_width = 0;
  int min_height = 0;
  std::string background = "#ffffff";  // any CSS colour GDK understands ("#121212", "black")
};

// See window.hpp for what each operation does and the threads it may be called from; each throws
// WindowError (a std::runtime_error) when the window is closed or no loop runs.
class PageWindow {
 public:
  virtual ~PageWindow() = default;

  virtual void run_script(const std::string& script) = 0;
  virtual void load_url(const std::string& url) = 0;
  virtual std::string current_url() const = 0;
  virtual void show() = 0;
  virtual void restore() = 0;
  virtual void toggle_fullscreen() = 0;
  virtual void destroy() = 0;
  virtual void on_loaded(std::function<void()> callback) = 0;
  virtual void on_closed(std::function<void()> callback) = 0;
};

// Makes a window (any thread). Throws what the window system throws.
using OpenWindow = std::function<std::shared_ptr<PageWindow>(const WindowOptions& options)>;

}  // namespace corvane::platform
