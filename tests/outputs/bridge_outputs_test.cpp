// The bridge's output functions as a page calls them: the media record handed to devices, the
// request number against stale plays, release and shutdown; then a real UPnP renderer
// (gmediarender) in the speakers' namespace, which fetches the tracks from the media server.

#include "fake_mdns.hpp"
#include "fake_output.hpp"
#include "fixtures/audio_fixtures.hpp"
#include "library/album_key.hpp"
#include "outputs/outputs.hpp"
#include "platform/http_client.hpp"
#include "platform/process.hpp"
#include "retro/render_error.hpp"
#include "speaker_net.hpp"
#include "test_bridge.hpp"

#include <gtest/gtest.h>
#include <unistd.h>
#include <nlohmann/json.hpp>

#include <condition_variable>
#include <cstdio>
#include <fstream>
#include <future>
#include <thread>

namespace corvane::outputs::testing {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;

// Sets up a library of three tracks, a media server whose conversions are ready-made files, and a
// bridge over both. The server's callbacks run on other threads than the test, so what they share
// with it, fetched_ and warm_hook_, is used under mutex_.
class OutputBridgeTest : public ::testing::Test {
 protected:
  // Positions in ids_, in the order the rows are inserted. The first two also index mp3_; MISSING
  // has no file there, which is what makes its conversion fail.
  static constexpr int LONG = 0, SHORT = 1, MISSING = 2;

  void SetUp() override {
    // A 30-second and a 3-second track, served as the conversions of two modules.
    mp3_[LONG] = fixtures::make_mp3(dir_ / "long.mp3", fixtures::make_tone_wav(dir_ / "l.wav", 30),
                                    {"-b", "128"});
    mp3_[SHORT] = fixtures::make_mp3(dir_ / "short.mp3", fixtures::make_tone_wav(dir_ / "s.wav", 3),
                                     {"-b", "128"});
    library_ = std::make_unique<library::Library>(dir_ / "library.db");
    // Only the first track has an album, so the others show what a record without a cover looks
    // like.
    const std::pair<const char*, const char*> rows[] = {
        {"Long", "Album"}, {"Short", ""}, {"Missing", ""}};
    for (const auto& [title, album] : rows) {
      const auto file = dir_ / (std::string(title) + ".mod");
      std::ofstream(file) << "mod";
      // Every row says 30 seconds, even the short track, whose file lasts 3. Its end can therefore
      // be seen early only from the renderer, not from the stored duration.
      library_->_query(
          "INSERT INTO tracks (path, subsong, mtime, title, artist, album_artist, album, "
          "album_key, added_at, kind, codec, duration) VALUES (?,0,1,?,'Artist','Artist',?,?,1,"
          "'module','MOD',30)",
          {library::Value(file.string()), library::Value(title), library::Value(album),
           library::Value(*album ? library::album_key("Artist", album) : std::string())});
    }
    // Ordered by id so that the positions match LONG, SHORT and MISSING.
    for (const auto& row : library_->_query("SELECT id FROM tracks ORDER BY id"))
      ids_.push_back(row["id"].as_int());
    // The rows were inserted directly, so the albums have to be derived from them before a cover
    // can be looked up by album key.
    library_->_rebuild_albums();

    server::MediaServer::Options media_options;
    std::filesystem::create_directories(dir_ / "web");
    media_options.web = dir_ / "web";
    // Stands in for the converter. The id is noted before the outcome is known, so a request for
    // the missing track counts as fetched too.
    media_options.render.source = [this](const library::Track& t) -> server::Converted {
      std::lock_guard lock(mutex_);
      fetched_.push_back(t.id);
      fetched_cv_.notify_all();
      for (int i : {LONG, SHORT}) {
        if (t.id == ids_[static_cast<std::size_t>(i)]) return mp3_[i];
      }
      // Only the missing track gets this far, as the loop has returned for the other two.
      throw retro::RenderError("introuvable");
    };
    media_options.render.warm = [this](const library::Track& t, bool) {
      std::function<void(const library::Track&)> hook;
      {
        std::lock_guard lock(mutex_);
        // The hook is copied under the lock and called without it. One test's hook blocks until a
        // second play is done, and that play passes through here as well: calling the hook with
        // the lock held would leave both waiting forever.
        hook = warm_hook_;
      }
      if (hook) hook(t);
    };
    media_ = std::make_unique<server::MediaServer>(*library_, 0, std::move(media_options));
    media_->start();

    // Built last, since it works on the library and on the server that is already running.
    bridge_ = std::make_unique<TestBridge>(dir_.path(), *library_, *media_);
    api_ = &bridge_->api;
  }

