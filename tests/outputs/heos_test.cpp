// HEOS players against a simulated household (heos_sim.hpp) in the speakers' namespace: the CLI's
// texts, replies found among interim answers and events, failures, streams restarted for a seek,
// volumes of groups and players, the end of a track, hostile replies, discovery and regrouping
// through the registry, and shutdown.

#include "outputs/heos/heos.hpp"
#include "fake_mdns.hpp"
#include "heos_sim.hpp"
#include "outputs/outputs.hpp"
#include "speaker_net.hpp"

#include <gtest/gtest.h>

#include <atomic>

namespace corvane::outputs {
namespace {

using namespace std::chrono_literals;
using testing::HeosSim;
using testing::HeosTrick;

// Turns the exception of `operation` into its text, so a test can compare it with the exact
// message a user would get. An operation that succeeds gives a fixed text no expected message
// equals, so a missing failure shows up in the comparison.
std::string failure_of(const std::function<void()>& operation) {
  try {
    operation();
  } catch (const std::exception& e) {
    return e.what();
  }
  return "(no failure)";
}

TEST(HeosWire, CommandTextsMessagesAndReplies) {
  // A command without arguments gets no trailing question mark.
  EXPECT_EQ(heos_command_text("system/heart_beat"), "heos://system/heart_beat");
  // The colon and slashes of the url pass unescaped, but its space, `?`, `=` and `&` must not: a
  // bare `&` would end the url argument and turn `x` into an argument of its own.
  EXPECT_EQ(heos_command_text("browse/play_stream",
                              {{"pid", "5"}, {"url", "http://10.0.0.1:80/m/t/a b.wav?from=1&x"}}),
            "heos://browse/play_stream?pid=5&url=http://10.0.0.1:80/m/t/a%20b.wav%3Ffrom%3D1%26x");
  // The commas between pids stay literal, since they separate the players of the group.
  EXPECT_EQ(heos_command_text("group/set_group", {{"pid", "1,2,3"}}),
            "heos://group/set_group?pid=1,2,3");

  // A part without `=` ("junk") is dropped, while `e=` is kept with an empty value; %20 is decoded
  // only in the value it belongs to.
  const auto message = parse_heos_message("pid=12&state=play&junk&text=ID%20Not%20Valid&e=");
  EXPECT_EQ(message,
            (HeosMessage{{"pid", "12"}, {"state", "play"}, {"text", "ID Not Valid"}, {"e", ""}}));

  // Escapes that name no byte stay as they are.
  EXPECT_EQ(parse_heos_message("a=%zz&b=50%&c=%4"),
            (HeosMessage{{"a", "%zz"}, {"b", "50%"}, {"c", "%4"}}));

  // The pid is a JSON number here, yet heos_text gives it as the text "7", the form in which pids
  // are compared and sent elsewhere.
  const auto reply = parse_heos_reply(
      R"({"heos":{"command":"player/get_players","result":"success","message":""},"payload":[{"pid":7}]})");
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->command, "player/get_players");
  EXPECT_EQ(reply->result, "success");
  EXPECT_EQ(heos_text(reply->payload.at(0), "pid"), "7");
  EXPECT_FALSE(parse_heos_reply("{\"heos\": not JSON"));
  EXPECT_FALSE(parse_heos_reply(R"({"heos":"text"})"));
  // Balanced brackets are well-formed JSON, but nested 100 deep and without a "heos" object: no
  // reply may come of it, and no exception either.
  EXPECT_FALSE(parse_heos_reply(std::string(100, '[') + std::string(100, ']')));
}

class Heos : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!outputs::testing::have_private_network())
      GTEST_SKIP() << "needs a network namespace of its own";
    net_ = std::make_unique<outputs::testing::SpeakerNet>();
  }
  // GoogleTest runs this even when SetUp skipped the test, and then there is no `net_`. The
  // simulator is destroyed where it was built, in the speakers' namespace.
  void TearDown() override {
    if (net_) net_->run([&] { sim_.reset(); });
  }

  // Players 1 "Salon", 2 "Cuisine" and 3 "Bureau" at the first three speaker addresses, the CLI
  // on the first; `renderers` also answer as media renderers.
  HeosSim& start(std::vector<std::string> renderers = {}) {
    // The simulator already listens when its constructor returns, so the players are filled in
    // under its lock; they are complete before a test can connect.
    net_->run([&] { sim_ = std::make_unique<HeosSim>(ip(0), renderers); });
    std::lock_guard lock(sim_->mutex);
    sim_->players = {{"1", "Salon", "HEOS 7", ip(0)},
                     {"2", "Cuisine", "HEOS 1", ip(1)},
                     {"3", "Bureau", "HEOS 3", ip(2)}};
    return *sim_;
  }
  std::string ip(int i) const { return net_->speaker_address(i); }

  // Options shared by direct connections and the registry. The short retry keeps the reconnection
  // test quick, and `now` reads `clock_`, so time stands still unless a test advances it.
  HeosOptions options() {
    HeosOptions o;
    o.ssdp.interface_address = net_->home();
    o.system.event_retry = 20ms;
    // Counts the events the system has taken in, whatever their name. It captures the fixture, so
    // a system must not outlive the test.
    o.system.on_event = [this](const std::string&) {
      {
        std::lock_guard lock(events_mutex_);
        ++events_;
      }
      events_cv_.notify_all();
    };
    o.now = [this] { return EndWatch::Clock::time_point{} + std::chrono::seconds(clock_.load()); };
    return o;
  }
  // Every system connects to the first speaker's address, even for commands to players 2 and 3:
  // one player's CLI speaks for the household.
  std::shared_ptr<HeosSystem> connect() {
    return std::make_shared<HeosSystem>(loop_, ip(0), options().system);
  }
  // Builds an output directly, without listing the household. The address and model are those of
  // player 3, and the first member doubles as the output's name, so `members` must not be empty.
  std::shared_ptr<HeosOutput> player(const std::shared_ptr<HeosSystem>& system, std::string pid,
                                     std::vector<std::string> members = {"Bureau"}) {
    return std::make_shared<HeosOutput>(pid, members.front(), ip(2), "HEOS 3", members, system,
                                        options());
  }
  // Pushes an event once the event connection is there and waits until the system took it.
  void event(const std::string& name, const std::string& message) {
    // An event reaches only connections already registered; pushed too early, it would be lost and
    // the wait below would run into its time-out.
    ASSERT_TRUE(sim_->wait([&] { return sim_->event_connections_open > 0; }));
    std::unique_lock lock(events_mutex_);
    // The count is taken before the push, so an event handled at once still counts. The lock is
    // released for the push because `on_event` needs it.
    const int before = events_;
    lock.unlock();
    sim_->push_event(name, message);
    lock.lock();
    ASSERT_TRUE(events_cv_.wait_for(lock, 1min, [&] { return events_ > before; }));
  }
  std::string last_received() {
    std::lock_guard lock(sim_->mutex);
    return sim_->received.empty() ? std::string() : sim_->received.back();
  }
  bool was_received(const std::string& command) {
    std::lock_guard lock(sim_->mutex);
    return std::find(sim_->received.begin(), sim_->received.end(), command) != sim_->received.end();
  }
  // Changes the simulated player without pushing an event, so the output learns of it when its
  // next state() asks.
  void set_state(const std::string& pid, const std::string& state) {
    std::lock_guard lock(sim_->mutex);
    sim_->play_state[pid] = state;
  }
  // Tricks queue up by command name, so one must be queued before the command it is to spoil.
  void trick(const std::string& command, HeosTrick trick) {
    std::lock_guard lock(sim_->mutex);
    sim_->tricks[command].push_back(std::move(trick));
  }
  Outputs::Options registry_options() {
    Outputs::Options o;
    o.family.dlna.ssdp.interface_address = net_->home();
    o.family.heos = options();
    // No mDNS daemon here: the BluOS search finds an empty network.
    o.family.bluos.browser =
        outputs::testing::fake_mdns_factory(std::make_shared<outputs::testing::FakeMdns>(
            std::vector<outputs::testing::FakeMdnsEntry>{}));
    o.settle = 0;
    return o;
  }

  std::unique_ptr<outputs::testing::SpeakerNet> net_;
  std::unique_ptr<HeosSim> sim_;
  std::shared_ptr<DeviceLoop> loop_ = std::make_shared<DeviceLoop>();
  // Seconds of the pretend clock read by `now`; atomic because code on other threads may read it
  // while a test advances it.
  std::atomic<long> clock_{1000};
  std::mutex events_mutex_;
  std::condition_variable events_cv_;
  // Guarded by `events_mutex_`; it only grows, so event() waits for a value above the one it
  // noted.
  int events_ = 0;
};

