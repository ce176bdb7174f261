// The desktop's media controls: the MPRIS service on a private session bus that the test starts,
// reached with GDBus calls as the desktop would make them.

#include "platform/window/mpris.hpp"
#include "platform/window/window_system.hpp"
#include "support.hpp"

#include <gio/gio.h>
#include <gtest/gtest.h>

#include <condition_variable>
#include <cstdlib>
#include <mutex>

#include <unistd.h>

namespace corvane::platform::test_support {
namespace {

// The name the first instance takes. A second one in this process has to add a suffix, see
// ASecondInstanceTakesANameOfItsOwn.
constexpr const char* kName = "org.mpris.MediaPlayer2.corvane";
constexpr const char* kPath = "/org/mpris/MediaPlayer2";
constexpr const char* kPlayer = "org.mpris.MediaPlayer2.Player";

// A session bus of the test's own (a dbus-daemon child), named in DBUS_SESSION_BUS_ADDRESS while
// it runs, and a client connection to it.
class MprisTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Bringing the bus up unsets DISPLAY (against X11 auto-launching); the windows need it.
    const char* display = std::getenv("DISPLAY");
    // Copied into a string because the pointer from getenv may not survive the environment changes
    // that follow.
    if (display) display_ = display;
    bus_ = g_test_dbus_new(G_TEST_DBUS_NONE);
    g_test_dbus_up(bus_);
    if (!display_.empty()) setenv("DISPLAY", display_.c_str(), 1);
    GError* error = nullptr;
    // A connection opened by address is separate from the shared one that g_bus_get_sync hands
    // out, so TearDown can close it without touching anyone else's. The MESSAGE_BUS flag makes GIO
    // register with the daemon, which a client needs before it can call other names on the bus.
    client_ = g_dbus_connection_new_for_address_sync(
        g_test_dbus_get_bus_address(bus_),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &error);
    // A failure here skips the test body, yet GoogleTest still runs TearDown, which is why that
    // method checks client_ first.
    ASSERT_NE(client_, nullptr) << (error ? error->message : "");
    // A null sender matches the signal from whichever name emits it. GDBus delivers it in the main
    // context that was the thread's default at subscription, here the global one, so the callback
    // runs only while the test iterates that context.
    seeked_subscription_ = g_dbus_connection_signal_subscribe(
        client_, nullptr, kPlayer, "Seeked", kPath, nullptr, G_DBUS_SIGNAL_FLAGS_NONE,
        [](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*,
           GVariant* parameters, gpointer data) {
          // "(x)" is one signed 64-bit number, and MPRIS counts positions in microseconds.
          gint64 position = 0;
          g_variant_get(parameters, "(x)", &position);
          static_cast<MprisTest*>(data)->seeked_.push_back(position);
        },
        this, nullptr);
    subscription_ = g_dbus_connection_signal_subscribe(
        client_, nullptr, "org.freedesktop.DBus.Properties", "PropertiesChanged", kPath, nullptr,
        G_DBUS_SIGNAL_FLAGS_NONE, &MprisTest::on_changed, this, nullptr);
  }
  // Both subscriptions hold `this`, so they are removed before the connection closes and the
  // fixture goes away. The bus is stopped last because the connection still needs it to close in
  // an orderly way.
  void TearDown() override {
    if (client_) {
      g_dbus_connection_signal_unsubscribe(client_, subscription_);
      g_dbus_connection_signal_unsubscribe(client_, seeked_subscription_);
      g_dbus_connection_close_sync(client_, nullptr, nullptr);
      g_object_unref(client_);
    }
    g_test_dbus_down(bus_);
    g_object_unref(bus_);
    // Restored a second time once the bus is down, so that later tests in this process can still
    // open windows.
    if (!display_.empty()) setenv("DISPLAY", display_.c_str(), 1);
  }

  // Both callbacks append to one list under the mutex and wake wait_action. A plain key is stored
  // by its action name, a seek with its milliseconds: on_seek("seek_to", 60000) is kept as
  // "seek_to 60000".
  MprisOptions options() {
    MprisOptions options;
    options.on_action = [this](std::string_view action) {
      std::lock_guard lock(mutex_);
      actions_.emplace_back(action);
      changed_.notify_all();
    };
    options.on_seek = [this](std::string_view action, std::int64_t ms) {
      std::lock_guard lock(mutex_);
      actions_.push_back(std::string(action) + " " + std::to_string(ms));
      changed_.notify_all();
    };
    return options;
  }