  void TearDown() override {
    // The bridge uses the server, so it goes first. The server may be null when a derived fixture
    // skipped before setting anything up.
    bridge_.reset();
    if (media_) media_->stop();
  }

  // A registry whose only search gives these devices.
  void use_devices(std::vector<std::shared_ptr<Output>> devices) {
    Outputs::Options options;
    // All the devices come from this one family, whatever their own kind; an AirPlay device can be
    // among them.
    options.families.push_back(std::make_shared<SearchFamily>(
        "dlna", [devices](double, std::stop_token) { return devices; }));
    // This replaces the whole registry, so devices given by an earlier call are no longer known.
    api_->set_outputs(std::make_unique<Outputs>(options));
    // A device can be played on only once a search has found it, so the search is run at once.
    call("outputs_discover");
  }

  json call(const std::string& name, json args = json::array()) { return api_->call(name, args); }
  std::int64_t id(int i) const { return ids_[static_cast<std::size_t>(i)]; }
  std::vector<std::int64_t> fetched() {
    std::lock_guard lock(mutex_);
    return fetched_;
  }

  // Declared first and so destroyed last: the database and the audio files in it are still there
  // while the members below are being destroyed.
  fixtures::TempDir dir_;
  std::filesystem::path mp3_[2];
  std::unique_ptr<library::Library> library_;
  std::unique_ptr<server::MediaServer> media_;
  std::unique_ptr<TestBridge> bridge_;
  bridge::Api* api_ = nullptr;
  std::vector<std::int64_t> ids_;
  std::mutex mutex_;
  std::condition_variable fetched_cv_;
  std::vector<std::int64_t> fetched_;
  // Empty by default, and then preparing a track does nothing.
  std::function<void(const library::Track&)> warm_hook_;
};

TEST_F(OutputBridgeTest, MediaRecordFacesTheDevice) {
  auto tv = std::make_shared<FakeDevice>("dlna:tv", "TV", "127.0.0.5", "dlna");
  auto air = std::make_shared<FakeDevice>("airplay:1", "Air", "127.0.0.6", "airplay");
  use_devices({tv, air});

  // The position of 42.5 is past the track's 30 seconds and still reaches the device unchanged:
  // the bridge does not clamp it.
  EXPECT_EQ(call("output_play", {"dlna:tv", id(LONG), 42.5}), json::object());
  EXPECT_EQ(call("output_play", {"dlna:tv", id(SHORT)}), json::object());
  const auto played = tv->played();
  ASSERT_EQ(played.size(), 2u);
  // Read from the library again, so that the expected addresses are built from the same stored
  // track the bridge uses.
  const auto track = library_->tracks_by_ids({id(LONG)}).front();
  EXPECT_EQ(played[0].url, media_->track_url(track, "127.0.0.1"));
  EXPECT_EQ(played[0].mime, "audio/mpeg");
  EXPECT_EQ(played[0].url_at(12), media_->pcm_url(track, 12, "127.0.0.1"));
  EXPECT_EQ(played[0].position, 42.5);
  EXPECT_EQ(played[0].title, "Long");
  EXPECT_EQ(played[0].duration, 30);
  EXPECT_EQ(played[0].cover,
            media_->cover_url(*library_->album_id_for_key(track.album_key), "127.0.0.1"));
  EXPECT_FALSE(played[1].cover);  // no album

  // Streamed by the program: no URL of its own, PCM from the loopback address.
  call("output_play", {"airplay:1", id(LONG)});
  ASSERT_EQ(air->played().size(), 1u);
  // The device is not told of an address to fetch, so neither a URL nor a type is given, but
  // url_at still yields PCM from any second.
  EXPECT_FALSE(air->played()[0].url);
  EXPECT_FALSE(air->played()[0].mime);
  EXPECT_EQ(air->played()[0].url_at(3), media_->pcm_url(track, 3, "127.0.0.1"));

  // A conversion that fails: its message, and the device is not touched.
  {
    std::lock_guard lock(mutex_);
    warm_hook_ = [](const library::Track&) { throw retro::RenderError("conversion ratée"); };
  }
  EXPECT_EQ(call("output_play", {"dlna:tv", id(SHORT)}), json({{"error", "conversion ratée"}}));
  // The count is still two, from the plays at the top: preparing comes before the device is
  // called.
  EXPECT_EQ(tv->played().size(), 2u);
  EXPECT_EQ(call("output_play", {"dlna:tv", 999999}), json({{"error", "Aucun titre à lire"}}));
  EXPECT_EQ(call("output_play", {"dlna:gone", id(LONG)}),
            json({{"error", "Appareil introuvable, relancez la recherche."}}));
  EXPECT_EQ(call("output_command", {"dlna:tv", "dance"}),
            json({{"error", "commande inconnue : dance"}}));
  EXPECT_EQ(call("output_volumes", {"dlna:tv"}),
            json({{"error", "pas de groupes sur cet appareil"}}));

  // Shutdown stops the device last played on.
  api_->_shutdown();
  // The AirPlay device gets the stop although a play on the TV was tried after it. A play that
  // fails does not change which device is active.
  EXPECT_EQ(air->commands(), std::vector<std::string>{"stop"});
  // The unknown command was refused before it was recorded, and the TV, no longer active, gets no
  // stop.
  EXPECT_TRUE(tv->commands().empty());
}

TEST_F(OutputBridgeTest, ReleaseClearsTheActiveDeviceEvenWhenItIsGone) {
  auto tv = std::make_shared<FakeDevice>("dlna:tv", "TV", "127.0.0.5", "dlna");
  use_devices({tv});
  call("output_play", {"dlna:tv", id(SHORT)});
  EXPECT_EQ(call("output_release", {"dlna:tv"}), json::object());
  EXPECT_EQ(tv->commands(), std::vector<std::string>{"stop"});
  // Makes the device active again, so that the next release has something to clear.
  call("output_play", {"dlna:tv", id(SHORT)});
  // The new registry knows no device at all, so the release below cannot reach the TV to stop it.
  use_devices({});  // the device is no longer found
  EXPECT_EQ(call("output_release", {"dlna:tv"}), json::object());
  api_->_shutdown();  // nothing active any more: nothing to stop
  // Still the single stop of the first release: neither the second release nor the shutdown sent
  // another.
  EXPECT_EQ(tv->commands(), std::vector<std::string>{"stop"});
}

TEST_F(OutputBridgeTest, OnlyTheNewestOfTwoOverlappingPlaysReachesTheDevice) {
  auto tv = std::make_shared<FakeDevice>("dlna:tv", "TV", "127.0.0.5", "dlna");
  use_devices({tv});
  // The first track's preparation lasts until the second request has played.
  std::promise<void> second_done;
  // Shared because the hook is stored in a std::function, which must be copyable, and a plain
  // future is not.
  std::shared_future<void> release = second_done.get_future().share();
  std::promise<void> first_warming;
  {
    std::lock_guard lock(mutex_);
    warm_hook_ = [&, release](const library::Track& t) {
      // Only the first track waits; the second play runs through this same hook and must not be
      // held.
      if (t.id != id(LONG)) return;
      // A promise can be set once only, so preparing the long track a second time would throw
      // here.
      first_warming.set_value();
      release.wait();
    };
  }
  auto first = std::async(std::launch::async, [&] {
    return call("output_play", {"dlna:tv", id(LONG)});
  });
  // From here on the first play is known to be under way, so the next call is certain to be the
  // newer one.
  first_warming.get_future().wait();
  EXPECT_EQ(call("output_play", {"dlna:tv", id(SHORT)}), json::object());
  // Lets the first play go on only now, when its request is already out of date.
  second_done.set_value();
  // Being overtaken is not an error: the older call returns an empty object, just as a play that
  // succeeded does.
  EXPECT_EQ(first.get(), json::object());
  const auto played = tv->played();
  // One record in all: the first track was dropped after its preparation, before it reached the
  // device.
  ASSERT_EQ(played.size(), 1u);
  EXPECT_EQ(played[0].title, "Short");
}

// ---- The real renderer ----

class RealRendererTest : public OutputBridgeTest {
 protected:
  void SetUp() override {
    // Skips before the base fixture is set up, so every member is still null when TearDown runs.
    if (!have_private_network()) GTEST_SKIP() << "needs a network namespace of its own";
    OutputBridgeTest::SetUp();
    net_ = std::make_unique<SpeakerNet>();
    // The last group is made from the process id, so that test runs going on at the same time do
    // not share a device id.
    uuid_ = "5d7c1c4e-0000-4000-8000-" + fmt_pid();
    renderer_ = start_renderer(49494, "TestRenderer", uuid_);
    Outputs::Options options;
    options.family.dlna.ssdp.interface_address = net_->home();
    // No mDNS daemon here: the BluOS search finds an empty network.
    options.family.bluos.browser =
        fake_mdns_factory(std::make_shared<FakeMdns>(std::vector<FakeMdnsEntry>{}));
    api_->set_outputs(std::make_unique<Outputs>(options));
  }
  void TearDown() override {
    // Done while the renderer still runs, so that a stop sent to the active device finds someone
    // to answer it.
    if (api_) api_->_shutdown();
    // The process lives in the speakers' network and has to end before that network is taken down.
    renderer_.reset();
    net_.reset();
    OutputBridgeTest::TearDown();
  }

