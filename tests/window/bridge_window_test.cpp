// The whole road from the page to the library: the program's own placeholder page, served by the
// media server, calls `init` in a real window whose script bridge is the Api and shows the counts.

#include "bridge/bridge_fixture.hpp"

#include "platform/process.hpp"
#include "platform/window/window_system.hpp"
#include "support.hpp"

#include <gmock/gmock.h>

#include <cstdlib>
#include <iostream>
#include <mutex>
#include <sstream>

namespace corvane::bridge::testing {

namespace {

// The Api plus "report", through which the test reads the page; records the names called.
class ReportingBridge : public platform::ScriptBridge {
 public:
  explicit ReportingBridge(Api& api) : api_(api) {}

  std::vector<std::string> function_names() const override {
    auto names = api_.function_names();
    names.push_back("report");
    return names;
  }

  // Notes the name under the lock, then releases it before calling the Api, so report() and
  // called() need not wait for a long call. A report is kept here and does not reach the Api;
  // without an argument it is stored as null.
  json call(const std::string& name, const json& args) override {
    {
      std::lock_guard lock(mutex_);
      called_.push_back(name);
      if (name == "report") {
        report_ = args.empty() ? json() : args[0];
        return nullptr;
      }
    }
    return api_.call(name, args);
  }

  json report() const {
    std::lock_guard lock(mutex_);
    return report_;
  }
  std::vector<std::string> called() const {
    std::lock_guard lock(mutex_);
    return called_;
  }

 private:
  Api& api_;
  mutable std::mutex mutex_;
  json report_;
  std::vector<std::string> called_;
};

}  // namespace

// Child side of the test below: opens the page in a window, waits until it shows its counts and
// prints them after REPORT for the parent to find.
int run_window_child() {
  Collection& c = Collection::get();
  fixtures::TempDir dir;
  // The library opens a copy, so what it writes does not reach the shared collection's database.
  fs::copy_file(c.database(), dir / "library.db");
  Config config(dir / "config.json");
  config.set("music_folders", json::array({c.music().string(), c.retro().string()}));
  library::Library library(dir / "library.db");
  library.set_retro_tools(&c.tools);
  server::MediaServer::Options options;
  // The interface pages as the build installs them beside the program.
  options.web = fs::path(CORVANE_BINARY_DIR) / "web";
  options.address = "127.0.0.1";
  server::MediaServer media(library, 0, std::move(options));
  media.start();
  Api api(config, library, media, c.tools);
  auto shared_bridge = std::make_shared<ReportingBridge>(api);
  ReportingBridge& bridge = *shared_bridge;

  platform::WindowSystem system;
  auto window = system.create_window({"Corvane", media.base_url() + "/ui/index.html", shared_bridge,
                                      640, 480, 340, 520, "#121212"});
  api.attach(window);
  json shown;
  platform::test_support::run_scenario(system, dir / "webview", [&] {
    // Each round asks the page to send its counts, pauses 100 ms for the answer to come through
    // the bridge, then looks. Null means no answer yet and empty text a page not yet filled, so
    // both lead to another round.
    platform::test_support::wait_until([&] {
      try {
        window->run_script(
            "window.corvane.api.report(document.getElementById('counts').textContent)");
      } catch (const std::exception&) {
        // Not shown yet: the loop is starting.
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      shown = bridge.report();
      return shown.is_string() && !shown.get<std::string>().empty();
    });
  });
  api.attach(nullptr);
  media.stop();
  // dump() without indentation gives a single line, with line breaks inside strings escaped, so
  // the parent can read up to the next newline.
  std::cout << "REPORT " << json{{"shown", shown}, {"called", bridge.called()}}.dump() << std::endl;
  return 0;
}

namespace {

// Adds to options already set rather than replacing them: a=1 becomes a=1:detect_leaks=0, while an
// unset or empty variable gives detect_leaks=0 alone.
std::string with(const char* variable, const std::string& more) {
  const char* current = std::getenv(variable);
  return current && *current ? std::string(current) + ":" + more : more;
}

TEST(BridgeWindow, ThePageShowsTheLibraryCountsThatInitGives) {
  platform::RunOptions options;
  options.timeout = std::chrono::minutes(3);
  options.env = {{"ASAN_OPTIONS", with("ASAN_OPTIONS", "detect_leaks=0")},
                 {"UBSAN_OPTIONS", with("UBSAN_OPTIONS", "suppressions=" CORVANE_SOURCE_DIR
                                                         "/tests/window/ubsan.supp")}};
  // The window lives in a second run of this same program, so a crash there becomes a failed
  // status here rather than ending the tests.
  const auto result = platform::run_process({"/proc/self/exe", "--bridge-window-child"}, options);
  ASSERT_EQ(result.status, 0) << result.err;
  const auto at = result.out.find("REPORT ");
  ASSERT_NE(at, std::string::npos) << result.out;
  // REPORT and its space are 7 characters; other output before or after that line is left out.
  std::istringstream line(result.out.substr(at + 7));
  std::string text;
  std::getline(line, text);
  const json report = json::parse(text);
  EXPECT_EQ(report["shown"], "7 titres · 3 albums · 3 artistes");
  EXPECT_THAT(report["called"].get<std::vector<std::string>>(), ::testing::Contains("init"));
}

}  // namespace
}  // namespace corvane::bridge::testing