  // Calls a method of the player (or `interface`) and waits for the answer.
  GVariant* call(const char* interface, const char* method, GVariant* parameters = nullptr,
                 const char* name = kName) {
    GError* error = nullptr;
    // The call takes over a floating `parameters`, so a g_variant_new result can be passed
    // directly and is not unreferenced here. It gives up after 10000 ms; a failed call is reported
    // as a test failure and returns null, which callers check before unreferencing the reply.
    GVariant* reply =
        g_dbus_connection_call_sync(client_, name, kPath, interface, method, parameters, nullptr,
                                    G_DBUS_CALL_FLAGS_NONE, 10000, nullptr, &error);
    EXPECT_NE(reply, nullptr) << method << ": " << (error ? error->message : "");
    if (error) g_error_free(error);
    return reply;
  }
  // One property's value, unpacked from its variant (the caller unrefs it).
  GVariant* property(const char* name) {
    // Properties.Get answers "(v)", and unpacking the variant gives a reference of its own, so the
    // outer reply can be released at once.
    GVariant* reply =
        call("org.freedesktop.DBus.Properties", "Get", g_variant_new("(ss)", kPlayer, name));
    if (!reply) return nullptr;
    GVariant* boxed = nullptr;
    g_variant_get(reply, "(v)", &boxed);
    g_variant_unref(reply);
    return boxed;
  }
  std::string text_property(const char* name) {
    GVariant* value = property(name);
    if (!value) return {};
    // The string belongs to the variant and has to be copied before the unref. An empty result can
    // also mean that the call failed, but then call() has already recorded a failure.
    std::string out = g_variant_get_string(value, nullptr);
    g_variant_unref(value);
    return out;
  }
  bool flag_property(const char* name) {
    GVariant* value = property(name);
    // A property that could not be read counts as false, so an EXPECT_FALSE on it relies on the
    // failure that call() records.
    const bool out = value && g_variant_get_boolean(value);
    if (value) g_variant_unref(value);
    return out;
  }

  // Waits for a total since the start of the test, not for new entries: after two actions, the
  // next wait asks for 3. Returns false when kDeadline passes first.
  bool wait_action(std::size_t count) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, kDeadline, [&] { return actions_.size() >= count; });
  }
  // Runs the client's signal dispatch until `count` PropertiesChanged signals have come.
  bool wait_signals(int count) {
    // FALSE makes each iteration non-blocking, so the inner loop drains what has arrived and then
    // lets wait_until check the deadline. signals_ needs no lock because on_changed runs inside
    // this loop, on the same thread. `count` is a running total here too.
    return wait_until([&] {
      while (g_main_context_iteration(nullptr, FALSE)) {
      }
      return signals_ >= count;
    });
  }

  static void on_changed(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*,
                         GVariant* parameters, gpointer data) {
    auto* self = static_cast<MprisTest*>(data);
    const gchar* interface = nullptr;
    GVariant* changed = nullptr;
    // "&s" borrows the interface name from `parameters`, "@a{sv}" returns a new reference that
    // must be released, and the null skips the list of invalidated properties.
    g_variant_get(parameters, "(&s@a{sv}@as)", &interface, &changed, nullptr);
    GVariant* metadata = g_variant_lookup_value(changed, "Metadata", G_VARIANT_TYPE("a{sv}"));
    if (metadata) {
      const gchar* title = nullptr;
      // The title is borrowed from `metadata`, so it is copied into last_title_ before the unref.
      // A change without metadata leaves the previous title in place.
      if (g_variant_lookup(metadata, "xesam:title", "&s", &title)) self->last_title_ = title;
      g_variant_unref(metadata);
    }
    g_variant_unref(changed);
    // The same signal serves every interface on the object path; only changes of the player
    // interface count towards wait_signals.
    if (std::string_view(interface) == kPlayer) ++self->signals_;
  }

  // Empty when DISPLAY was not set, in which case it is left alone.
  std::string display_;
  GTestDBus* bus_ = nullptr;
  GDBusConnection* client_ = nullptr;
  guint subscription_ = 0;
  guint seeked_subscription_ = 0;
  std::vector<std::int64_t> seeked_;  // test thread only: the Seeked signals' positions
  int signals_ = 0;                   // test thread only (the default main context)
  std::string last_title_;            // idem
  // Guards actions_ alone; the signal fields above are touched only while the test thread iterates
  // the main context.
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::string> actions_;  // guarded by mutex_
};