  static std::string fmt_pid() {
    // Twelve hexadecimal digits, the length of a UUID's last group, and the closing null. Process
    // 4660, for example, gives 000000001234.
    char text[13];
    std::snprintf(text, sizeof text, "%012x", static_cast<unsigned>(::getpid()));
    return text;
  }

  // Starts gmediarender on the speakers' side and waits until its description answers.
  std::unique_ptr<platform::BackgroundProcess> start_renderer(int port, const std::string& name,
                                                              const std::string& uuid) {
    // Started inside run() so that the process belongs to the speakers' network namespace, not to
    // the one of the media server.
    auto process = net_->run([&] {
      return std::make_unique<platform::BackgroundProcess>(platform::BackgroundProcess::start(
          {"gmediarender", "-I", net_->speaker_link(), "-p", std::to_string(port), "-f", name, "-u",
           uuid, "--gstout-audiopipe", "fakesink sync=true"}));
    });
    platform::HttpClient http("test");
    platform::HttpLimits limits;
    // Short limits, so that one attempt that hangs does not use up the 30 seconds allowed for all
    // of them.
    limits.connect_timeout = limits.read_timeout = limits.total_timeout = 2s;
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    // Gives up early if the process has exited, as it would never answer then.
    while (std::chrono::steady_clock::now() < deadline && process->running()) {
      try {
        if (http.get("http://" + net_->speaker_address(0) + ":" + std::to_string(port) +
                         "/description.xml",
                     {}, limits)
                .ok())
          return process;
      } catch (const platform::HttpError&) {
      }
      std::this_thread::sleep_for(100ms);  // polls a process that tells nothing else
    }
    // Reached both when time runs out and when the process has ended; its own error output is the
    // best account of why.
    throw std::runtime_error("gmediarender : " + process->error_output());
  }

