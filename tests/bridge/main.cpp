// The bridge tests' own entry point. Besides running the tests, the executable can run the
// program's window over a bridge as a child process ("--window-child"): GTK and WebKit keep memory
// until exit that the leak checker would report, so the window test runs it in a process of its own
// with the leak checker off, and the other tests keep it on.

#include <gtest/gtest.h>

#include <cstring>
#include <iostream>

namespace corvane::bridge::testing {
int run_window_child();
}

int main(int argc, char** argv) {
  if (argc == 2 && std::strcmp(argv[1], "--window-child") == 0) {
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