// Follows one service through its states: idle, playing, paused and idle again. Each key must
// arrive under its action name and in calling order, and each real change of state must be
// announced once.
TEST_F(MprisTest, KeysReachTheCallbackAndThePageStateShowsOnTheBus) {
  auto mpris = Mpris::start(options());
  ASSERT_NE(mpris, nullptr);
  const std::pair<const char*, const char*> keys[] = {
      {"PlayPause", "play_pause"}, {"Play", "play"}, {"Pause", "pause"}, {"Next", "next"},
      {"Previous", "previous"},    {"Stop", "stop"}};
  for (const auto& [method, action] : keys) {
    if (GVariant* reply = call(kPlayer, method)) g_variant_unref(reply);
  }
  // Waits for the full count before comparing, since a reply on the bus does not by itself show
  // that the callback has run.
  ASSERT_TRUE(wait_action(std::size(keys)));
  {
    std::lock_guard lock(mutex_);
    for (std::size_t i = 0; i < std::size(keys); ++i) EXPECT_EQ(actions_[i], keys[i].second);
  }
  // Nothing plays yet.
  EXPECT_EQ(text_property("PlaybackStatus"), "Stopped");
  EXPECT_FALSE(flag_property("CanPlay"));
  EXPECT_TRUE(flag_property("CanControl"));

  NowPlaying state;
  state.active = true;
  state.title = "Commando";
  state.artist = "Rob Hubbard";
  state.album = "C64";
  state.art_url = "http://127.0.0.1:9/m/t/cover/3";
  state.playing = true;
  state.position_ms = 5000;
  state.duration_ms = 180000;
  state.can_next = true;
  mpris->set_now_playing(state);
  // The signal has to be dispatched first, because last_title_ is filled only by on_changed.
  ASSERT_TRUE(wait_signals(1));
  EXPECT_EQ(last_title_, "Commando");
  EXPECT_EQ(text_property("PlaybackStatus"), "Playing");
  EXPECT_TRUE(flag_property("CanGoNext"));
  EXPECT_FALSE(flag_property("CanGoPrevious"));
  GVariant* metadata = property("Metadata");
  ASSERT_NE(metadata, nullptr);
  const gchar* text = nullptr;
  gint64 length = 0;
  // The "&s" results point into `metadata`, so they are compared before it is released.
  EXPECT_TRUE(g_variant_lookup(metadata, "xesam:album", "&s", &text));
  EXPECT_STREQ(text, "C64");
  EXPECT_TRUE(g_variant_lookup(metadata, "mpris:artUrl", "&s", &text));
  EXPECT_STREQ(text, "http://127.0.0.1:9/m/t/cover/3");
  EXPECT_TRUE(g_variant_lookup(metadata, "mpris:length", "x", &length));
  // The page counts in milliseconds and MPRIS in microseconds: 180000 × 1000 = 180000000. The
  // position below is converted likewise, from 5000 to 5000000.
  EXPECT_EQ(length, 180000000);
  // MPRIS wants the artists as a list of strings, so the single artist is looked up as the first
  // element of an "as" value.
  GVariant* artists = g_variant_lookup_value(metadata, "xesam:artist", G_VARIANT_TYPE("as"));
  ASSERT_NE(artists, nullptr);
  const gchar* first = nullptr;
  g_variant_get_child(artists, 0, "&s", &first);
  EXPECT_STREQ(first, "Rob Hubbard");
  g_variant_unref(artists);
  EXPECT_TRUE(g_variant_lookup(metadata, "mpris:trackid", "&o", &text));
  g_variant_unref(metadata);
  GVariant* position = property("Position");
  ASSERT_NE(position, nullptr);
  EXPECT_EQ(g_variant_get_int64(position), 5000000);
  g_variant_unref(position);

  // A moving position alone announces nothing; pausing does.
  state.position_ms = 6000;
  mpris->set_now_playing(state);
  state.playing = false;
  mpris->set_now_playing(state);
  ASSERT_TRUE(wait_signals(2));
  // The exact total is one signal for the first state and one for the pause; the position-only
  // update between them must add none.
  EXPECT_EQ(signals_, 2);
  EXPECT_EQ(text_property("PlaybackStatus"), "Paused");
  // A default NowPlaying is inactive, so the status goes back to Stopped rather than Paused, with
  // a third signal.
  mpris->set_now_playing(NowPlaying{});
  ASSERT_TRUE(wait_signals(3));
  EXPECT_EQ(text_property("PlaybackStatus"), "Stopped");
}

