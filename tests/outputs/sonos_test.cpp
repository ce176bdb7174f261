// The Sonos manager and our control client against the simulated household, across a veth pair
// from the speakers' namespace: discovery, queue writing, busy retries, seeking, grouping,
// volumes, tone, state, and players that misbehave.

#include "sonos_support.hpp"

#include <algorithm>
#include <future>

namespace corvane::outputs::testing {
namespace {

using ::testing::AnyOf;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

// Returns the exception's text so that a test can compare it. The fixed text for a normal return
// makes a missing exception show up as a mismatch.
std::string failure(const std::function<void()>& action) {
  try {
    action();
  } catch (const std::exception& e) {
    return e.what();
  }
  return "(no failure)";
}

// Attempts answered 701 are counted too, which is how the busy test sees retries: three refusals
// and one success make 4.
long count(const SimPlayer& p, std::string_view action) {
  return std::count(p.actions.begin(), p.actions.end(), action);
}

TEST_F(SonosTest, DiscoveryListsGroupsAndVisibleRooms) {
  // Garage answers the search but its description is unreadable, so it must be dropped without
  // spoiling the rest of the discovery.
  household_->add("RINCON_BROKEN", "Garage", net_->speaker_address(4)).misbehaviour =
      Misbehaviour::garbage_description;
  start();
  const auto zones = manager().discover(1.0);
  ASSERT_EQ(zones.size(), 2u);
  EXPECT_EQ(zones[0].uid, KITCHEN);
  // The "+ 1" stands for Bedroom alone; the hidden Sub is in the group but is neither counted nor
  // listed among the members.
  EXPECT_EQ(zones[0].name, "Kitchen + 1");
  EXPECT_EQ(zones[0].ip, net_->speaker_address(0));
  EXPECT_THAT(zones[0].members, ElementsAre("Bedroom", "Kitchen"));
  EXPECT_EQ(zones[1].name, "Office");
  EXPECT_THAT(zones[1].members, ElementsAre("Office"));

  const auto rooms = manager().players();
  ASSERT_EQ(rooms.size(), 3u);  // the hidden Sub and the unreadable Garage are not rooms
  EXPECT_EQ(rooms[0].name, "Bedroom");
  // A room's group is its coordinator's uid, so Bedroom carries Kitchen's and a room on its own
  // carries its own.
  EXPECT_EQ(rooms[0].group, KITCHEN);
  EXPECT_EQ(rooms[1].name, "Kitchen");
  EXPECT_EQ(rooms[2].group, OFFICE);
}

TEST_F(SonosTest, PlayWritesTheWholeQueueForTheFacingAddress) {
  std::vector<library::Track> warmed;
  std::vector<library::Track> prefetched;
  options_.warm = [&](const library::Track& t) { warmed.push_back(t); };
  options_.prefetch = [&](std::vector<library::Track> list) { prefetched = std::move(list); };
  start();
  manager().discover(1.0);
  const auto list = tracks();
  const auto unmuted = manager().play(KITCHEN, list, 2, 0.5, "all");

  // play() returns the names of the rooms it unmuted; SetUp muted Bedroom.
  EXPECT_THAT(unmuted, ElementsAre("Bedroom"));
  EXPECT_FALSE(state(BEDROOM).mute);
  // Playback starts at index 2, so that track alone is warmed. The prefetch list begins with the
  // one after it, index 3, and its limit ends it at index 31, short of the last index, 39.
  ASSERT_EQ(warmed.size(), 1u);
  EXPECT_EQ(warmed[0].id, ids_[2]);
  ASSERT_EQ(prefetched.size(), SonosManager::PREFETCH);
  EXPECT_EQ(prefetched.front().id, ids_[3]);
  EXPECT_EQ(prefetched.back().id, ids_[31]);

  const SimPlayer kitchen = state(KITCHEN);
  EXPECT_EQ(count(kitchen, "RemoveAllTracksFromQueue"), 1);
  EXPECT_EQ(count(kitchen, "AddMultipleURIsToQueue"), 3);  // 16 + 16 + 8
  ASSERT_EQ(kitchen.queue.size(), list.size());
  const std::string media =
      "http://" + home() + ":" + std::to_string(media_->port()) + "/m/" + media_->token() + "/";
  EXPECT_EQ(kitchen.queue[0].uri, media + "track/" + std::to_string(ids_[0]) + ".mp3");
  // Song 1 is the 96 kHz, 24-bit file, so it goes through compat/ and remains FLAC. The SID tune
  // and the module below use track/ with an .mp3 ending, although their files end in .sid and
  // .mod.
  EXPECT_EQ(kitchen.queue[1].uri, media + "compat/" + std::to_string(ids_[1]) + ".flac");
  EXPECT_THAT(kitchen.queue[1].metadata, HasSubstr("http-get:*:audio/flac:*"));
  EXPECT_EQ(kitchen.queue[3].uri, media + "track/" + std::to_string(ids_[3]) + ".mp3");  // SID
  EXPECT_EQ(kitchen.queue[4].uri, media + "track/" + std::to_string(ids_[4]) + ".mp3");  // module
  EXPECT_THAT(kitchen.queue[3].metadata, HasSubstr("http-get:*:audio/mpeg:*"));
  const std::string& item = kitchen.queue[0].metadata;
  EXPECT_THAT(item, HasSubstr("id=\"corvane-" + std::to_string(ids_[0]) + "\" parentID=\"-1\""));
  EXPECT_THAT(item, HasSubstr("<dc:title>Song 0</dc:title>"));
  // The album is stored as "First & Best"; the ampersand has to be escaped for the metadata to be
  // valid XML.
  EXPECT_THAT(item, HasSubstr("<upnp:album>First &amp; Best</upnp:album>"));
  EXPECT_THAT(item, HasSubstr("<upnp:albumArtURI>" + media + "cover/"));
  EXPECT_EQ(kitchen.play_mode, "REPEAT_ALL");
  // Speaker positions count from 1, so index 2 is track 3.
  EXPECT_EQ(kitchen.track, 3);
  EXPECT_EQ(count(kitchen, "Seek"), 1);  // to the track, not to a time: 0.5 s starts at the top

  // The speaker fetches the starting track from the media server itself.
  ASSERT_TRUE(wait_for(KITCHEN, [](const SimPlayer& p) { return !p.fetched.empty(); }));
  const SimPlayer after = state(KITCHEN);
  EXPECT_EQ(after.fetched[0].first, after.queue[2].uri);
  // 206 is HTTP's partial content status: the player asked for a byte range and the server
  // honoured it.
  EXPECT_EQ(after.fetched[0].second, 206);
  EXPECT_EQ(after.transport, "PLAYING");
}

// MP3 as the speaker receives it: an ID3 tag or a frame header.
bool is_mp3(const std::string& head) {
  // A frame header starts with eleven set bits: 0xFF, then a byte whose top three bits are set.
  // For FF FB, 0xFB & 0xE0 is 0xE0, so it matches. The casts matter where char is signed, as 0xFF
  // would otherwise compare as -1.
  return head.starts_with("ID3") ||
         (head.size() >= 2 && static_cast<unsigned char>(head[0]) == 0xFF &&
          (static_cast<unsigned char>(head[1]) & 0xE0) == 0xE0);
}

TEST_F(SonosTest, SidAndModuleTracksReachTheSpeakerConvertedToMp3) {
  start();
  manager().discover(1.0);
  manager().play(KITCHEN, tracks(3, 2), 0, 0, "off");  // the SID tune, then the module

  // Waiting for exactly one fetch before "next" keeps the fetches in queue order, which the loop
  // below relies on when it pairs fetched[i] with queue[i].
  ASSERT_TRUE(wait_for(KITCHEN, [](const SimPlayer& p) { return p.fetched.size() == 1; }));
  manager().command(KITCHEN, "next");
  ASSERT_TRUE(wait_for(KITCHEN, [](const SimPlayer& p) { return p.fetched.size() == 2; }));

  const SimPlayer kitchen = state(KITCHEN);
  for (std::size_t i = 0; i < 2; ++i) {
    SCOPED_TRACE(kitchen.fetched[i].first);
    EXPECT_EQ(kitchen.fetched[i].first, kitchen.queue[i].uri);
    EXPECT_THAT(kitchen.fetched[i].second, AnyOf(200, 206));
    EXPECT_TRUE(is_mp3(kitchen.fetched_heads[i]));
  }
  EXPECT_EQ(kitchen.transport, "PLAYING");
}

TEST_F(SonosTest, SeekWaitsUntilLoadedAndRefusedSeekIsIgnored) {
  start();
  manager().discover(1.0);
  manager().play(KITCHEN, tracks(0, 3), 0, 95);
  SimPlayer kitchen = state(KITCHEN);
  // 95 seconds is one minute and 35 seconds in the speaker's h:mm:ss form.
  EXPECT_EQ(kitchen.position, "0:01:35");
  // The seek came once the speaker had loaded the track.
  const auto seek = std::find(kitchen.actions.rbegin(), kitchen.actions.rend(), "Seek");
  // The reverse search finds the last Seek, the one to a time, and carries on towards older
  // actions. Finding a GetTransportInfo there proves that the state was polled before that seek.
  EXPECT_NE(std::find(seek, kitchen.actions.rend(), "GetTransportInfo"), kitchen.actions.rend());

  change(KITCHEN, [](SimPlayer& p) { p.refuse_time_seek = true; });
  EXPECT_NO_THROW(manager().play(KITCHEN, tracks(0, 3), 0, 120));
  EXPECT_NO_THROW(manager().command(KITCHEN, "seek", 30.0));
  // Neither 120 nor 30 seconds took effect: the refused seeks raise nothing and the track stays at
  // its start.
  EXPECT_EQ(state(KITCHEN).position, "0:00:00");
}

TEST_F(SonosTest, BusySpeakerIsTriedAgain) {
  change(KITCHEN, [](SimPlayer& p) { p.busy["Play"] = 3; });
  start();
  manager().discover(1.0);
  manager().play(KITCHEN, tracks(0, 2), 0);
  EXPECT_EQ(count(state(KITCHEN), "Play"), 4);
  // One wait follows each of the three refusals and none follows the success. These are the
  // requested seconds, not the shortened real sleeps.
  EXPECT_THAT(sleeps(), ElementsAre(0.5, 0.5, 0.5));

  // Ten busy answers: a queue start fails, a transport command is dropped quietly.
  change(KITCHEN, [](SimPlayer& p) {
    p.busy["Play"] = 10;
    p.busy["Pause"] = 10;
  });
  EXPECT_EQ(failure([&] { manager().play(KITCHEN, tracks(0, 2), 1); }),
            "L'enceinte est occupée (chargement du titre), réessayez.");
  EXPECT_NO_THROW(manager().command(KITCHEN, "pause"));
  // Ten is the limit on attempts, so this also uses up the ten busy answers.
  EXPECT_EQ(count(state(KITCHEN), "Pause"), 10);
  change(KITCHEN, [](SimPlayer& p) { p.busy["Seek"] = 10; });
  // Unlike "pause", "jump" reports the busy speaker to its caller.
  EXPECT_EQ(failure([&] { manager().command(KITCHEN, "jump", 1.0); }),
            "L'enceinte est occupée (chargement du titre), réessayez.");
}

// Forces an overlap: the first play() blocks inside its warm callback until the second has reached
// its own, then resumes to find itself outdated. It must return without writing its queue over the
// newer one.
TEST_F(SonosTest, NewestPlayWins) {
  std::promise<void> first_warming, second_numbered;
  auto second_seen = second_numbered.get_future().share();
  bool first_call = true;
  options_.warm = [&](const library::Track&) {
    // The plain bool needs no lock: the first play clears it before setting first_warming, and the
    // second starts only after waiting on that. Each play() may warm one track only, since a third
    // call would set second_numbered twice and throw.
    if (std::exchange(first_call, false)) {
      first_warming.set_value();
      second_seen.wait();
    } else {
      second_numbered.set_value();
    }
  };
  start();
  manager().discover(1.0);
  auto first =
      std::async(std::launch::async, [&] { return manager().play(KITCHEN, tracks(0, 5), 0); });
  // Without this wait the second play() could reach the callback first and the two roles would be
  // swapped.
  first_warming.get_future().wait();
  const auto second_unmuted = manager().play(KITCHEN, tracks(10, 3), 1);

  EXPECT_THAT(first.get(), ElementsAre("Bedroom"));  // it lifted the mute, then gave up
  // The mute is reported once, by the play that lifted it.
  EXPECT_TRUE(second_unmuted.empty());
  const SimPlayer kitchen = state(KITCHEN);
  // Three tracks fit in a single batch, so one call in total means that the first play's five
  // tracks were never sent.
  EXPECT_EQ(count(kitchen, "AddMultipleURIsToQueue"), 1);
  ASSERT_EQ(kitchen.queue.size(), 3u);
  EXPECT_THAT(kitchen.queue[0].uri, HasSubstr("/track/" + std::to_string(ids_[10]) + "."));
  EXPECT_EQ(kitchen.track, 2);
}

TEST_F(SonosTest, VolumesToneAndCommands) {
  change(KITCHEN, [](SimPlayer& p) { p.volume = 30; });
  change(BEDROOM, [](SimPlayer& p) { p.volume = 10; });
  start();
  manager().discover(1.0);
  const auto volumes = manager().member_volumes(KITCHEN);
  // The mean of 30 and 10. The hidden Sub's default of 20 would leave it unchanged.
  EXPECT_EQ(volumes.group, 20);
  ASSERT_EQ(volumes.members.size(), 2u);
  EXPECT_EQ(volumes.members[0].name, "Kitchen");  // the coordinator first
  EXPECT_EQ(volumes.members[1].volume, 10);

  // Values out of range are clamped rather than refused: volume 150 becomes 100, bass 14 becomes
  // 10 and treble -12 becomes -10. An unknown setting name does throw.
  manager().set_member_volume(OFFICE, 150);
  manager().set_member_eq(BEDROOM, "bass", 14);
  manager().set_member_eq(BEDROOM, "treble", -12);
  manager().set_member_eq(BEDROOM, "loudness", 0);
  EXPECT_EQ(state(OFFICE).volume, 100);
  EXPECT_EQ(failure([&] { manager().set_member_eq(BEDROOM, "balance", 1); }),
            "Réglage inconnu : balance");
  const auto eq = manager().member_eq(KITCHEN);
  ASSERT_EQ(eq.size(), 2u);
  EXPECT_EQ(eq[1].name, "Bedroom");
  EXPECT_EQ(eq[1].bass, 10);
  EXPECT_EQ(eq[1].treble, -10);
  EXPECT_FALSE(eq[1].loudness);
  EXPECT_TRUE(eq[0].loudness);

  // Volume 0 leaves a muted room muted; above 0 it lifts the mute.
  manager().command(KITCHEN, "volume", 0.0);
  EXPECT_TRUE(state(BEDROOM).mute);
  // A command's value may be a number or text holding one; text that is not a number, such as
  // "soon" below, is an error that names the command.
  manager().command(KITCHEN, "volume", std::string("20"));
  EXPECT_FALSE(state(BEDROOM).mute);
  EXPECT_EQ(state(BEDROOM).volume, 20);

  manager().command(KITCHEN, "repeat", std::string("one"));
  EXPECT_EQ(state(KITCHEN).play_mode, "REPEAT_ONE");
  // An unknown repeat mode falls back to no repeat, whereas an unknown command throws.
  manager().command(KITCHEN, "repeat", std::string("shuffle"));
  EXPECT_EQ(state(KITCHEN).play_mode, "NORMAL");
  EXPECT_EQ(failure([&] { manager().command(KITCHEN, "dance"); }), "Commande inconnue : dance");
  EXPECT_THAT(failure([&] { manager().command(KITCHEN, "seek", std::string("soon")); }),
              HasSubstr("seek"));
}

TEST_F(SonosTest, StateFollowsTheSpeaker) {
  start();
  manager().discover(1.0);
  manager().play(KITCHEN, tracks(0, 3), 1);
  ASSERT_TRUE(wait_for(KITCHEN, [](const SimPlayer& p) { return p.transport == "PLAYING"; }));
  change(KITCHEN, [](SimPlayer& p) { p.position = "0:01:02"; });
  SonosState s = manager().state(KITCHEN);
  EXPECT_EQ(s.state, "playing");
  // The speaker reports track 2, counted from 1; the manager's index counts from 0. The position
  // 0:01:02 reads as 62 seconds and the default duration 0:03:00 as 180.
  EXPECT_EQ(s.index, 1);
  EXPECT_EQ(s.position, 62);
  EXPECT_EQ(s.duration, 180);
  EXPECT_TRUE(s.ours);
  EXPECT_EQ(s.volume, 20);

  change(KITCHEN, [](SimPlayer& p) { p.position = "NOT_IMPLEMENTED"; });
  manager().command(KITCHEN, "pause");
  s = manager().state(KITCHEN);
  // A position that is not a time reads as 0 instead of failing the whole state.
  EXPECT_EQ(s.position, 0);
  EXPECT_EQ(s.state, "paused");

  // The live radio is not one of this run's tracks.
  manager().play_live(KITCHEN, media_->port(), "/live/tok/1.mp3", "Radio");
  const SimPlayer kitchen = state(KITCHEN);
  EXPECT_EQ(kitchen.source, "x-rincon-mp3radio://" + home() + ":" + std::to_string(media_->port()) +
                                "/live/tok/1.mp3");
  s = manager().state(KITCHEN);
  EXPECT_FALSE(s.ours);
  EXPECT_EQ(s.state, "playing");
  // With a radio address as source there is no place in the queue to report, hence -1.
  EXPECT_EQ(s.index, -1);
}

TEST_F(SonosTest, GroupingAndStaleIdentifiers) {
  start();
  manager().discover(1.0);
  // The coordinator's own uid in the list is ignored.
  auto zones = manager().set_group(KITCHEN, {KITCHEN, OFFICE});
  // The list is the complete wanted membership: Office joins, while Bedroom, which is not in it,
  // is sent off into a group of its own.
  ASSERT_EQ(zones.size(), 2u);
  EXPECT_EQ(zones[0].name, "Bedroom");
  EXPECT_EQ(zones[1].uid, KITCHEN);
  EXPECT_THAT(zones[1].members, ElementsAre("Kitchen", "Office"));
  EXPECT_EQ(state(OFFICE).source, "x-rincon:" + KITCHEN);
  EXPECT_EQ(count(state(BEDROOM), "BecomeCoordinatorOfStandaloneGroup"), 1);

  // Office is no longer a coordinator; a uid nobody knows is no room.
  const std::string not_found = "Enceinte introuvable, relancez la recherche.";
  // Playback state is asked of a group through its coordinator's uid, so a uid that worked before
  // the regrouping now fails.
  EXPECT_EQ(failure([&] { manager().state(OFFICE); }), not_found);
  EXPECT_EQ(failure([&] { manager().set_member_volume("RINCON_OLD", 10); }), not_found);
  EXPECT_EQ(failure([&] { manager().set_group("RINCON_OLD", {}); }), not_found);

  // An empty list leaves the coordinator alone and so splits the group.
  zones = manager().set_group(KITCHEN, {});
  ASSERT_EQ(zones.size(), 3u);
  for (const auto& z : zones) EXPECT_EQ(z.members.size(), 1u) << z.name;
}

TEST_F(SonosTest, MisbehavingPlayersGiveClearErrors) {
  start();
  manager().discover(1.0);
  // The faults are set after discovery, so the manager already knows these players and the
  // failures come from the calls themselves.
  change(BEDROOM, [](SimPlayer& p) { p.misbehaviour = Misbehaviour::huge_answers; });
  change(OFFICE, [](SimPlayer& p) { p.misbehaviour = Misbehaviour::garbage_answers; });

  // A member that cannot be read is left out of the listings.
  const auto volumes = manager().member_volumes(KITCHEN);
  ASSERT_EQ(volumes.members.size(), 1u);
  EXPECT_EQ(volumes.members[0].name, "Kitchen");
  // The error names the size limit on an answer, 524288 bytes (512 × 1024), which the 10 MB answer
  // exceeds.
  EXPECT_THAT(failure([&] { manager().set_member_volume(BEDROOM, 5); }), HasSubstr("524288"));
  EXPECT_EQ(failure([&] { manager().state(OFFICE); }), "Sonos GetPositionInfo : réponse illisible");
  const auto zones = manager().discover(1.0);
  ASSERT_EQ(zones.size(), 1u);  // Office's group cannot be read
  EXPECT_EQ(zones[0].uid, KITCHEN);

  // A player that takes the connection and never answers: the call ends at its time limit.
  change(KITCHEN, [](SimPlayer& p) { p.misbehaviour = Misbehaviour::silent; });
  // SetUp's two-second SOAP limit ends this call. Only the start of the message, with the action
  // and the player's address, is compared.
  EXPECT_THAT(failure([&] { manager().command(KITCHEN, "play"); }),
              HasSubstr("Sonos Play (" + net_->speaker_address(0) + ") : "));
}

TEST_F(SonosTest, TopologyNamingUnknownPlayers) {
  // Set without the lock because no simulator thread runs before start().
  household_->player(OFFICE).answers_ssdp = false;  // discovery misses it
  start();
  const std::string ghost_location =
      "http://" + net_->speaker_address(7) + ":1400/xml/device_description.xml";
  // The ghost group points at an address where no player was added, and claims Kitchen as a
  // member. Office comes with a Location, the only way to find it since it ignores the search;
  // Bedroom has none and must be known from the search.
  household_->set_topology_override(
      "<ZoneGroupState><ZoneGroups>"
      "<ZoneGroup Coordinator=\"RINCON_GHOST\"><ZoneGroupMember UUID=\"RINCON_GHOST\" "
      "ZoneName=\"Ghost\" "
      "Location=\"" +
      ghost_location + "\"/><ZoneGroupMember UUID=\"" + KITCHEN +
      "\" ZoneName=\"Kitchen\"/></ZoneGroup>"
      "<ZoneGroup Coordinator=\"" +
      OFFICE + "\"><ZoneGroupMember UUID=\"" + OFFICE +
      "\" ZoneName=\"Office\" Location=\"http://" + net_->speaker_address(2) +
      ":1400/xml/device_description.xml\"/><ZoneGroupMember UUID=\"" + BEDROOM +
      "\" ZoneName=\"Bedroom\"/></ZoneGroup>"
      "</ZoneGroups></ZoneGroupState>");
  const auto zones = manager().discover(1.0);
  // The unreachable coordinator's group is left out; the one discovery missed is described.
  ASSERT_EQ(zones.size(), 1u);
  // Kitchen answers, yet it is not listed: its group depends on a coordinator that cannot be
  // reached.
  EXPECT_EQ(zones[0].uid, OFFICE);
  EXPECT_EQ(zones[0].name, "Office + 1");
  EXPECT_EQ(zones[0].ip, net_->speaker_address(2));
  EXPECT_EQ(manager().state(OFFICE).state, "stopped");
  // A coordinator named by the topology but never reached is not registered, so its uid is as
  // unknown as an invented one.
  EXPECT_EQ(failure([&] { manager().state("RINCON_GHOST"); }),
            "Enceinte introuvable, relancez la recherche.");
}

}  // namespace
}  // namespace corvane::outputs::testing