// A search is a window of time: on a loaded machine an answer may miss it. Searches again until
// `count` devices answered, a few times at most, and returns the last list.
std::vector<DeviceRecord> discover_until(Outputs& registry, std::size_t count) {
  std::vector<DeviceRecord> devices;
  // A list that is too long is searched again as well as one that is too short. The last list
  // comes back even when the count is still wrong, so the caller's own check reports it.
  for (int i = 0; i < 5 && devices.size() != count; ++i) devices = registry.discover(1);
  return devices;
}

MediaRecord track(double position = 0) {
  MediaRecord media;
  media.title = "Titre";
  media.url = "http://10.77.0.1:8080/m/t/track/7.mp3";
  // The PCM stream begins at the second asked for, with fractions cut off: 30.9 would give
  // `from=30`. The player then counts its own position from zero.
  media.url_at = [](double second) {
    return "http://10.77.0.1:8080/m/t/pcm/7.wav?from=" + std::to_string(static_cast<int>(second));
  };
  media.position = position;
  return media;
}

TEST_F(Heos, SeekRestartsFromThePcmUrlAndAddsItsSecondToTheReportedPosition) {
  start();
  const auto system = connect();
  const auto output = player(system, "3");

  const std::string stream = "browse/play_stream?pid=3&url=";
  // From the start, the track's plain url is sent; a position of 30 makes the output ask for the
  // PCM url instead.
  output->play(track(0));
  EXPECT_EQ(last_received(), stream + "http://10.77.0.1:8080/m/t/track/7.mp3");
  output->play(track(30));
  EXPECT_EQ(last_received(), stream + "http://10.77.0.1:8080/m/t/pcm/7.wav?from=30");

  // This progress belongs to the stream started at 30. Were it kept across the seek, its 50 s
  // would be added to the new start and give 170 instead of 120.
  event("player_now_playing_progress", "pid=3&cur_pos=50000&duration=80000");
  output->command("seek", 120.0);
  EXPECT_EQ(last_received(), stream + "http://10.77.0.1:8080/m/t/pcm/7.wav?from=120");
  set_state("3", "play");
  auto state = output->state();  // the progress of the stream before counts no more
  EXPECT_EQ(state.state, "playing");
  EXPECT_EQ(state.position, 120);

  // Progress comes in milliseconds from the start of the stream: 5000 gives 120 + 5 = 125, and the
  // duration 80000 gives 120 + 80 = 200.
  event("player_now_playing_progress", "pid=3&cur_pos=5000&duration=80000");
  state = output->state();
  EXPECT_EQ(state.position, 125);
  EXPECT_EQ(state.duration, 200);  // no known duration: the stream's, from its start

  // The error arrives as an event, outside any command, so it is held until the next state()
  // throws it; the call after that works again.
  event("player_playback_error", "pid=3&error=");
  EXPECT_EQ(failure_of([&] { output->state(); }), "HEOS : erreur de lecture");
  EXPECT_NO_THROW(output->state());  // reported once

  MediaRecord fixed = track();
  // Without `url_at` there is no stream that starts at a given second, so a seek must fail instead
  // of starting the track over.
  fixed.url_at = nullptr;
  output->play(fixed);
  EXPECT_EQ(failure_of([&] { output->command("seek", 10.0); }),
            "HEOS : avance rapide indisponible");
}