// Starts three services in one process. The first gets the plain name, the second falls back to
// the name with the process id, and the third gets null because the process id gives it no further
// name to try.
TEST_F(MprisTest, ASecondInstanceTakesANameOfItsOwn) {
  auto first = Mpris::start(options());
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first->bus_name(), kName);
  auto second = Mpris::start(options());
  ASSERT_NE(second, nullptr);
  const std::string own = std::string(kName) + ".instance" + std::to_string(getpid());
  EXPECT_EQ(second->bus_name(), own);
  // Each answers on its own name; a third in this process finds both names taken.
  if (GVariant* reply = call(kPlayer, "Next", nullptr, own.c_str())) g_variant_unref(reply);
  if (GVariant* reply = call(kPlayer, "Play")) g_variant_unref(reply);
  ASSERT_TRUE(wait_action(2));
  {
    std::lock_guard lock(mutex_);
    // Both services record into the same list, so the order of the two calls shows that each name
    // reached a service of its own.
    EXPECT_EQ(actions_, (std::vector<std::string>{"next", "play"}));
  }
  EXPECT_EQ(Mpris::start(options()), nullptr);
}

// SetPosition must name the current track and lie within its length, and Seek moves relative to
// the present position. Whatever the service refuses must leave no trace in actions_, while the
// D-Bus call itself still succeeds.
TEST_F(MprisTest, SeeksGoToThePageOnlyWithinASeekableTrack) {
  auto mpris = Mpris::start(options());
  ASSERT_NE(mpris, nullptr);
  NowPlaying state;
  state.active = true;
  state.title = "Ocean Loader";
  state.playing = true;
  state.duration_ms = 180000;
  state.can_seek = true;
  mpris->set_now_playing(state);
  ASSERT_TRUE(wait_signals(1));
  EXPECT_TRUE(flag_property("CanSeek"));
  GVariant* metadata = property("Metadata");
  ASSERT_NE(metadata, nullptr);
  const gchar* id = nullptr;
  // The service chooses the track id, so the test reads it back from the bus instead of assuming
  // its form. It is copied because `id` points into `metadata`.
  ASSERT_TRUE(g_variant_lookup(metadata, "mpris:trackid", "&o", &id));
  const std::string track = id;
  g_variant_unref(metadata);

  struct Case {
    const char* method;
    // A floating reference that call() consumes, so each case can be sent only once.
    GVariant* parameters;
  };
  // Refused calls come before accepted ones, so that the recorded list shows the refusals once
  // the last call has arrived.
  const Case cases[] = {
      {"SetPosition", g_variant_new("(ox)", "/org/corvane/track/999", gint64{60000000})},
      {"SetPosition", g_variant_new("(ox)", track.c_str(), gint64{181000000})},
      {"SetPosition", g_variant_new("(ox)", track.c_str(), gint64{-1})},
      {"Seek", g_variant_new("(x)", gint64{-5000000})},
      {"SetPosition", g_variant_new("(ox)", track.c_str(), gint64{60000000})},
  };
  for (const auto& c : cases)
    if (GVariant* reply = call(kPlayer, c.method, c.parameters)) g_variant_unref(reply);
  ASSERT_TRUE(wait_action(2));
  {
    std::lock_guard lock(mutex_);
    EXPECT_EQ(actions_, (std::vector<std::string>{"seek_by -5000", "seek_to 60000"}));
  }
  ASSERT_TRUE(wait_until([&] {
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
    return !seeked_.empty();
  }));
  // The accepted SetPosition is announced with its target in microseconds; the relative seek
  // before it has put no entry of its own in the list.
  EXPECT_EQ(seeked_, std::vector<std::int64_t>{60000000});

  // A track that cannot seek refuses both; the key after them still arrives.
  state.can_seek = false;
  mpris->set_now_playing(state);
  // The second signal of this test: losing can_seek is announced although nothing else in the
  // state changed.
  ASSERT_TRUE(wait_signals(2));
  EXPECT_FALSE(flag_property("CanSeek"));
  if (GVariant* reply = call(kPlayer, "Seek", g_variant_new("(x)", gint64{1000000})))
    g_variant_unref(reply);
  if (GVariant* reply =
          call(kPlayer, "SetPosition", g_variant_new("(ox)", track.c_str(), gint64{1000000})))
    g_variant_unref(reply);
  if (GVariant* reply = call(kPlayer, "Pause")) g_variant_unref(reply);
  ASSERT_TRUE(wait_action(3));
  std::lock_guard lock(mutex_);
  EXPECT_EQ(actions_.back(), "pause");
  // Two seeks from before plus this key. Had a refused call got through, it would have been
  // counted before "pause".
  EXPECT_EQ(actions_.size(), 3u);
  // The script first tests that the page has defined its handler, so a page without one ignores
  // the key. The action is passed as a quoted string, the milliseconds as a number.
  EXPECT_EQ(media_key_script("seek_to", 60000),
            "window.corvaneMediaKey && window.corvaneMediaKey(\"seek_to\", 60000)");
}