  // Polls the state until `ready` holds (the renderer gives no other sign); the last state.
  json wait_state(const std::string& uid, const std::function<bool(const json&)>& ready,
                  std::chrono::seconds limit = 60s) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    json state;
    while (std::chrono::steady_clock::now() < deadline) {
      state = call("output_state", {uid});
      if (ready(state)) return state;
      std::this_thread::sleep_for(200ms);
    }
    // Marks the test as failed but does not end it: the caller still gets the last state, and its
    // own checks then show what was wrong with it.
    ADD_FAILURE() << "state never reached; last: " << state.dump();
    return state;
  }

  bool wait_fetched(std::int64_t track) {
    std::unique_lock lock(mutex_);
    // The list is looked at before any waiting, so a request that came in earlier counts at once.
    // It is never emptied, so asking again for the same track would not prove a second fetch.
    return fetched_cv_.wait_for(lock, 30s, [&] {
      return std::find(fetched_.begin(), fetched_.end(), track) != fetched_.end();
    });
  }

  std::unique_ptr<SpeakerNet> net_;
  std::string uuid_;
  std::unique_ptr<platform::BackgroundProcess> renderer_;
};

TEST_F(RealRendererTest, PlaysPausesSeeksSetsTheVolumeAndReportsTheEnd) {
  const json found = call("outputs_discover");
  const std::string uid = "dlna:uuid:" + uuid_;
  ASSERT_EQ(found["devices"].size(), 1u) << found.dump();
  // The model is copied from the answer itself, so this comparison fixes every field but that one.
  EXPECT_EQ(found["devices"][0], (json{{"uid", uid},
                                       {"name", "TestRenderer"},
                                       {"kind", "dlna"},
                                       {"model", found["devices"][0]["model"]},
                                       {"ip", net_->speaker_address(0)}}));
  EXPECT_EQ(found["errors"], json::object());

  EXPECT_EQ(call("output_play", {uid, id(LONG)}), json::object());
  EXPECT_TRUE(wait_fetched(id(LONG)));  // the renderer fetched it from the media server
  // A position of at least one second shows that sound is really advancing, which the state
  // "playing" alone does not; see the missing track below.
  wait_state(uid, [](const json& s) { return s["state"] == "playing" && s["position"] >= 1; });

  EXPECT_EQ(call("output_command", {uid, "pause"}), json::object());
  wait_state(uid, [](const json& s) { return s["state"] == "paused"; });
  EXPECT_EQ(call("output_command", {uid, "play"}), json::object());
  EXPECT_EQ(call("output_command", {uid, "seek", 20}), json::object());
  // Seeking to 20 leaves ten seconds of the track, enough to read a state in which it has not
  // ended yet.
  const json late = wait_state(uid, [](const json& s) { return s["position"] >= 20; });
  EXPECT_EQ(late["duration"], 30);
  EXPECT_FALSE(late["ended"]);
  EXPECT_EQ(call("output_command", {uid, "volume", 130}), json::object());
  // The renderer's own answer is read back, so this shows that 130 was lowered to 100 on the way
  // to it.
  EXPECT_EQ(call("output_state", {uid})["volume"], 100);
  EXPECT_EQ(call("output_command", {uid, "volume", 30}), json::object());
  EXPECT_EQ(call("output_state", {uid})["volume"], 30);

  // The page moves on when the short track ends.
  EXPECT_EQ(call("output_play", {uid, id(SHORT)}), json::object());
  EXPECT_TRUE(wait_fetched(id(SHORT)));
  // The file ends after about 3 seconds although the library says 30, so the end reported here
  // comes from what the renderer did.
  const json ended = wait_state(uid, [](const json& s) { return s["ended"] == true; });
  EXPECT_EQ(ended["state"], "stopped");

  // A track the server cannot serve: the renderer stays "playing" without moving; it never
  // reports an end.
  EXPECT_EQ(call("output_play", {uid, id(MISSING)}), json::object());
  // The request is noted before the conversion fails, so the wait succeeds for this track too.
  EXPECT_TRUE(wait_fetched(id(MISSING)));
  const json stuck = call("output_state", {uid});
  EXPECT_FALSE(stuck["ended"]);
  EXPECT_EQ(stuck["position"], 0);

  // Stopped by the program: no end either.
  EXPECT_EQ(call("output_release", {uid}), json::object());
  // Checks the very state in which the renderer is first seen stopped, the moment at which an end
  // could be reported by mistake.
  EXPECT_FALSE(wait_state(uid, [](const json& s) { return s["state"] == "stopped"; })["ended"]);
}

}  // namespace
}  // namespace corvane::outputs::testing

