#pragma once
// One native window showing a web page, made by WindowSystem.

#include "platform/page_window.hpp"
#include "platform/window_controls.hpp"

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace corvane::platform {

namespace detail {
struct LoopCore;
struct WindowState;
}  // namespace detail

// Every operation may be called from any thread. It is carried out on the thread that runs the
// window loop, the caller waiting for its end (a call from that thread itself, e.g. from an event
// callback, runs at once). Throws WindowError when the window is closed, when no loop runs, or when
// the window is not shown yet (created before the loop started).
class Window final : public WindowControls, public PageWindow {
 public:
  ~Window() override;
  Window(const Window&) = delete;
  Window& operator=(const Window&) = delete;

  // Starts `script` in the page currently shown; does not wait for it to finish.
  void run_script(const std::string& script) override;
  void load_url(const std::string& url) override;
  // The URL of the page shown ("" before the first load has started).
  std::string current_url() const override;

  // Makes the window visible and presents it.
  void show() override;
  // Leaves the minimised or maximised state.
  void restore() override;
  void set_on_top(bool on_top);
  void toggle_fullscreen() override;

  int width() const override;
  int height() const override;
  void resize(int width, int height) override;

  // Closes the window; its "closed" callbacks run (on the loop's thread) before this returns.
  // Destroying a window that is already closed does nothing.
  void destroy() override;
  bool closed() const;

  // Callbacks run on the loop's thread; they may call window operations. "loaded" fires after each
  // page load has finished, "closed" once, when the window has closed (whoever closed it).
  void on_loaded(std::function<void()> callback) override;
  void on_closed(std::function<void()> callback) override;

  // Modal dialogs over this window. They block the caller until the user answers; closing the
  // window ends them with no answer. Filter labels: see file_filter.hpp (an invalid one throws).
  std::optional<std::filesystem::path> folder_dialog() override;
  // Nothing chosen gives an empty list.
  std::vector<std::filesystem::path> open_dialog(
      bool multiple, const std::vector<std::string>& filter_labels) override;
  std::optional<std::filesystem::path> save_dialog(const std::string& default_name,
                                                   const std::string& filter_label) override;

 private:
  friend class WindowSystem;
  friend struct detail::LoopCore;
  Window(std::shared_ptr<detail::LoopCore> core, std::unique_ptr<detail::WindowState> state);

  std::shared_ptr<detail::LoopCore> core_;
  std::unique_ptr<detail::WindowState> state_;
};

}  // namespace corvane::platform