TEST_F(Heos, RepliesAreFoundPastInterimAnswersEventsAndOtherReplies) {
  auto& sim = start();
  const auto system = connect();
  const auto output = player(system, "3");

  // The final reply of play_stream fails: a command that stopped at the interim answer would not.
  trick("browse/play_stream", {HeosTrick::interim, "eid=2&text=ID Not Valid&pid=3"});
  EXPECT_EQ(failure_of([&] { output->play(track()); }), "HEOS : ID Not Valid");

  // An event and another command's reply come before the real one, so the reader must match
  // replies by command name instead of taking the next line.
  trick("player/get_play_state", {HeosTrick::others_first, ""});
  set_state("3", "pause");
  {
    std::lock_guard lock(sim.mutex);
    sim.volume["3"] = 42;
  }
  const auto state = output->state();
  EXPECT_EQ(state.state, "paused");
  EXPECT_EQ(state.volume, 42);
}

TEST_F(Heos, FailedRepliesGiveTheirText) {
  start();
  const auto system = connect();
  // The text shown is the `text` field if there is one, otherwise the whole message, and a fixed
  // word when the message is empty.
  const std::pair<std::string, std::string> cases[] = {
      {"eid=2&text=ID Not Valid&pid=5", "HEOS : ID Not Valid"},
      {"eid=9&pid=5", "HEOS : eid=9&pid=5"},
      {"", "HEOS : échec"},
  };
  for (const auto& [message, expected] : cases) {
    trick("player/get_volume", {HeosTrick::failure, message});
    EXPECT_EQ(failure_of([&] { system->command("player/get_volume", {{"pid", "5"}}); }), expected);
  }
  // A failure reply is still a complete reply: the connection stays in step and the next command
  // works.
  EXPECT_NO_THROW(system->command("system/heart_beat"));
}

