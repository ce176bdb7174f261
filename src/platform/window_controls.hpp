#pragma once
// What the interface bridge does with the main window, without the window toolkit: the bridge
// holds the window through this interface, so that it, the remote server and their tests link no
// GTK. platform::Window (platform/window) implements it; see window.hpp for what each operation
// does and the threads it may be called from.

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace corvane::platform {

class WindowControls {
 public:
  virtual ~WindowControls() = default;

  virtual void restore() = 0;
  virtual void toggle_fullscreen() = 0;
  virtual int width() const = 0;
  virtual int height() const = 0;
  virtual void resize(int width, int height) = 0;
  virtual void destroy() = 0;

  virtual std::optional<std::filesystem::path> folder_dialog() = 0;
  virtual std::vector<std::filesystem::path> open_dialog(
      bool multiple, const std::vector<std::string>& filter_labels) = 0;
  virtual std::optional<std::filesystem::path> save_dialog(const std::string& default_name,
                                                           const std::string& filter_label) = 0;
};

}  // namespace corvane::platform
