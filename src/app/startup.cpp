#include "app/startup.hpp"

#include "app/diagnostic.hpp"
#include "app/files.hpp"
#include "app/services.hpp"
#include "platform/window/window_system.hpp"
#include "util/config.hpp"
#include "util/version.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <exception>
#include <thread>

namespace corvane::app {
namespace {

std::atomic<bool> stop_requested{false};

extern "C" void on_stop_signal(int) {
  stop_requested.store(true);
}

// From here on SIGTERM and an interrupt only set the stop flag.
void catch_stop_signals() {
  struct sigaction action {};
  action.sa_handler = on_stop_signal;
  sigemptyset(&action.sa_mask);
  sigaction(SIGTERM, &action, nullptr);
  sigaction(SIGINT, &action, nullptr);
}

// Blocks until the stop flag is set, looking at it once a second.
void wait_for_stop_signal() {
  while (!stop_requested.load()) std::this_thread::sleep_for(std::chrono::seconds(1));
}

int run_check() {
  const auto path = check(data_dir());
  std::fputs(fmt::format("{}\n", path.string()).c_str(), stdout);
  return 0;
}

// Writes "nogui.txt", prints it, and waits for the stop signal.
void serve_nogui(Services& services) {
  std::vector<std::string> report{fmt::format("{} {} sans interface (--nogui)", PRODUCT, VERSION)};
  write_lines(services.data / "nogui.txt", report);
  for (const auto& line : report) std::fputs((line + "\n").c_str(), stdout);
  std::fflush(stdout);
  wait_for_stop_signal();
}

int run_nogui() {
  // Caught before anything is built, so a stop asked for during start-up is not lost.
  catch_stop_signals();
  Services services = build_services(data_dir());
  try {
    serve_nogui(services);
  } catch (...) {
    shutdown(services);
    throw;
  }
  shutdown(services);
  return 0;
}

// Raises the window above the others without pinning it there. Failures are ignored.
void bring_to_front(platform::Window& window) noexcept {
  try {
    window.restore();
    window.show();
    window.set_on_top(true);
    window.set_on_top(false);
  } catch (const std::exception&) {
  }
}

int run_windowed() {
  Services services = build_services(data_dir());
  platform::WindowSystem windows;
  // Kept until the process ends: a bridge call still running may reach the window after the loop.
  std::shared_ptr<platform::Window> main_window;
  try {
    main_window = windows.create_window({PRODUCT, services.media->base_url() + "/ui/index.html",
                                         services.api.get(), 1280, 800, 340, 520, "#121212"});
    services.api->attach(main_window.get());
    // A second start asks this one to come to the front.
    services.media->set_on_focus([window = std::weak_ptr(main_window)] {
      if (auto w = window.lock()) bring_to_front(*w);
    });
    // Closing the main window closes every other one, so the loop can end.
    main_window->on_closed([&windows, main = main_window.get()] {
      for (const auto& other : windows.windows()) {
        if (other.get() == main) continue;
        try {
          other->destroy();
        } catch (const std::exception&) {
        }
      }
    });
    windows.run(services.data / "webview");
  } catch (...) {
    services.api->attach(nullptr);
    shutdown(services);
    throw;
  }
  services.api->attach(nullptr);
  shutdown(services);
  return 0;
}

}  // namespace

Mode mode_of(const std::vector<std::string>& args) {
  const auto has = [&](std::string_view s) {
    return std::find(args.begin(), args.end(), s) != args.end();
  };
  if (has("--check")) return Mode::check;
  if (has("--nogui")) return Mode::nogui;
  return Mode::windowed;
}

int run(const std::vector<std::string>& args) {
  try {
    switch (mode_of(args)) {
      case Mode::check:
        return run_check();
      case Mode::nogui:
        return run_nogui();
      case Mode::windowed:
        return run_windowed();
    }
  } catch (const std::exception& e) {
    std::fputs(fmt::format("{} : {}\n", PRODUCT, e.what()).c_str(), stderr);
  } catch (...) {
    std::fputs(fmt::format("{} : erreur inconnue au démarrage\n", PRODUCT).c_str(), stderr);
  }
  return 1;
}

}  // namespace corvane::app