TEST_F(Heos, HostileRepliesFailTheCommandAndTheNextOneReconnects) {
  auto& sim = start();
  const auto system = connect();
  // Both connections are there before the counting starts.
  ASSERT_TRUE(sim.wait([&] { return sim.event_connections_open == 1; }));
  const std::pair<HeosTrick::Kind, std::string> cases[] = {
      {HeosTrick::huge_line, "HEOS : ligne trop longue"},
      {HeosTrick::not_json, "HEOS : réponse illisible"},
      {HeosTrick::cut_short, "HEOS : connexion fermée"},
  };
  for (const auto& [kind, expected] : cases) {
    trick("player/get_volume", {kind, ""});
    int before = 0;
    {
      // Read before the command that breaks the connection, so exactly one more accepted
      // connection means the reconnection. `accepted` counts event connections too.
      std::lock_guard lock(sim.mutex);
      before = sim.accepted;
    }
    EXPECT_EQ(failure_of([&] { system->command("player/get_volume", {{"pid", "3"}}); }), expected);
    // A new connection is opened at once, not left for the next command.
    EXPECT_TRUE(sim.wait([&] { return sim.accepted == before + 1; }));
    // Works only if the fresh connection is in use and nothing of the spoiled reply is left to be
    // read as the answer.
    EXPECT_NO_THROW(system->command("system/heart_beat"));
  }
}

TEST_F(Heos, GroupVolumeAndPlayerVolume) {
  auto& sim = start();
  {
    // The group's volume (30) differs from both players' (40 and 15), so a mix-up between group
    // and player volumes shows.
    std::lock_guard lock(sim.mutex);
    sim.groups = {{"1", "Salon + Cuisine", {"1", "2"}}};
    sim.volume = {{"1", 40}, {"2", 15}};
    sim.group_volume["1"] = 30;
  }
  const auto system = connect();
  const auto outputs = list_heos_outputs(system, options());
  // Three players but two outputs: Salon and Cuisine are heard through their group, which takes
  // the uid, address and model of its leader.
  ASSERT_EQ(outputs.size(), 2u);
  const auto group = std::dynamic_pointer_cast<HeosOutput>(outputs[0]);
  const auto single = std::dynamic_pointer_cast<HeosOutput>(outputs[1]);
  const auto described = group->describe();
  EXPECT_EQ(described.uid, "heos:1");
  EXPECT_EQ(described.name, "Salon + Cuisine");
  EXPECT_EQ(described.ip, ip(0));
  EXPECT_EQ(described.model, "HEOS 7");
  EXPECT_TRUE(described.groups);
  EXPECT_EQ(described.members, (std::vector<std::string>{"Salon", "Cuisine"}));
  EXPECT_EQ(single->id, "heos:3");
  EXPECT_EQ(single->describe().members, std::vector<std::string>{"Bureau"});

  group->command("volume", 30.0);
  EXPECT_EQ(last_received(), "group/set_volume?gid=1&level=30");
  // Volumes are limited to 100 before they are sent; the player's volume read further down is this
  // 100.
  single->command("volume", 130.0);
  EXPECT_EQ(last_received(), "player/set_volume?pid=3&level=100");

  const auto volumes = group->volumes();
  EXPECT_EQ(volumes.group, 30);
  ASSERT_EQ(volumes.members.size(), 2u);
  EXPECT_EQ(volumes.members[0].uid, "heos:1");  // its own player first
  EXPECT_EQ(volumes.members[0].volume, 40);
  EXPECT_EQ(volumes.members[1].name, "Cuisine");
  EXPECT_EQ(volumes.members[1].volume, 15);
  EXPECT_EQ(single->volumes().group, 100);

  // Cuisine is no output of its own here, but its uid still names the player, so the order goes to
  // pid 2 and not to the group.
  group->set_member_volume("heos:2", 55);
  EXPECT_EQ(last_received(), "player/set_volume?pid=2&level=55");

  std::vector<std::string> players;
  // players() covers the whole household, not just this group: each player comes with the uid of
  // the output it plays in, in order of name.
  for (const auto& p : group->players()) players.push_back(p.name + ">" + p.group);
  EXPECT_EQ(players, (std::vector<std::string>{"Bureau>heos:3", "Cuisine>heos:1", "Salon>heos:1"}));
}