namespace corvane::outputs::testing {
namespace {

// Figures, run by hand (--gtest_also_run_disabled_tests): discovery time with three renderers and
// the time from output_play to the renderer's request. Printed, never asserted.
TEST_F(RealRendererTest, DISABLED_Figures) {
  // Each renderer has its own port and id, or they would clash with the fixture's and count as one
  // device. Both variables keep their process running until the test ends.
  auto second = start_renderer(49495, "Second", "5d7c1c4e-0000-4000-8000-00000000b002");
  auto third = start_renderer(49496, "Third", "5d7c1c4e-0000-4000-8000-00000000b003");
  auto start = std::chrono::steady_clock::now();
  const json found = call("outputs_discover");
  const std::chrono::duration<double> discovery = std::chrono::steady_clock::now() - start;
  EXPECT_EQ(found["devices"].size(), 3u) << found.dump();
  start = std::chrono::steady_clock::now();
  call("output_play", {"dlna:uuid:" + uuid_, id(LONG)});
  // Woken by the server's conversion callback, not by polling, so the figure is not rounded up to
  // a polling interval.
  EXPECT_TRUE(wait_fetched(id(LONG)));
  const std::chrono::duration<double> first_request = std::chrono::steady_clock::now() - start;
  std::printf("discovery with 3 renderers: %.2f s; output_play to first request: %.3f s\n",
              discovery.count(), first_request.count());
}

}  // namespace
}  // namespace corvane::outputs::testing
