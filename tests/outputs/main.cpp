// The outputs tests' own entry point: the process moves into a network namespace of its own
// before any thread starts, so the speaker tests can use multicast and addresses of their own
// without touching the machine's network.

#include "speaker_net.hpp"

#include <gtest/gtest.h>

int main(int argc, char** argv) {
  corvane::outputs::testing::enter_private_network();
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
