// The video tests' entry point. Run as root, the process first moves into a mount namespace of its
// own, before any thread starts: an /etc/hosts of its own leads the names of the stand-in sites
// (video.test, watch.test, player.test and their www labels) to the loopback interface, where the
// page-script test serves them. (The web view's processes do not start inside a network namespace
// of the test's own, so the traffic stays on the machine's loopback instead.)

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
    std::cerr << "video tests: no private name table (" << *problem << "); the window test skips\n";
  return RUN_ALL_TESTS();
}