TEST_F(Heos, EndOnlyAfterPlayingAndNeverAfterAStopOrder) {
  start();
  const auto system = connect();
  const auto output = player(system, "3");

  output->play(track());
  set_state("3", "stop");
  // Two seconds after play(), a stopped player may simply not have begun. Ten more seconds rule
  // that out, but a stream never seen playing still cannot have ended.
  clock_ += 2;
  EXPECT_FALSE(output->state().ended);  // still moving to the new stream
  clock_ += 10;
  EXPECT_FALSE(output->state().ended);  // never played
  set_state("3", "play");
  EXPECT_FALSE(output->state().ended);
  // Now the stop follows a state() that saw the stream playing, and only that sequence counts as
  // the end of the track.
  set_state("3", "stop");
  EXPECT_TRUE(output->state().ended);

  output->play(track());
  set_state("3", "play");
  // Moves past the start of the stream, so that the stop order alone, not the recent play(),
  // explains why no end is reported.
  clock_ += 10;
  EXPECT_FALSE(output->state().ended);
  output->command("stop", {});
  EXPECT_EQ(last_received(), "player/set_play_state?pid=3&state=stop");
  EXPECT_FALSE(output->state().ended);
}

TEST_F(Heos, APlayerThatIsAlsoARendererIsListedOnceAsHeos) {
  // The first two renderer addresses belong to players 1 and 2 and must not appear a second time
  // as DLNA; the fourth belongs to no player and stays a DLNA device.
  auto& sim = start({ip(0), ip(1), ip(3)});
  {
    std::lock_guard lock(sim.mutex);
    // Cuisine (ip 1) is listed by the system but is no output of its own.
    sim.groups = {{"1", "", {"1", "2"}}};
  }
  Outputs registry(registry_options());
  std::vector<std::string> found;
  for (const auto& d : discover_until(registry, 3))
    found.push_back(d.uid + " " + d.kind + " " + d.ip);
  EXPECT_EQ(found, (std::vector<std::string>{"heos:3 heos " + ip(2),
                                             "dlna:uuid:renderer-" + ip(3) + " dlna " + ip(3),
                                             "heos:1 heos " + ip(0)}));
  EXPECT_EQ(registry.errors(), (std::map<std::string, std::string>{}));
}

TEST_F(Heos, RegroupingThroughTheRegistryListsTheDevicesAnew) {
  start();
  Outputs registry(registry_options());
  ASSERT_EQ(discover_until(registry, 3).size(), 3u);
  const auto salon = registry.get("heos:1");

  // The leader is listed last here, yet the command must read `pid=1,2`: the leader goes first and
  // is not repeated.
  auto devices = registry.set_group("heos:1", {"heos:2", "heos:1"});
  EXPECT_TRUE(was_received("group/set_group?pid=1,2"));
  ASSERT_EQ(devices.size(), 2u);
  EXPECT_EQ(devices[1].uid, "heos:1");
  EXPECT_EQ(devices[1].name, "Salon + Cuisine");
  EXPECT_EQ(devices[1].members, (std::vector<std::string>{"Salon", "Cuisine"}));
  EXPECT_THROW(registry.get("heos:2"), DeviceNotFound);
  EXPECT_EQ(registry.get("heos:1"), salon);  // the object (and its end-of-track state) stays

  // A group of the leader alone dissolves it: only pid 1 is sent, and all three players are
  // outputs again.
  devices = registry.set_group("heos:1", {"heos:1"});
  EXPECT_TRUE(was_received("group/set_group?pid=1"));
  EXPECT_EQ(devices.size(), 3u);
  EXPECT_EQ(registry.get("heos:1")->describe().members, std::vector<std::string>{"Salon"});
}

TEST_F(Heos, EventConnectionIsReopenedAndShutdownEndsIt) {
  auto& sim = start();
  Outputs registry(registry_options());
  ASSERT_EQ(discover_until(registry, 3).size(), 3u);
  ASSERT_TRUE(sim.wait([&] { return sim.event_connections_open == 1; }));
  sim.drop_event_connections();
  // An open connection alone would prove nothing, as it could be the old one; the second
  // registration shows that a new one was made.
  ASSERT_TRUE(
      sim.wait([&] { return sim.event_registrations == 2 && sim.event_connections_open == 1; }));

  // Kept past the shutdown on purpose: an output still held by a caller must then fail its
  // commands instead of opening a new connection.
  const auto output = registry.get("heos:3");
  registry.shutdown();  // the event thread waits on its connection without a time-out
  EXPECT_TRUE(sim.wait([&] { return sim.event_connections_open == 0; }));
  EXPECT_EQ(failure_of([&] { output->state(); }), "HEOS : connexion fermée");
}

}  // namespace
}  // namespace corvane::outputs
