#pragma once
// The program's native windows (GTK 3 + WebKitGTK): creating them and running their loop.

#include "platform/page_window.hpp"
#include "platform/window/window.hpp"

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace corvane::platform {

// One per process: GTK runs once per process, on the thread that calls run(). Nothing here touches
// GTK or the display before run(), so building this object needs no display.
class WindowSystem {
 public:
  WindowSystem();
  ~WindowSystem();
  WindowSystem(const WindowSystem&) = delete;
  WindowSystem& operator=(const WindowSystem&) = delete;

  // Any thread. Before run() the window waits and is shown when the loop starts; while the loop
  // runs it is shown at once. Throws WindowError on an invalid background colour or size.
  std::shared_ptr<Window> create_window(const WindowOptions& options);

  // Initialises GTK (throws WindowError when no display can be opened), shows the windows created
  // so far and runs the loop on the calling thread until the last window has closed. With
  // `private_mode` off, cookies and web storage are kept in `storage_folder` between runs; with it
  // on, nothing is written there. Operations still waiting for the loop when it ends throw.
  void run(const std::filesystem::path& storage_folder, bool private_mode = false);

  // Any thread: every window still open (created and not closed), in creation order.
  std::vector<std::shared_ptr<Window>> windows() const;

 private:
  std::shared_ptr<detail::LoopCore> core_;
};

}  // namespace corvane::platform
