#pragma once
// A video window without a display: records what the controller asks of it and lets the test fire
// its "loaded" and "closed" events. Every operation throws once it is closed, as a real one does.

#include "platform/page_window.hpp"
#include "video/youtube.hpp"

#include <functional>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

namespace corvane::video::testing {

class FakeWindow : public platform::PageWindow {
 public:
  explicit FakeWindow(platform::WindowOptions options) : options(std::move(options)) {
    url_ = this->options.url;
  }

  void run_script(const std::string& script) override { record(scripts_, script); }
  void load_url(const std::string& url) override {
    record(loads_, url);
    std::lock_guard lock(mutex_);
    url_ = url;
  }
  std::string current_url() const override {
    std::lock_guard lock(mutex_);
    check();
    return url_;
  }
  void show() override { record(actions_, "show"); }
  void restore() override { record(actions_, "restore"); }
  void toggle_fullscreen() override { record(actions_, "fullscreen"); }
  void destroy() override {
    std::function<void()> closed;
    {
      std::lock_guard lock(mutex_);
      if (closed_) return;
      closed_ = true;
      closed = on_closed_;
    }
    if (closed) closed();
  }
  void on_loaded(std::function<void()> callback) override {
    std::lock_guard lock(mutex_);
    on_loaded_ = std::move(callback);
  }
  void on_closed(std::function<void()> callback) override {
    std::lock_guard lock(mutex_);
    on_closed_ = std::move(callback);
  }

  // The page at `url` has loaded (the event the window library fires).
  void finish_load(const std::string& url) {
    std::function<void()> loaded;
    {
      std::lock_guard lock(mutex_);
      url_ = url;
      loaded = on_loaded_;
    }
    if (loaded) loaded();
  }
  // Every later operation fails, as with a window the user closed that has not told yet.
  void break_window() {
    std::lock_guard lock(mutex_);
    closed_ = true;
  }

  std::vector<std::string> scripts() const { return copy(scripts_); }
  std::vector<std::string> loads() const { return copy(loads_); }
  std::vector<std::string> actions() const { return copy(actions_); }

  const platform::WindowOptions options;

 private:
  void check() const {
    if (closed_) throw std::runtime_error("window closed");
  }
  void record(std::vector<std::string>& list, const std::string& entry) {
    std::lock_guard lock(mutex_);
    check();
    list.push_back(entry);
  }
  std::vector<std::string> copy(const std::vector<std::string>& list) const {
    std::lock_guard lock(mutex_);
    return list;
  }

  mutable std::mutex mutex_;
  std::string url_;
  bool closed_ = false;
  std::function<void()> on_loaded_;
  std::function<void()> on_closed_;
  std::vector<std::string> scripts_;
  std::vector<std::string> loads_;
  std::vector<std::string> actions_;
};

// Speakers that record the calls they get, as "play <uid> <port> <path> <title>" and "stop <uid>".
struct SpeakerLog {
  std::mutex mutex;
  std::vector<std::string> calls;

  LiveSpeakers speakers() {
    LiveSpeakers s;
    s.play_live = [this](const std::string& uid, int port, const std::string& path,
                         const std::string& title) {
      std::lock_guard lock(mutex);
      calls.push_back("play " + uid + " " + std::to_string(port) + " " + path + " " + title);
    };
    s.stop = [this](const std::string& uid) {
      std::lock_guard lock(mutex);
      calls.push_back("stop " + uid);
    };
    return s;
  }
  std::vector<std::string> taken() {
    std::lock_guard lock(mutex);
    return std::exchange(calls, {});
  }
};

// Makes FakeWindows and keeps the ones it made.
struct WindowMaker {
  std::mutex mutex;
  std::vector<std::shared_ptr<FakeWindow>> made;

  platform::OpenWindow opener() {
    return [this](const platform::WindowOptions& options) {
      auto window = std::make_shared<FakeWindow>(options);
      std::lock_guard lock(mutex);
      made.push_back(window);
      return std::shared_ptr<platform::PageWindow>(window);
    };
  }
  std::shared_ptr<FakeWindow> last() {
    std::lock_guard lock(mutex);
    return made.empty() ? nullptr : made.back();
  }
  std::size_t count() {
    std::lock_guard lock(mutex);
    return made.size();
  }
};

}  // namespace corvane::video::testing
