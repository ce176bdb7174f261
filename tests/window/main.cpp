// The window tests' own entry point: besides running the tests, the executable can run one window
// loop as a child process ("--window-child <url> <storage folder>"), for the tests that need a
// fresh process per loop (what one run leaves in the storage folder, as the next one finds it),
// or the program's window over a bridge ("--bridge-window-child", bridge_window_test.cpp).

#include "support.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <iostream>

namespace {

// Shows `url` in a window whose page reports once through the bridge; prints "REPORT <json>" and
// closes the window. Exit status 0 when a report arrived.
int run_child(const std::string& url, const std::filesystem::path& storage) {
  using namespace corvane::platform;
  auto owned = std::make_shared<test_support::TableBridge>();
  auto& bridge = *owned;
  WindowSystem system;
  auto window = system.create_window({"child", url, owned, 400, 300, 0, 0, "#ffffff"});
  std::optional<nlohmann::json> report;
  test_support::run_scenario(system, storage, [&] { report = bridge.wait_report(); });
  if (!report) {
    std::cerr << "no report from the page\n";
    return 1;
  }
  std::cout << "REPORT " << report->dump() << std::endl;
  return 0;
}

}  // namespace

namespace corvane::bridge::testing {
int run_window_child();
}

// Read by UndefinedBehaviorSanitizer before UBSAN_OPTIONS (which may add to it); see ubsan.supp.
extern "C" const char* __ubsan_default_options() {
  return "suppressions=" CORVANE_SOURCE_DIR "/tests/window/ubsan.supp";
}

int main(int argc, char** argv) {
  if (argc == 4 && std::strcmp(argv[1], "--window-child") == 0) {
    try {
      return run_child(argv[2], argv[3]);
    } catch (const std::exception& error) {
      std::cerr << "child failed: " << error.what() << '\n';
      return 2;
    }
  }
  if (argc == 2 && std::strcmp(argv[1], "--bridge-window-child") == 0) {
    try {
      return corvane::bridge::testing::run_window_child();
    } catch (const std::exception& error) {
      std::cerr << "child failed: " << error.what() << '\n';
      return 2;
    }
  }
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
