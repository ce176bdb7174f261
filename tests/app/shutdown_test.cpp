// Shutdown with work still in flight: the services stay valid for the threads that outlive it.

#include "app/services.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <latch>
#include <memory>
#include <stdexcept>
#include <string>

namespace corvane::app {
namespace {

namespace fs = std::filesystem;

TEST(Shutdown, WorkInFlightEndsOnServicesThatStayValid) {
  const fs::path home =
      fs::temp_directory_path() / ("corvane-shutdown-" + std::to_string(getpid()));
  fs::remove_all(home);
  fs::create_directories(home / "data");
  fs::create_directories(home / "music");
  std::ofstream(home / "music" / "a.mp3") << "not really music";
  std::ofstream(home / "data" / "config.json") << R"({"language": "fr"})";

  auto owned = std::make_unique<Services>(build_services(home / "data"));
  library::Library& library = *owned->library;
  // A scan held inside its first file, and a page call that returns normally before shutdown.
  std::latch inside(1);
  std::latch go_on(1);
  library._set_scan_file_hook([&](const std::string&) {
    inside.count_down();
    go_on.wait();
  });
  ASSERT_TRUE(library.start_scan((home / "music").string()));
  inside.wait();
  EXPECT_FALSE(owned->api->call("init", nlohmann::json::array()).contains("error"));

  Services& kept = shut_down_and_keep(std::move(owned));
  // New page and phone calls are refused, with a message.
  try {
    kept.api->call("init", nlohmann::json::array());
    ADD_FAILURE() << "a call after shutdown was served";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "Le programme se ferme");
  }
  EXPECT_THROW(kept.api->call_text("albums", nlohmann::json::array()), std::runtime_error);
  // The scan was asked to stop; once let go, it ends on the services still there.
  go_on.count_down();
  kept.library->wait_scan_finished();
  EXPECT_EQ(kept.library->scan_status().error, "scan interrompu");
  EXPECT_FALSE(kept.covers->progress().running);
  fs::remove_all(home);
}

}  // namespace
}  // namespace corvane::app
