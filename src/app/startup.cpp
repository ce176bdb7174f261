#include "app/startup.hpp"

#include "app/diagnostic.hpp"
#include "app/files.hpp"
#include "app/instance_lock.hpp"
#include "app/media_keys.hpp"
#include "app/relaunch.hpp"
#include "app/services.hpp"
#include "library/backup.hpp"
#include "library/library.hpp"
#include "library/restore_check.hpp"
#include "platform/window/error_message.hpp"
#include "platform/window/window_system.hpp"
#include "remote/machine.hpp"
#include "remote/remote_access.hpp"
#include "util/config.hpp"
#include "util/language.hpp"
#include "util/version.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <exception>
#include <functional>
#include <optional>
#include <thread>

namespace corvane::app {
namespace {

std::atomic<bool> stop_requested{false};
std::atomic<bool> reload_requested{false};

extern "C" void on_stop_signal(int) {
  stop_requested.store(true);
}

extern "C" void on_reload_signal(int) {
  reload_requested.store(true);
}

// From here on SIGTERM and an interrupt only set the stop flag.
void catch_stop_signals() {
  struct sigaction action {};
  action.sa_handler = on_stop_signal;
  sigemptyset(&action.sa_mask);
  sigaction(SIGTERM, &action, nullptr);
  sigaction(SIGINT, &action, nullptr);
  // SIGHUP: the paired devices are read again from the settings file (a device removed by hand).
  action.sa_handler = on_reload_signal;
  sigaction(SIGHUP, &action, nullptr);
}

// Blocks until the stop flag is set, looking at it once a second; `each_second` runs at every look.
void wait_for_stop_signal(const std::function<void()>& each_second) {
  while (!stop_requested.load()) {
    std::this_thread::sleep_for(std::chrono::seconds(1));
    each_second();
  }
}

// The one line that tells how a headless scan ended.
std::string scan_line(const library::ScanStatus& status) {
  if (!status.error.empty()) return tr("Analyse en erreur : {msg}", {{"msg", status.error}});
  auto line = tr("Analyse terminée : {found} fichiers trouvés, {done} traités",
                 {{"found", status.found}, {"done", status.done}});
  if (status.warning && !status.warning->empty()) line += " - " + *status.warning;
  return line;
}

// Starts a scan of the configured music folders; the returned check prints its line once it ends.
std::function<void()> start_headless_scan(Services& services) {
  const auto folders = services.config->texts("music_folders");
  const auto length = services.config->get("sid_default_length");
  services.library->start_scan(folders, length.is_number() ? length.get<double>() : 180);
  return [&library = *services.library, reported = false]() mutable {
    if (reported) return;
    const auto status = library.scan_status();
    if (status.scanning) return;
    reported = true;
    std::fputs((scan_line(status) + "\n").c_str(), stdout);
    std::fflush(stdout);
  };
}

int run_check() {
  const auto path = check(data_dir());
  std::fputs(fmt::format("{}\n", path.string()).c_str(), stdout);
  return 0;
}

// The headless report: the program, the addresses a phone can open, the pairing code.
std::vector<std::string> nogui_report(remote::RemoteAccess& remote,
                                      std::optional<nlohmann::json> drawn = std::nullopt) {
  const auto code = (drawn ? *drawn : remote.new_code())["code"].get<std::string>();
  const int port = remote.port().value_or(remote::DEFAULT_PORT);
  std::vector<std::string> report{fmt::format("{} {} sans interface (--nogui)", PRODUCT, VERSION)};
  for (const auto& address : remote::local_addresses()) {
    report.push_back(fmt::format("  http://{}:{}", address, port));
  }
  report.push_back(fmt::format("Code de jumelage (10 minutes) : {}", code));
  return report;
}

// Writes "nogui.txt" and prints it.
void publish_report(Services& services, const std::vector<std::string>& report) {
  write_lines(services.data / "nogui.txt", report);
  for (const auto& line : report) std::fputs((line + "\n").c_str(), stdout);
  std::fflush(stdout);
}

// Writes "nogui.txt", prints it, and waits for the stop signal; with `scan`, scans the music
// folders meanwhile and prints how the scan ended. Meanwhile a SIGHUP reads the paired devices
// again, and once the pairing code is gone and its ten minutes are over, the next one is drawn and
// published.
void serve_nogui(Services& services, bool scan) {
  publish_report(services, nogui_report(*services.remote));
  std::function<void()> scan_check = scan ? start_headless_scan(services) : [] {};
  wait_for_stop_signal([&] {
    scan_check();
    if (reload_requested.exchange(false)) services.remote->reload_devices();
    if (auto code = services.remote->renew_code()) {
      publish_report(services, nogui_report(*services.remote, std::move(code)));
    }
  });
}

// After a restore, before any service opens the library: the restored library is checked
// against its music folders and opened once. When either fails, the restore is undone (the
// library and settings kept before it come back, the restored ones are set aside beside them) and
// the returned message, in the language of the settings that came back, says so.
std::optional<std::string> settle_restore(const std::filesystem::path& data) {
  if (!library::restore_unconfirmed(data)) return std::nullopt;
  try {
    library::check_restored_library(library::library_file(data),
                                    Config(data / "config.json").texts("music_folders"));
    { library::Library opened(library::library_file(data)); }
    library::confirm_restore(data);
    return std::nullopt;
  } catch (const std::exception& e) {
    library::roll_back_import(data);
    const auto language = Config(data / "config.json").get("language");
    set_language(language.is_string() ? language.get<std::string>() : std::string());
    return tr(
        "La bibliothèque restaurée ne peut pas être utilisée ({msg}) : la bibliothèque et les "
        "réglages d'avant l'import ont été remis en place.",
        {{"msg", e.what()}});
  }
}

struct Slot {
  InstanceLock instance;
  std::optional<std::string> notice;  // a restore undone at this start
};

// Before anything else is opened: takes an instance slot (the limit read from a first look at the
// settings), then applies a staged restore (or finishes one cut short), which may replace the
// settings and the library, and settles it. When every slot is taken, asks the first instance to
// come to the front and answers nothing.
std::optional<Slot> take_slot(const std::filesystem::path& data) {
  InstanceLock instance(data);
  if (!instance.acquire(clamp_instances(Config(data / "config.json").get("max_instances")))) {
    instance.wake_first();
    return std::nullopt;
  }
  library::apply_pending_import(data);
  auto notice = settle_restore(data);
  if (notice) std::fputs(fmt::format("{} : {}\n", PRODUCT, *notice).c_str(), stderr);
  return Slot{std::move(instance), std::move(notice)};
}

// Tells other starts where this instance's media server listens and the key it expects.
void publish(InstanceLock& instance, Services& services) {
  services.media->set_focus_key(instance.key());
  instance.publish(services.media->port());
}

int run_nogui(bool scan) {
  // Caught before anything is built, so a stop asked for during start-up is not lost.
  catch_stop_signals();
  const auto data = data_dir();
  auto slot = take_slot(data);
  if (!slot) return 0;
  auto owned = std::make_unique<Services>(build_services(data));
  Services& services = *owned;
  publish(slot->instance, services);
  // No window to bring forward: a second start is told on the output.
  services.media->set_on_focus([] {
    std::fputs("Une autre instance a demandé le premier plan\n", stdout);
    std::fflush(stdout);
  });
  try {
    // Whatever the setting says; a port that cannot be had ends the program with its message.
    services.remote->start();
    serve_nogui(services, scan);
  } catch (...) {
    shut_down_and_keep(std::move(owned));
    throw;
  }
  shut_down_and_keep(std::move(owned));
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

// The services of a windowed start. A damaged library stops the start: the message goes to a
// window as well, since a program started from the desktop has no visible output.
Services build_windowed_services(const std::filesystem::path& data) {
  try {
    return build_services(data);
  } catch (const library::LibraryDamaged& e) {
    platform::show_error_message(PRODUCT, e.what());
    throw;
  }
}

int run_windowed(const std::vector<std::string>& args) {
  const auto data = data_dir();
  auto slot = take_slot(data);
  if (!slot) return 0;
  // A program started from the desktop has no visible output: the message goes to a window.
  if (slot->notice) platform::show_error_message(PRODUCT, *slot->notice);
  auto owned = std::make_unique<Services>(build_windowed_services(data));
  Services& services = *owned;
  publish(slot->instance, services);
  start_remote_if_enabled(services);
  platform::WindowSystem windows;
  // Kept until the process ends: a bridge call still running may reach the window after the loop.
  std::shared_ptr<platform::Window> main_window;
  try {
    main_window = windows.create_window({PRODUCT, services.media->base_url() + "/ui/index.html",
                                         services.api, 1280, 800, 340, 520, "#121212"});
    services.api->attach(main_window);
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
    auto media_keys = std::make_unique<MediaKeys>(*services.api, main_window,
                                                  [window = std::weak_ptr(main_window)] {
                                                    if (auto w = window.lock()) bring_to_front(*w);
                                                  });
    // The video window of the elite mode is made on demand, by the same window system.
    services.youtube->set_open_window(
        [&windows](const platform::WindowOptions& options)
            -> std::shared_ptr<platform::PageWindow> { return windows.create_window(options); });
    windows.run(services.data / "webview");
    services.youtube->set_open_window(nullptr);
    media_keys.reset();
  } catch (...) {
    services.youtube->set_open_window(nullptr);
    services.api->attach(nullptr);
    shut_down_and_keep(std::move(owned));
    throw;
  }
  services.api->attach(nullptr);
  shut_down_and_keep(std::move(owned));
  if (services.api->restart_requested()) {
    // The new process takes the freed slot and waits for this one to let go of the library.
    slot->instance.release();
    relaunch(own_executable(), args);
  }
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
        return run_nogui(std::find(args.begin(), args.end(), "--scan") != args.end());
      case Mode::windowed:
        return run_windowed(args);
    }
  } catch (const std::exception& e) {
    std::fputs(fmt::format("{} : {}\n", PRODUCT, e.what()).c_str(), stderr);
  } catch (...) {
    std::fputs(fmt::format("{} : erreur inconnue au démarrage\n", PRODUCT).c_str(), stderr);
  }
  return 1;
}

}  // namespace corvane::app
