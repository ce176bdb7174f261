#include "app/startup.hpp"

#include "app/diagnostic.hpp"
#include "app/files.hpp"
#include "app/services.hpp"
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

// Blocks until SIGTERM or an interrupt arrives, looking at the stop flag once a second.
void wait_for_stop_signal() {
  struct sigaction action {};
  action.sa_handler = on_stop_signal;
  sigemptyset(&action.sa_mask);
  sigaction(SIGTERM, &action, nullptr);
  sigaction(SIGINT, &action, nullptr);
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

int run_windowed() {
  Services services = build_services(data_dir());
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
