// BluOS players against a simulator of their HTTP API: identification, commands, state and the
// end of a track; discovery through a fake mDNS browser, and once through the registry with a
// real avahi-daemon announcing the simulated players.

#include "outputs/bluos/bluos.hpp"

#include "bluos_sim.hpp"
#include "fake_mdns.hpp"
#include "fixtures/avahi_daemon.hpp"
#include "outputs/outputs.hpp"
#include "outputs/upnp.hpp"
#include "speaker_net.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <future>
#include <mutex>
#include <set>

namespace corvane::outputs {
namespace {

using namespace std::chrono_literals;
using testing::BluosSim;
using testing::status_of;
using testing::sync_status;

// A clock the test moves by hand.
struct ManualClock {
  // Time stands still until a test adds to it, so a grace of several seconds passes without any
  // sleeping.
  EndWatch::Clock::time_point now = EndWatch::Clock::now();
  // The returned function keeps a pointer to this object and reads `now` at each call. The clock
  // must therefore outlive the player that holds the function, and must not be moved; the tests
  // declare it before the player for that reason.
  std::function<EndWatch::Clock::time_point()> reader() {
    return [this] { return now; };
  }
};

// The default duration of 200 is what StateRecords expects back when a device reports no usable
// length. The URL holds a colon, slashes, a question mark and an equals sign, so that its encoding
// inside a query can be checked.
MediaRecord track(double duration = 200, double position = 0) {
  MediaRecord m;
  m.title = "Titre";
  m.duration = duration;
  m.position = position;
  m.url = "http://10.0.0.1:8000/m/t/track/7.mp3?a=1";
  m.mime = "audio/mpeg";
  return m;
}

// One simulator serves every case: only its SyncStatus document changes, so the port, and with it
// the expected id, stays the same throughout.
TEST(BluosInfo, IdentifiesPrimaryPlayersOnly) {
  BluosSim sim("");
  struct Case {
    std::string sync;
    bool player;
    std::string name;
    std::string model;
  };
  // The last three are not players at all: XML with another root element, JSON, and a SyncStatus
  // tag that is cut off before it closes. Each must give a null pointer, not an exception.
  const Case cases[] = {
      {sync_status("Salon", "Bluesound", "NODE"), true, "Salon", "Bluesound NODE"},
      // No name: the address; an empty part of the model is left out.
      {sync_status("", "NAD", ""), true, "127.0.0.1", "NAD"},
      {sync_status("Chambre", "Bluesound", "PULSE", true), false, "", ""},
      {R"(<?xml version="1.0"?><status><state>play</state></status>)", false, "", ""},
      {R"({"name": "Salon"})", false, "", ""},
      {"<SyncStatus name=\"Salon\"", false, "", ""},
  };
  for (const auto& c : cases) {
    sim.set_sync(c.sync);
    const auto player = bluos_info("127.0.0.1", sim.port());
    ASSERT_EQ(player != nullptr, c.player) << c.sync;
    // A refused case has no object to look at, and a null pointer here is already the expected
    // result.
    if (!player) continue;
    EXPECT_EQ(player->id, "bluos:127.0.0.1:" + std::to_string(sim.port()));
    EXPECT_EQ(player->name(), c.name);
    EXPECT_EQ(player->model(), c.model);
    EXPECT_EQ(player->describe().kind, "bluos");
  }
  // Nobody listening there any more.
  int port = 0;
  {
    // The simulator picks a free port and closes it at the end of this block, which leaves a port
    // number that was just in use and now refuses connections. The number is copied out before the
    // simulator goes.
    BluosSim gone(sync_status("Salon", "Bluesound", "NODE"));
    port = gone.port();
  }
  EXPECT_EQ(bluos_info("127.0.0.1", port), nullptr);
}

// The simulator records every request, so comparing the whole list checks the order and also that
// no extra request was sent, not even by the constructor.
TEST(BluOutput, CommandsAsRequests) {
  BluosSim sim(sync_status("Salon", "Bluesound", "NODE"));
  BluOutput player("127.0.0.1", sim.port(), "Salon", "");
  // The values cover the conversions: 61.9 seconds is cut to 61, a volume of -5 is raised to 0 and
  // 130 lowered to 100, and the text "42" is read as a number.
  const std::pair<std::string, CommandValue> commands[] = {
      {"seek", 61.9}, {"volume", -5.0}, {"volume", 130.0}, {"volume", std::string("42")},
      {"pause", {}},  {"play", {}},     {"stop", {}},
  };
  for (const auto& [cmd, value] : commands) player.command(cmd, value);
  EXPECT_EQ(sim.targets(),
            (std::vector<std::string>{"/Play?seek=61", "/Volume?level=0", "/Volume?level=100",
                                      "/Volume?level=42", "/Pause", "/Play", "/Stop"}));
  // The message is compared too, since the bridge hands this same text to the page as its error.
  try {
    player.command("shuffle", {});
    ADD_FAILURE();
  } catch (const std::invalid_argument& e) {
    EXPECT_STREQ(e.what(), "commande inconnue : shuffle");
  }
  EXPECT_THROW(player.command("volume", std::string("loud")), std::invalid_argument);
  // Still the seven requests from above: both refused commands threw before anything was sent.
  EXPECT_EQ(sim.targets().size(), 7u);
}

// The start position goes in a second request, after the one that names the URL. 30.7 is cut to
// 30, as for a seek command, and the track's own query is percent-encoded so that it stays part of
// the url parameter.
TEST(BluOutput, PlaysTheUrlThenSeeksToTheStart) {
  BluosSim sim(sync_status("Salon", "Bluesound", "NODE"));
  BluOutput player("127.0.0.1", sim.port(), "Salon", "");
  player.play(track(200, 30.7));
  EXPECT_EQ(sim.targets(),
            (std::vector<std::string>{
                "/Play?url=http%3A%2F%2F10.0.0.1%3A8000%2Fm%2Ft%2Ftrack%2F7.mp3%3Fa%3D1",
                "/Play?seek=30"}));
}

TEST(BluOutput, StateRecords) {
  BluosSim sim(sync_status("Salon", "Bluesound", "NODE"));
  BluOutput player("127.0.0.1", sim.port(), "Salon", "");
  // A track has to be played first: its duration of 200 is the fallback when the device gives
  // none.
  player.play(track(200));
  struct Case {
    std::string children;
    std::string state;
    double position;
    double duration;
    std::optional<int> volume;
  };
  // A number counts only if the whole text is one: "12a" is not read as 12, and "x" leaves the
  // position at 0. A volume of -1, a lone minus sign or a value too large for an int gives no
  // volume, while "-0" gives 0. The state is matched whatever its case, and a missing one reads as
  // stopped.
  const Case cases[] = {
      {"<state>play</state><secs>61</secs><totlen>240</totlen><volume>35</volume>", "playing", 61,
       240, 35},
      // A radio-like stream; totlen 0 gives the media record's duration.
      {"<state>stream</state><secs>12.5</secs><totlen>0</totlen><volume>-1</volume>", "playing",
       12.5, 200, std::nullopt},
      {"<state>PAUSE</state><secs>5</secs><volume>-0</volume>", "paused", 5, 200, 0},
      {"<state>connecting</state><volume>12a</volume>", "loading", 0, 200, std::nullopt},
      {"<state>stop</state><secs>x</secs><volume>-</volume>", "stopped", 0, 200, std::nullopt},
      {"<volume>99999999999</volume>", "stopped", 0, 200, std::nullopt},
  };
  for (const auto& c : cases) {
    // Each call to state() asks the device again, so the document must be in place before it.
    sim.set_status(status_of(c.children));
    const OutputState s = player.state();
    EXPECT_EQ(s.state, c.state) << c.children;
    EXPECT_DOUBLE_EQ(s.position, c.position) << c.children;
    EXPECT_DOUBLE_EQ(s.duration, c.duration) << c.children;
    EXPECT_EQ(s.volume, c.volume) << c.children;
  }
}

TEST(BluOutput, EndOfTrack) {
  BluosSim sim(sync_status("Salon", "Bluesound", "NODE"));
  ManualClock clock;
  BluosOptions options;
  options.now = clock.reader();
  BluOutput player("127.0.0.1", sim.port(), "Salon", "", options);
  // Each call is also a poll the player learns from: what it saw in earlier polls decides whether
  // a later "stop" is an end. The order of the calls below is therefore the history under test.
  const auto ended = [&](const std::string& state) {
    sim.set_status(status_of("<state>" + state + "</state>"));
    return player.state().ended;
  };

  player.play(track());
  // Stopped within the grace after a new Play, even once seen playing: no end.
  EXPECT_FALSE(ended("play"));
  // Two seconds after the Play is still inside the grace, whereas the ten seconds used further
  // down are past it.
  clock.now += 2s;
  EXPECT_FALSE(ended("stop"));
  // A stream that played and then stopped on its own: the end.
  player.play(track());
  EXPECT_FALSE(ended("stream"));
  clock.now += 10s;
  // All the conditions hold at once here: seen playing since the last Play, past the grace, and no
  // stop ordered.
  EXPECT_TRUE(ended("stop"));
  // Stopped on the program's order: never an end.
  player.play(track());
  EXPECT_FALSE(ended("play"));
  // This command is what makes the difference: the same play, ten seconds and stop gave an end
  // just above.
  player.command("stop", {});
  clock.now += 10s;
  EXPECT_FALSE(ended("stop"));
}

// The player must tie what a status read reports to the track that was current when the read
// began, not to the one current when the answer arrives.
TEST(BluOutput, AStatusReadBegunBeforeANewPlayTellsNothingOfIt) {
  BluosSim sim(sync_status("Salon", "Bluesound", "NODE"));
  ManualClock clock;
  BluosOptions options;
  options.now = clock.reader();
  BluOutput player("127.0.0.1", sim.port(), "Salon", "", options);
  player.play(track());
  clock.now += 10s;

  // A poll of the track before is under way when the new one is sent...
  sim.set_status(status_of("<state>play</state>"));
  // Set before the poll starts, or the request could be answered before there is anything to hold
  // it.
  sim.hold_next_status();
  // The poll needs a thread of its own, because it blocks inside the simulator until release().
  auto poll = std::async(std::launch::async, [&] { return player.state(); });
  // Without this wait the new Play could go out before the status request, and the order under
  // test would not occur.
  sim.wait_until_held();
  // This has to return while state() is still waiting for its answer. A lock kept by the player
  // across the status request and also needed by play() would hang the test here.
  player.play(track());
  // ... and reports the old track playing: that is no sign that the new one played.
  sim.release();
  // Getting the result also ends the other thread's use of the clock, which has no lock, before
  // the next line moves it.
  EXPECT_FALSE(poll.get().ended);
  clock.now += 10s;
  sim.set_status(status_of("<state>stop</state>"));
  // Had the late answer counted as the new track playing, this stop, ten seconds after the Play,
  // would be reported as its end.
  EXPECT_FALSE(player.state().ended);
}

TEST(BluOutput, AnAnswerThatIsNotXmlIsACleanError) {
  BluosSim sim(sync_status("Salon", "Bluesound", "NODE"));
  BluOutput player("127.0.0.1", sim.port(), "Salon", "");
  // HTML left open, an empty body and JSON all fail as XML. The last answer is well formed and
  // fails by its size alone, since the title by itself already has MAX_XML characters.
  const std::string answers[] = {
      "<html><body>busy",
      "",
      R"({"state": "play"})",
      // Past the cap on device answers.
      status_of("<state>play</state><title1>" + std::string(upnp::MAX_XML, 'x') + "</title1>"),
  };
  for (const auto& answer : answers) {
    // Both documents are set because state() reads Status while the commands and play() get the
    // general reply.
    sim.set_status(answer);
    sim.set_reply(answer);
    // Three lambdas have three different types; wrapping each in std::function lets them share one
    // list.
    for (const auto& call : {std::function<void()>([&] { player.state(); }),
                             std::function<void()>([&] { player.command("pause", {}); }),
                             std::function<void()>([&] { player.play(track()); })}) {
      try {
        call();
        // Reached only if the call did not throw. The answer is shortened so that the oversized
        // one does not flood the output.
        ADD_FAILURE() << answer.substr(0, 40);
      } catch (const std::runtime_error& e) {
        // The prefix shows that the error was worded by this output, not passed on raw from the
        // XML parser or the HTTP client.
        EXPECT_TRUE(std::string(e.what()).starts_with("BluOS : ")) << e.what();
      }
    }
  }
}

// Keeps the order of the players, so a comparison checks the sorting as well as the contents.
std::vector<std::string> ids(const std::vector<std::shared_ptr<Output>>& players) {
  std::vector<std::string> out;
  for (const auto& p : players) out.push_back(p->id);
  return out;
}

TEST(DiscoverBluos, ListsEachPrimaryOnceInOrderOfAddressAndPort) {
  BluosSim salon(sync_status("Salon", "Bluesound", "NODE"));
  BluosSim bedroom(sync_status("Chambre", "Bluesound", "PULSE", true));
  BluosSim kitchen(sync_status("Cuisine", "NAD", "C 700"), "127.0.0.2");
  BluosSim not_bluos("<html>router</html>");
  // A pointer, so that the attempt to take the fixed port can fail and skip the test while the
  // variable outlives the try block.
  std::unique_ptr<BluosSim> default_port;
  try {
    // An announcement with port 0 can only be followed if something listens on the default port
    // itself, so this one simulator cannot take a free port.
    default_port = std::make_unique<BluosSim>(sync_status("Bureau", "Bluesound", "POWERNODE"),
                                              "127.0.0.3", BLUOS_PORT);
  } catch (const std::exception&) {
    GTEST_SKIP() << "port " << BLUOS_PORT << " is taken here";
  }
  const auto instance = [](std::vector<std::string> addresses, int port) {
    platform::MdnsInstance i;
    i.addresses = std::move(addresses);
    i.port = static_cast<std::uint16_t>(port);
    return i;
  };
  auto mdns = std::make_shared<testing::FakeMdns>(std::vector<testing::FakeMdnsEntry>{
      {"Salon", instance({"127.0.0.1"}, salon.port()), true, false},
      // The secondary member of Salon's group.
      {"Chambre", instance({"127.0.0.1"}, bedroom.port())},
      // IPv6 first: the IPv4 address is used.
      {"Cuisine", instance({"fe80::1", "::1", "127.0.0.2", "127.0.0.1"}, kitchen.port()), false,
       true},
      // Only a public address, or none that is IPv4: refused, never asked.
      {"Dehors", instance({"8.8.8.8"}, 11000)},
      {"Lien", instance({"fe80::2"}, 11000)},
      // No port: the default one.
      {"Bureau", instance({"127.0.0.3"}, 0)},
      // The same player announced twice.
      {"Salon (2)", instance({"127.0.0.1"}, salon.port())},
      {"Routeur", instance({"127.0.0.1"}, not_bluos.port())},
      {"Muet", std::nullopt},
  });
  BluosOptions options;
  options.browser = testing::fake_mdns_factory(mdns);

  const auto players = discover_bluos(0, options);

  std::vector<std::pair<std::string, int>> expected{
      {"127.0.0.2", kitchen.port()}, {"127.0.0.1", salon.port()}, {"127.0.0.3", BLUOS_PORT}};
  std::sort(expected.begin(), expected.end());
  std::vector<std::string> expected_ids;
  for (const auto& [address, port] : expected)
    expected_ids.push_back("bluos:" + address + ":" + std::to_string(port));
  EXPECT_EQ(ids(players), expected_ids);
  for (const auto& p : players) {
    if (p->host == "127.0.0.2") {
      EXPECT_EQ(p->model(), "NAD C 700");
    }
    EXPECT_EQ(p->describe().kind, "bluos");
  }
  // Two announcements gave this address and port, yet a single request arrived: duplicates are
  // dropped before the player is asked, not after.
  EXPECT_EQ(salon.targets(), std::vector<std::string>{"/SyncStatus"});  // asked once

  const auto log = mdns->log();
  EXPECT_EQ(log.browsed, std::vector<std::string>{"_musc._tcp.local."});
  EXPECT_EQ(log.resolved.size(), 9u);  // every name once, the withdrawn one too
  // Each lookup of a name gets at most three seconds, so that one silent device cannot hold up the
  // search without end.
  EXPECT_TRUE(std::all_of(log.limits.begin(), log.limits.end(),
                          [](auto limit) { return limit == 3000ms; }));
  // One browser serves the browse and all the lookups, and it is already closed when
  // discover_bluos returns.
  EXPECT_EQ(log.opened, 1);
  EXPECT_EQ(log.closed, 1);
}

TEST(DiscoverBluos, AStopEndsTheWaitAtOnce) {
  BluosSim salon(sync_status("Salon", "Bluesound", "NODE"));
  platform::MdnsInstance at;
  at.addresses = {"127.0.0.1"};
  at.port = static_cast<std::uint16_t>(salon.port());
  auto mdns =
      std::make_shared<testing::FakeMdns>(std::vector<testing::FakeMdnsEntry>{{"Salon", at}});
  BluosOptions options;
  options.browser = testing::fake_mdns_factory(mdns);
  std::stop_source stop;
  // The search is given a whole day, so only the stop request can end this test in reasonable
  // time.
  auto search = std::async(std::launch::async,
                           [&] { return discover_bluos(24 * 3600, options, stop.get_token()); });
  while (mdns->log().browsed.empty()) std::this_thread::yield();
  // Sent only once the browse has begun, so it interrupts the wait itself and not a search that
  // has yet to start.
  stop.request_stop();
  // Empty although a player was announced: a stopped search gives no partial list.
  EXPECT_TRUE(search.get().empty());
  EXPECT_EQ(mdns->log().closed, 1);
}

// The notices of a real browse, and a wait for the ones a test expects.
class Announcements {
 public:
  // The notice holds a pointer to this object and may run on the browser's thread. It takes the
  // lock for that reason, and the object must outlive the browser.
  platform::MdnsBrowser::Notice notice() {
    return [this](platform::MdnsChange change, const std::string& name) {
      std::lock_guard lock(mutex_);
      // Names are only ever added; a removal leaves the set as it is.
      if (change != platform::MdnsChange::removed) names_.insert(name);
      changed_.notify_all();
    };
  }
  void wait_for(const std::set<std::string>& names) {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] {
      // std::includes needs both ranges sorted, which std::set provides. Other names seen on the
      // network do no harm. There is no time limit, so a name that never comes blocks the test.
      return std::includes(names_.begin(), names_.end(), names.begin(), names.end());
    });
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::set<std::string> names_;
};

TEST(BluosRegistry, APlayerAnnouncedByAvahiIsListedOnceWithoutItsGroupMember) {
  if (!testing::have_private_network()) GTEST_SKIP() << "needs a network namespace of its own";
  if (const auto why = fixtures::AvahiDaemon::unavailable()) GTEST_SKIP() << *why;
  testing::SpeakerNet net;
  const std::string salon_address = net.speaker_address(0);
  const std::string bedroom_address = net.speaker_address(1);
  // Pointers, because the simulators must be built inside net.run() and live on after it returns.
  std::unique_ptr<BluosSim> salon, bedroom;
  net.run([&] {
    // A simulator listens in the network namespace of the thread that builds it, so building it
    // outside run() would put it on the wrong side.
    salon = std::make_unique<BluosSim>(sync_status("Salon", "Bluesound", "NODE 2i"), salon_address);
    bedroom = std::make_unique<BluosSim>(sync_status("Chambre", "Bluesound", "PULSE", true),
                                         bedroom_address);
  });
  fixtures::AvahiDaemon daemon;
  // The host names come first, since the two services published next refer to them.
  daemon.publish({"-a", "-R", "salon-node.local", salon_address});
  daemon.publish({"-a", "-R", "chambre-pulse.local", bedroom_address});
  daemon.publish(
      {"-s", "-H", "salon-node.local", "Salon", "_musc._tcp", std::to_string(salon->port())});
  daemon.publish({"-s", "-H", "chambre-pulse.local", "Chambre", "_musc._tcp",
                  std::to_string(bedroom->port())});
  {
    // Waits with a separate browser until both announcements are visible, so that the one-second
    // search below does not race the daemon. The block closes that browser before the registry
    // searches.
    Announcements announced;
    auto browser = platform::open_avahi_browser();
    browser->browse(BLUOS_SERVICE, announced.notice());
    announced.wait_for({"Salon", "Chambre"});
  }

  Outputs::Options options;
  options.family.dlna.ssdp.interface_address = net.home();
  Outputs registry(options);
  const auto found = registry.discover(1);
  std::vector<DeviceRecord> players;
  // The registry searches its other families too, and whatever they find is no concern of this
  // test.
  std::copy_if(found.begin(), found.end(), std::back_inserter(players),
               [](const DeviceRecord& d) { return d.kind == "bluos"; });
  // Stops the test here if the count is wrong, because the lines below read the first element. The
  // lookup is guarded by count() since at() throws when there is no such error.
  ASSERT_EQ(players.size(), 1u) << (registry.errors().count("bluos") ? registry.errors().at("bluos")
                                                                     : "");
  EXPECT_EQ(players[0].uid, "bluos:" + salon_address + ":" + std::to_string(salon->port()));
  EXPECT_EQ(players[0].name, "Salon");
  EXPECT_EQ(players[0].model, "Bluesound NODE 2i");
  EXPECT_EQ(players[0].ip, salon_address);
  // The group member was left out as an ordinary result, not reported as a failure of the search.
  EXPECT_EQ(registry.errors().count("bluos"), 0u);
  registry.shutdown();
  net.run([&] {
    salon.reset();
    bedroom.reset();
  });
}

}  // namespace
}  // namespace corvane::outputs
