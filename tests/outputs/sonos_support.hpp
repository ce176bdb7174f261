#pragma once
// A Sonos test: the speakers' namespace with a simulated household of four rooms, a library of
// forty tracks (ordinary files, a high-resolution FLAC, a SID tune and a module) and the media
// server that the speakers fetch them from, converting the retro ones with the real tools.
//
//   Kitchen  (coordinator)  + Bedroom (muted) + Sub (hidden)
//   Office   (alone)

#include "fixtures/audio_fixtures.hpp"
#include "library/library.hpp"
#include "outputs/sonos_manager.hpp"
#include "render/renderer.hpp"
#include "retro/tools.hpp"
#include "retro/uade_bridge.hpp"
#include "server/media_server.hpp"
#include "sonos_sim.hpp"
#include "speaker_net.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace corvane::outputs::testing {

inline const std::string KITCHEN = "RINCON_000E58A0000101400";
inline const std::string BEDROOM = "RINCON_000E58A0000201400";
inline const std::string OFFICE = "RINCON_000E58A0000301400";
inline const std::string SUB = "RINCON_000E58A0000401400";

class SonosTest : public ::testing::Test {
 protected:
  static constexpr int TRACKS = 40;

  void SetUp() override;
  void TearDown() override;

  // Opens the household's ports (after the test has shaped it).
  void start();
  // The manager, made at first use with the options as they stand.
  SonosManager& manager();
  std::vector<library::Track> tracks(std::size_t first = 0, std::size_t count = TRACKS);

  // A copy of a player's state, taken under the household's lock.
  SimPlayer state(const std::string& uid);
  template <class F>
  void change(const std::string& uid, F f) {
    std::lock_guard lock(household_->mutex);
    f(household_->player(uid));
  }
  bool wait_for(const std::string& uid, const std::function<bool(const SimPlayer&)>& ready) {
    return household_->wait([&] { return ready(household_->player(uid)); });
  }
  std::vector<double> sleeps();
  long count_stops() {
    const SimPlayer kitchen = state(KITCHEN);
    return std::count(kitchen.actions.begin(), kitchen.actions.end(), "Stop");
  }
  std::string home() const { return net_->home(); }

  fixtures::TempDir dir_;
  std::unique_ptr<SpeakerNet> net_;
  std::unique_ptr<library::Library> library_;
  std::unique_ptr<retro::UadeBridge> uade_;
  std::unique_ptr<retro::RetroTools> tools_;
  std::unique_ptr<render::Renderer> renderer_;
  std::unique_ptr<server::MediaServer> media_;
  std::unique_ptr<SimHousehold> household_;
  SonosManager::Options options_;
  std::unique_ptr<SonosManager> manager_;
  std::vector<std::int64_t> ids_;

 private:
  std::mutex sleeps_mutex_;
  std::vector<double> sleeps_;
};

}  // namespace corvane::outputs::testing
