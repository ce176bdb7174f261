#pragma once
// Helpers of the window tests: a loopback HTTP server for the pages, a recording script bridge, and
// a way to drive a running window loop from a second thread.

#include "platform/script_bridge.hpp"
#include "platform/window/window_system.hpp"

#include <nlohmann/json.hpp>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace corvane::platform::test_support {

using namespace std::chrono_literals;
inline constexpr auto kDeadline = 60s;  // generous: the first web process of a run starts slowly

// Answers GET requests on 127.0.0.1 (a port of the system's choice) with fixed pages.
class PageServer {
 public:
  explicit PageServer(std::map<std::string, std::string> pages);
  ~PageServer();
  std::string url(const std::string& path) const;

 private:
  void serve();
  std::map<std::string, std::string> pages_;
  int socket_ = -1;
  int port_ = 0;
  std::thread thread_;
};

// Waits, with a deadline, until `done` holds; polls `done` (which may call window operations).
bool wait_until(const std::function<bool()>& done, std::chrono::milliseconds deadline = kDeadline);

// A bridge whose functions are given as a table. "report" is always there: it records its first
// argument, which the pages use to hand their findings to the test.
class TableBridge : public ScriptBridge {
 public:
  using Function = std::function<nlohmann::json(const nlohmann::json& args)>;
  explicit TableBridge(std::map<std::string, Function> functions = {});

  std::vector<std::string> function_names() const override;
  nlohmann::json call(const std::string& name, const nlohmann::json& args) override;

  // The reports received so far / waits for the n-th one (1-based).
  std::vector<nlohmann::json> reports() const;
  std::optional<nlohmann::json> wait_report(std::size_t n = 1);
  std::vector<std::string> called() const;  // names, in call order
  std::vector<std::thread::id> call_threads() const;

 private:
  std::map<std::string, Function> functions_;
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<nlohmann::json> reports_;
  std::vector<std::string> called_;
  std::vector<std::thread::id> threads_;
};

// Runs the window loop on this thread and `scenario` on another one. Once the scenario has ended
// (or thrown), every window still open is destroyed so that the loop returns.
void run_scenario(WindowSystem& system, const std::filesystem::path& storage,
                  const std::function<void()>& scenario);

// A fresh empty folder under the system's temporary folder, removed by the destructor.
class TempFolder {
 public:
  TempFolder();
  ~TempFolder();
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// The colour of one pixel of the whole X display, as "r,g,b", from a screenshot written to `file`.
std::string screen_pixel(const std::filesystem::path& file, int x, int y);

// Writes a screenshot of the whole X display to `file`; false when that failed.
bool screenshot(const std::filesystem::path& file);
// How many pixels differ between two screenshots (-1 when they cannot be compared).
long pixels_differing(const std::filesystem::path& a, const std::filesystem::path& b);

}  // namespace corvane::platform::test_support
