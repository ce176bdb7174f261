// The Sonos functions of the interface bridge, as a page calls them, against the simulated
// household: their records, their error records, and what the bridge's shutdown stops.

#include "sonos_support.hpp"
#include "test_bridge.hpp"

#include <nlohmann/json.hpp>

namespace corvane::outputs::testing {
namespace {

using nlohmann::json;

class BridgeSonosTest : public SonosTest {
 protected:
  void SetUp() override {
    SonosTest::SetUp();
    if (IsSkipped()) return;
    bridge_ = std::make_unique<TestBridge>(dir_.path(), *library_, *media_);
    api_ = &bridge_->api;
    api_->set_sonos(&manager());
    start();
  }
  void TearDown() override {
    bridge_.reset();
    SonosTest::TearDown();
  }

  json call(const std::string& name, json args = json::array()) { return api_->call(name, args); }

  std::unique_ptr<TestBridge> bridge_;
  bridge::Api* api_ = nullptr;
};

TEST_F(BridgeSonosTest, PagesSeeGroupsRoomsVolumesAndTone) {
  const json zones = call("sonos_discover");
  ASSERT_EQ(zones["zones"].size(), 2u);
  EXPECT_EQ(zones["zones"][0], (json{{"uid", KITCHEN},
                                     {"name", "Kitchen + 1"},
                                     {"ip", net_->speaker_address(0)},
                                     {"members", {"Bedroom", "Kitchen"}}}));
  EXPECT_EQ(call("sonos_players")["players"][0],
            (json{{"uid", BEDROOM}, {"name", "Bedroom"}, {"group", KITCHEN}}));
  EXPECT_EQ(call("sonos_set_member_volume", {BEDROOM, "150"}), json::object());
  const json volumes = call("sonos_volumes", {KITCHEN});
  EXPECT_EQ(volumes["members"][1], (json{{"uid", BEDROOM}, {"name", "Bedroom"}, {"volume", 100}}));
  EXPECT_EQ(volumes["group"], 60);
  EXPECT_EQ(call("sonos_set_eq", {BEDROOM, "loudness", false}), json::object());
  EXPECT_EQ(call("sonos_set_eq", {BEDROOM, "bass", -3}), json::object());
  EXPECT_EQ(call("sonos_eq", {KITCHEN})["members"][1], (json{{"uid", BEDROOM},
                                                             {"name", "Bedroom"},
                                                             {"bass", -3},
                                                             {"treble", 0},
                                                             {"loudness", false}}));
  EXPECT_EQ(call("sonos_set_group", {KITCHEN, json::array()})["zones"].size(), 3u);

  const json not_found = {{"error", "Enceinte introuvable, relancez la recherche."}};
  EXPECT_EQ(call("sonos_state", {"RINCON_OLD"}), not_found);
  EXPECT_EQ(call("sonos_volumes", {"RINCON_OLD"}), not_found);
  EXPECT_EQ(call("sonos_command", {KITCHEN, "dance"}),
            json({{"error", "Commande inconnue : dance"}}));
}

TEST_F(BridgeSonosTest, PlayStateAndShutdown) {
  call("sonos_discover");
  // The hidden duplicate is sent as its better copy; unknown ids drop out of the list.
  library_->_query("UPDATE tracks SET dup = ? WHERE id = ?", {ids_[6], ids_[5]});
  EXPECT_EQ(call("sonos_play", {KITCHEN, {999999, 888888}, 0}),
            json({{"error", "Aucun titre à lire"}}));
  const json played = call("sonos_play", {KITCHEN, {999999, ids_[5], ids_[7]}, 1, nullptr, "one"});
  EXPECT_EQ(played, json({{"unmuted", {"Bedroom"}}}));
  SimPlayer kitchen = state(KITCHEN);
  ASSERT_EQ(kitchen.queue.size(), 2u);
  EXPECT_NE(kitchen.queue[0].uri.find("/track/" + std::to_string(ids_[6]) + ".mp3"),
            std::string::npos);
  EXPECT_EQ(kitchen.track, 2);
  EXPECT_EQ(kitchen.play_mode, "REPEAT_ONE");

  ASSERT_TRUE(wait_for(KITCHEN, [](const SimPlayer& p) { return p.transport == "PLAYING"; }));
  const json s = call("sonos_state", {KITCHEN});
  EXPECT_EQ(s["state"], "playing");
  EXPECT_EQ(s["index"], 1);
  EXPECT_EQ(s["ours"], true);

  // Shutdown stops the group that still plays this run's queue...
  api_->_shutdown();
  EXPECT_EQ(state(KITCHEN).transport, "STOPPED");

  // ... but not after playback moved back to the computer,
  call("sonos_play", {KITCHEN, {ids_[0]}, 0});
  ASSERT_TRUE(wait_for(KITCHEN, [](const SimPlayer& p) { return p.transport == "PLAYING"; }));
  EXPECT_EQ(call("sonos_release"), json::object());
  api_->_shutdown();
  EXPECT_EQ(state(KITCHEN).transport, "PLAYING");

  // A start outside the list fails before the queue is touched, once the mutes are lifted.
  change(BEDROOM, [](SimPlayer& p) { p.mute = true; });
  const auto queued = state(KITCHEN).queue.size();
  EXPECT_EQ(call("sonos_play", {KITCHEN, {ids_[0], ids_[1]}, 2}),
            json({{"error", "Titre de départ hors de la liste"}}));
  EXPECT_FALSE(state(BEDROOM).mute);
  EXPECT_EQ(state(KITCHEN).queue.size(), queued);

  // ... nor while the speaker plays another source.
  call("sonos_play", {KITCHEN, {ids_[0]}, 0});
  manager().play_live(KITCHEN, media_->port(), "/live/x/1.mp3", "Radio");
  const auto stops = count_stops();
  api_->_shutdown();
  EXPECT_EQ(count_stops(), stops);
}

}  // namespace
}  // namespace corvane::outputs::testing
