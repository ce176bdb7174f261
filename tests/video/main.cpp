// The video tests' entry point. Run as root, the process first moves into network and mount
// namespaces of its own, before any thread starts: only its own loopback interface exists, and
// the names of the stand-in sites (video.test, watch.test, player.test and their www labels) lead
// there through an /etc/hosts of its own, bind-mounted in the private mount namespace. Nothing the
// tests start (the web view's processes included) can reach another host.

#include "video_namespace.hpp"

#include <gtest/gtest.h>

#include <iostream>

// Read by UndefinedBehaviorSanitizer before UBSAN_OPTIONS, as in the window tests.
extern "C" const char* __ubsan_default_options() {
  return "suppressions=" CORVANE_SOURCE_DIR "/tests/window/ubsan.supp";
}

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  if (const auto problem = corvane::video::testing::enter_test_namespaces())
    std::cerr << "video tests: no private network (" << *problem
              << "); the tests that need one skip\n";
  return RUN_ALL_TESTS();
}
