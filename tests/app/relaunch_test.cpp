/*
 * Has a real shell, started through relaunch, record its arguments and open descriptors in a file
 * that the test reads back; a missing executable must throw.
 */
#include "app/relaunch.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

namespace corvane::app {
namespace {

namespace fs = std::filesystem;

TEST(Relaunch, StartsTheProgramWithItsArgumentsAndNoInheritedDescriptor) {
  const fs::path folder =
      fs::temp_directory_path() / ("corvane-relaunch-" + std::to_string(getpid()));
  fs::create_directories(folder);
  const fs::path out = folder / "out.txt";
  // An inheritable descriptor of this process must not reach the new one.
  // (At a high number, so it cannot be mistaken for the descriptor ls opens for itself.)
  const int opened = open("/dev/null", O_RDONLY);
  ASSERT_GE(opened, 0);
  // dup2 leaves close-on-exec off on the copy, so 57 would survive a plain exec.
  const int held = dup2(opened, 57);
  close(opened);
  ASSERT_EQ(held, 57);
  // Renamed only once fully written, so the file's existence means its text is complete.
  const std::string script = "ls /proc/self/fd > '" + out.string() + ".tmp'; echo \"$@\" >> '" +
                             out.string() + ".tmp'; mv '" + out.string() + ".tmp' '" +
                             out.string() + "'";
  // After -c and the script, "sh" becomes $0, so "$@" holds only the last two arguments.
  relaunch("/bin/sh", {"-c", script, "sh", "--nogui", "x y"});
  // Gives up after 200 x 25 ms, 5 seconds; the text is then empty and the last check fails.
  for (int i = 0; i < 200 && !fs::exists(out); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
  close(held);
  std::ifstream in(out);
  std::stringstream text;
  text << in.rdbuf();
  const std::string content = text.str();
  fs::remove_all(folder);
  EXPECT_EQ(content.find("\n" + std::to_string(held) + "\n"), std::string::npos) << content;
  EXPECT_NE(content.find("--nogui x y\n"), std::string::npos) << content;
}

TEST(Relaunch, AMissingExecutableIsAnError) {
  EXPECT_THROW(relaunch("/nonexistent/corvane", {}), std::system_error);
  EXPECT_TRUE(fs::exists(own_executable()));
}

}  // namespace
}  // namespace corvane::app