TEST_F(MprisTest, NoSessionBusMeansNoService) {
  // SetUp has set the variable, so getenv is not null here. The copy is needed to put the address
  // back after unsetenv, so that TearDown finds the environment as SetUp left it.
  const std::string address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  unsetenv("DBUS_SESSION_BUS_ADDRESS");
  EXPECT_EQ(Mpris::start(options()), nullptr);
  setenv("DBUS_SESSION_BUS_ADDRESS", address.c_str(), 1);
}

// A key pressed on the desktop runs the page's own handler, through the window's script
// evaluation.
TEST_F(MprisTest, AKeyReachesThePageOfTheWindow) {
  setenv("NO_AT_BRIDGE", "1", 1);  // no accessibility bus on the test's own session bus
  auto shared_bridge = std::make_shared<TableBridge>();
  TableBridge& bridge = *shared_bridge;
  // The handler is installed before "ready" is reported, so a key sent after that report cannot
  // come too early.
  const std::string page =
      "<!doctype html><html><body><script>"
      "window.corvaneMediaKey = (a) => window.corvane.api.report(a);"
      "window.corvane.api.report('ready');"
      "</script></body></html>";
  PageServer server(std::map<std::string, std::string>{{"/keys.html", page}});
  TempFolder storage;
  WindowSystem system;
  auto window = system.create_window(
      {"keys", server.url("/keys.html"), shared_bridge, 300, 200, 0, 0, "#ffffff"});
  MprisOptions keys;
  // The callback holds the window by value, as a shared pointer, so the window object lives at
  // least as long as the service that may call it.
  keys.on_action = [window](std::string_view action) {
    window->run_script(media_key_script(action));
  };
  auto mpris = Mpris::start(std::move(keys));
  ASSERT_NE(mpris, nullptr);
  // The window loop runs on this thread while the scenario makes its blocking D-Bus calls from the
  // driver thread; a blocking call on the loop's own thread would keep the page from answering.
  run_scenario(system, storage.path(), [&] {
    ASSERT_EQ(bridge.wait_report(1), nlohmann::json("ready"));
    if (GVariant* reply = call(kPlayer, "Next")) g_variant_unref(reply);
    EXPECT_EQ(bridge.wait_report(2), nlohmann::json("next"));
  });
  // Ends the service, and with it the callback's hold on the window, while `system` still exists.
  mpris.reset();
}

}  // namespace
}  // namespace corvane::platform::test_support
