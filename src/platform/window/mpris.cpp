/*
 * Publishes the player on the session D-Bus, so that desktop media controls can read the current
 * track and send commands. Mpris::start() launches a service thread with its own GLib context,
 * which connects, registers both interfaces, asks for a bus name and runs a loop; start() waits
 * for the outcome. Incoming calls are then handled on that thread and passed to the option
 * callbacks. set_now_playing() stores the state under a mutex and has the service thread announce
 * changes. Destroying the Mpris object ends the loop and joins the thread.
 */
#include "platform/window/mpris.hpp"

#include "util/log.hpp"
#include "util/thread_name.hpp"

#include <gio/gio.h>

#include <chrono>
#include <cstdlib>
#include <exception>
#include <future>
#include <mutex>
#include <thread>
#include <utility>

#include <unistd.h>

namespace corvane::platform {
namespace {

constexpr const char* kObjectPath = "/org/mpris/MediaPlayer2";
constexpr const char* kRootInterface = "org.mpris.MediaPlayer2";
constexpr const char* kPlayerInterface = "org.mpris.MediaPlayer2.Player";
constexpr const char* kNoTrack = "/org/mpris/MediaPlayer2/TrackList/NoTrack";
constexpr std::chrono::seconds kStartWait{10};

// GDBus checks incoming calls against this description. Its argument types must agree with what
// seek() unpacks, each property needs an answer in property(), and run() registers exactly the
// first two interfaces by index.
constexpr const char* kIntrospection = R"xml(
<node>
  <interface name="org.mpris.MediaPlayer2">
    <method name="Raise"/>
    <method name="Quit"/>
    <property name="CanQuit" type="b" access="read"/>
    <property name="CanRaise" type="b" access="read"/>
    <property name="HasTrackList" type="b" access="read"/>
    <property name="Identity" type="s" access="read"/>
    <property name="DesktopEntry" type="s" access="read"/>
    <property name="SupportedUriSchemes" type="as" access="read"/>
    <property name="SupportedMimeTypes" type="as" access="read"/>
  </interface>
  <interface name="org.mpris.MediaPlayer2.Player">
    <method name="Next"/>
    <method name="Previous"/>
    <method name="Pause"/>
    <method name="PlayPause"/>
    <method name="Stop"/>
    <method name="Play"/>
    <method name="Seek"><arg name="Offset" type="x" direction="in"/></method>
    <method name="SetPosition">
      <arg name="TrackId" type="o" direction="in"/>
      <arg name="Position" type="x" direction="in"/>
    </method>
    <method name="OpenUri"><arg name="Uri" type="s" direction="in"/></method>
    <signal name="Seeked"><arg name="Position" type="x"/></signal>
    <property name="PlaybackStatus" type="s" access="read"/>
    <property name="Rate" type="d" access="read"/>
    <property name="Metadata" type="a{sv}" access="read"/>
    <property name="Volume" type="d" access="read"/>
    <property name="Position" type="x" access="read"/>
    <property name="MinimumRate" type="d" access="read"/>
    <property name="MaximumRate" type="d" access="read"/>
    <property name="CanGoNext" type="b" access="read"/>
    <property name="CanGoPrevious" type="b" access="read"/>
    <property name="CanPlay" type="b" access="read"/>
    <property name="CanPause" type="b" access="read"/>
    <property name="CanSeek" type="b" access="read"/>
    <property name="CanControl" type="b" access="read"/>
  </interface>
</node>)xml";

// The player methods and the page's names for them.
constexpr std::pair<const char*, const char*> kActions[] = {
    {"PlayPause", "play_pause"}, {"Play", "play"}, {"Pause", "pause"}, {"Next", "next"},
    {"Previous", "previous"},    {"Stop", "stop"}};

// The player properties that a new state may change (Position is read when asked, never
// announced, as the interface wants).
constexpr const char* kAnnounced[] = {"PlaybackStatus", "Metadata", "CanGoNext", "CanGoPrevious",
                                      "CanPlay",        "CanPause", "CanSeek"};

}  // namespace

// Shared by the Mpris object and the service thread, each holding a reference, so a detached
// thread still has valid state. The context and loop are created with it, which lets quit() post
// to them before the thread has got that far.
struct Mpris::Core {
  MprisOptions options;
  GMainContext* context = g_main_context_new();
  GMainLoop* loop = g_main_loop_new(context, FALSE);
  GDBusNodeInfo* node = nullptr;
  // Service thread only.
  GDBusConnection* connection = nullptr;
  guint objects[2] = {0, 0};
  guint owner = 0;
  std::string owned_name;  // the name asked for; set before `ready`
  std::promise<bool> ready;
  bool ready_set = false;

  std::mutex mutex;
  NowPlaying state;                // guarded by mutex
  std::uint64_t track_number = 0;  // guarded by mutex; raised for every new track

  std::thread thread;

  ~Core() {
    g_main_loop_unref(loop);
    g_main_context_unref(context);
    if (node) g_dbus_node_info_unref(node);
  }

  // Any thread: ends the loop once it runs (a quit made before the loop starts would be lost).
  void quit() {
    // The source holds its own loop reference, released whether it runs or is dropped. Once
    // attached, the context keeps the source, so the local reference can go.
    GSource* source = g_idle_source_new();
    g_source_set_callback(
        source,
        [](gpointer data) -> gboolean {
          g_main_loop_quit(static_cast<GMainLoop*>(data));
          return G_SOURCE_REMOVE;
        },
        g_main_loop_ref(loop),
        [](gpointer data) { g_main_loop_unref(static_cast<GMainLoop*>(data)); });
    g_source_attach(source, context);
    g_source_unref(source);
  }

  // Called on the service thread only, so the flag needs no lock. The first answer wins: a promise
  // accepts one value, and run() calls this again on its way out.
  void set_ready(bool ok) {
    if (ready_set) return;
    ready_set = true;
    ready.set_value(ok);
  }

  // The mutex must be held. The number in the path lets seek() recognise a request meant for an
  // earlier track.
  std::string track_id_locked() const {
    return "/org/corvane/track/" + std::to_string(track_number);
  }

  GVariant* metadata_locked() const {
    GVariantBuilder builder;
    g_variant_builder_init(&builder, G_VARIANT_TYPE("a{sv}"));
    // With nothing playing, the map holds only the reserved "no track" path, with no leftover
    // title or artist.
    if (!state.active) {
      g_variant_builder_add(&builder, "{sv}", "mpris:trackid", g_variant_new_object_path(kNoTrack));
      return g_variant_builder_end(&builder);
    }
    const std::string id = track_id_locked();
    g_variant_builder_add(&builder, "{sv}", "mpris:trackid", g_variant_new_object_path(id.c_str()));
    g_variant_builder_add(&builder, "{sv}", "xesam:title",
                          g_variant_new_string(state.title.c_str()));
    const char* artists[] = {state.artist.c_str(), nullptr};
    g_variant_builder_add(&builder, "{sv}", "xesam:artist", g_variant_new_strv(artists, -1));
    g_variant_builder_add(&builder, "{sv}", "xesam:album",
                          g_variant_new_string(state.album.c_str()));
    if (state.art_url)
      g_variant_builder_add(&builder, "{sv}", "mpris:artUrl",
                            g_variant_new_string(state.art_url->c_str()));
    // An unknown duration is left out rather than sent as zero. D-Bus wants microseconds: 215000
    // ms becomes 215000000.
    if (state.duration_ms > 0)
      g_variant_builder_add(&builder, "{sv}", "mpris:length",
                            g_variant_new_int64(state.duration_ms * 1000));
    return g_variant_builder_end(&builder);
  }

  // Gives a new floating value, or null for an unknown name. The player branch takes the mutex
  // itself, and it is not recursive, so callers must not hold it. The root branch reads only
  // options, which are set before the thread starts.
  GVariant* property(const std::string& interface, const std::string& name) {
    if (interface == kRootInterface) {
      if (name == "CanQuit") return g_variant_new_boolean(bool(options.on_quit));
      if (name == "CanRaise") return g_variant_new_boolean(bool(options.on_raise));
      if (name == "HasTrackList") return g_variant_new_boolean(FALSE);
      if (name == "Identity") return g_variant_new_string(options.identity.c_str());
      if (name == "DesktopEntry") return g_variant_new_string(options.desktop_entry.c_str());
      if (name == "SupportedUriSchemes" || name == "SupportedMimeTypes")
        return g_variant_new_strv(nullptr, 0);
      return nullptr;
    }
    std::lock_guard lock(mutex);
    if (name == "PlaybackStatus")
      return g_variant_new_string(!state.active ? "Stopped" : state.playing ? "Playing" : "Paused");
    if (name == "Metadata") return metadata_locked();
    // The last position stored, by set_now_playing() or by a SetPosition call; it is not advanced
    // by the clock between the two.
    if (name == "Position") return g_variant_new_int64(state.active ? state.position_ms * 1000 : 0);
    if (name == "Rate" || name == "MinimumRate" || name == "MaximumRate" || name == "Volume")
      return g_variant_new_double(1.0);
    if (name == "CanGoNext") return g_variant_new_boolean(state.active && state.can_next);
    if (name == "CanGoPrevious") return g_variant_new_boolean(state.active && state.can_previous);
    if (name == "CanPlay" || name == "CanPause") return g_variant_new_boolean(state.active);
    if (name == "CanSeek") return g_variant_new_boolean(state.active && state.can_seek);
    if (name == "CanControl") return g_variant_new_boolean(TRUE);
    return nullptr;
  }

  // Service thread: PropertiesChanged with the player properties a state may change.
  void announce() {
    // run() clears the connection before it drains the context, so an announcement still queued at
    // that point ends here.
    if (!connection) return;
    GVariantBuilder changed;
    g_variant_builder_init(&changed, G_VARIANT_TYPE("a{sv}"));
    // Each property() call locks separately, so the state may change between two of them. That
    // change posts an announcement of its own, which brings listeners up to date.
    for (const char* name : kAnnounced)
      g_variant_builder_add(&changed, "{sv}", name, property(kPlayerInterface, name));
    // The null destination broadcasts the signal, and the null last item is an empty list of
    // invalidated properties, since the values are sent along.
    g_dbus_connection_emit_signal(
        connection, nullptr, kObjectPath, "org.freedesktop.DBus.Properties", "PropertiesChanged",
        g_variant_new("(sa{sv}as)", kPlayerInterface, &changed, nullptr), nullptr);
  }

  // Callbacks run beneath GLib's C frames, so a std::exception is logged here instead of unwinding
  // through them. An unset callback is ignored.
  void call(const std::function<void()>& callback) {
    if (!callback) return;
    try {
      callback();
    } catch (const std::exception& e) {
      log().warning("MPRIS : {}", e.what());
    }
  }

  // Seek and SetPosition: moves within the playing track, refused quietly (as the interface
  // wants) when nothing seekable plays, for another track or past its end. A position set is
  // announced (Seeked); a relative move is not, its result being the page's.
  void seek(const std::string& method, GVariant* parameters) {
    if (!options.on_seek) return;
    std::int64_t ms = 0;
    std::string action;
    {
      std::lock_guard lock(mutex);
      if (!state.active || !state.can_seek) return;
      if (method == "Seek") {
        gint64 offset = 0;
        g_variant_get(parameters, "(x)", &offset);
        action = "seek_by";
        // Microseconds to milliseconds, keeping the sign for a backward move: -5000000 becomes
        // -5000. Fractions are cut towards zero.
        ms = offset / 1000;
      } else {
        const gchar* track = nullptr;
        gint64 position = 0;
        g_variant_get(parameters, "(&ox)", &track, &position);
        // A client may still hold the id of the previous track; its position would make no sense
        // in the current one.
        if (track_id_locked() != track || position < 0) return;
        // The end itself is accepted: with a duration of 200000 ms, 200000000 passes and 200000001
        // is refused. Without a known duration there is no upper limit.
        if (state.duration_ms > 0 && position > state.duration_ms * 1000) return;
        action = "seek_to";
        ms = position / 1000;
        // Stored at once, so that a Position read before the page's next update already gives the
        // target.
        state.position_ms = ms;
      }
    }
    // The lock is released by now: a callback that calls set_now_playing() on this thread would
    // otherwise deadlock on the mutex.
    call([&] { options.on_seek(action, ms); });
    if (action == "seek_to" && connection)
      g_dbus_connection_emit_signal(connection, nullptr, kObjectPath, kPlayerInterface, "Seeked",
                                    g_variant_new("(x)", ms * 1000), nullptr);
  }

  static void on_method(GDBusConnection*, const gchar*, const gchar*, const gchar* interface,
                        const gchar* method, GVariant* parameters,
                        GDBusMethodInvocation* invocation, gpointer data) {
    auto* core = static_cast<Core*>(data);
    // Answer first: the caller never waits for the page.
    g_dbus_method_invocation_return_value(invocation, nullptr);
    const std::string name = method;
    if (std::string_view(interface) == kRootInterface) {
      if (name == "Raise") core->call(core->options.on_raise);
      if (name == "Quit") core->call(core->options.on_quit);
      return;
    }
    if (name == "Seek" || name == "SetPosition") {
      core->seek(name, parameters);
      return;
    }
    // A method without a row here, such as OpenUri, has been answered already and does nothing
    // more.
    for (const auto& [member, action] : kActions) {
      if (name == member && core->options.on_action) {
        core->call([&, action = action] { core->options.on_action(action); });
      }
    }
  }

  static GVariant* on_get(GDBusConnection*, const gchar*, const gchar*, const gchar* interface,
                          const gchar* name, GError** error, gpointer data) {
    GVariant* value = static_cast<Core*>(data)->property(interface, name);
    // GDBus expects an error to be set whenever a getter returns null.
    if (!value)
      g_set_error(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_PROPERTY, "no property %s", name);
    return value;
  }

  static void on_acquired(GDBusConnection*, const gchar*, gpointer data) {
    static_cast<Core*>(data)->set_ready(true);
  }
  static void on_lost(GDBusConnection*, const gchar* name, gpointer data) {
    auto* core = static_cast<Core*>(data);
    log().info("MPRIS : nom {} indisponible", name ? name : "");
    // Another instance took the plain name meanwhile: this one takes a name of its own.
    if (!core->ready_set && core->owned_name == core->options.bus_name && core->connection) {
      // The old request must be released first, because own() overwrites its id.
      g_bus_unown_name(core->owner);
      core->own(core->instance_name());
      return;
    }
    core->set_ready(false);
  }

  // The process id keeps names of running instances apart, as in a ".instance4242" ending.
  std::string instance_name() const {
    return options.bus_name + ".instance" + std::to_string(getpid());
  }

  // Whether another program holds `name` now (asked first, so that a second instance does not
  // ask for a name it cannot have).
  bool taken(const std::string& name) {
    GVariant* reply = g_dbus_connection_call_sync(
        connection, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
        "NameHasOwner", g_variant_new("(s)", name.c_str()), G_VARIANT_TYPE("(b)"),
        G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
    // A failed query counts as "not taken"; the request for the name then settles the matter
    // through on_lost().
    if (!reply) return false;
    gboolean owned = FALSE;
    g_variant_get(reply, "(b)", &owned);
    g_variant_unref(reply);
    return owned;
  }

  void own(std::string name) {
    owned_name = std::move(name);
    // Without queueing, a name held elsewhere is refused straight away through on_lost() instead
    // of leaving start() waiting. Both callbacks are delivered by this thread's loop.
    owner = g_bus_own_name_on_connection(connection, owned_name.c_str(),
                                         G_BUS_NAME_OWNER_FLAGS_DO_NOT_QUEUE, &on_acquired,
                                         &on_lost, this, nullptr);
  }

  void run(std::string address) {
    util::name_this_thread("mpris");
    // GDBus delivers calls and name events to the context that is thread-default at registration,
    // so this must come before connecting. It also makes this thread the context's owner, so that
    // work posted from other threads is queued here.
    g_main_context_push_thread_default(context);
    GError* error = nullptr;
    connection = g_dbus_connection_new_for_address_sync(
        address.c_str(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &error);
    if (connection) {
      // Otherwise GIO would end the whole process when the bus closes the connection.
      g_dbus_connection_set_exit_on_close(connection, FALSE);
      static const GDBusInterfaceVTable vtable{&on_method, &on_get, nullptr, {}};
      // Stops at the first failure. The connection step and this one share `error`, so the test
      // below covers both, and an interface not registered keeps id 0.
      for (int i = 0; i < 2 && !error; ++i)
        objects[i] = g_dbus_connection_register_object(connection, kObjectPath, node->interfaces[i],
                                                       &vtable, this, nullptr, &error);
    }
    if (error) {
      log().info("MPRIS : pas de bus de session ({})", error->message);
      g_error_free(error);
      set_ready(false);
    } else {
      own(taken(options.bus_name) ? instance_name() : options.bus_name);
      g_main_loop_run(loop);
      g_bus_unown_name(owner);
    }
    // Also reached when registration failed after a successful connection. The objects point at
    // this Core and go before the connection is closed.
    if (connection) {
      for (guint id : objects)
        if (id) g_dbus_connection_unregister_object(connection, id);
      g_dbus_connection_close_sync(connection, nullptr, nullptr);
      g_object_unref(connection);
      connection = nullptr;
    }
    // Whatever was posted and not run yet is dropped (each post owns its reference).
    while (g_main_context_iteration(context, FALSE)) {
    }
    g_main_context_pop_thread_default(context);
    // Has no effect if an answer was given; otherwise it covers a loop ended before the name was
    // settled.
    set_ready(false);
  }
};

// For "seek_to" and 42000 the script is window.corvaneMediaKey &&
// window.corvaneMediaKey("seek_to", 42000). A page without the handler ignores it. The action is
// inserted between the quotes unchanged, so it must be a plain word like those in kActions.
std::string media_key_script(std::string_view action, std::optional<std::int64_t> ms) {
  std::string script = "window.corvaneMediaKey && window.corvaneMediaKey(\"";
  script.append(action);
  script.append("\"");
  if (ms) script.append(", " + std::to_string(*ms));
  script.append(")");
  return script;
}

std::unique_ptr<Mpris> Mpris::start(MprisOptions options) {
  const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  if (!address || !*address) {
    log().info("MPRIS : pas de bus de session, touches multimédia inactives");
    return nullptr;
  }
  auto core = std::make_shared<Core>();
  core->options = std::move(options);
  GError* error = nullptr;
  core->node = g_dbus_node_info_new_for_xml(kIntrospection, &error);
  if (!core->node) {
    log().warning("MPRIS : {}", error ? error->message : "");
    if (error) g_error_free(error);
    return nullptr;
  }
  auto ready = core->ready.get_future();
  // The thread's copy of `core` keeps the state alive even if start() gives up, and the address is
  // copied out of the environment.
  core->thread = std::thread([core, at = std::string(address)] { core->run(at); });
  // A bus that never answers must not hold the window back.
  const bool answered = ready.wait_for(kStartWait) == std::future_status::ready;
  if (answered && ready.get()) return std::unique_ptr<Mpris>(new Mpris(std::move(core)));
  // Needed in both cases: after a refused name the loop is still running and join() would wait
  // forever, while a thread still connecting finds the request once its loop starts.
  core->quit();
  if (answered) {
    core->thread.join();
  } else {
    // The thread holds the state it uses and ends once the bus lets it.
    log().info("MPRIS : le bus de session ne répond pas, touches multimédia inactives");
    core->thread.detach();
  }
  return nullptr;
}

Mpris::Mpris(std::shared_ptr<Core> core) : core_(std::move(core)) {}

// Read without a lock: the name is written before the ready answer and does not change after a
// successful start.
const std::string& Mpris::bus_name() const {
  return core_->owned_name;
}

Mpris::~Mpris() {
  // Once the join returns, no callback can run any more. The object must not be destroyed from
  // inside one of its callbacks, as the service thread would then be joining itself.
  core_->quit();
  if (core_->thread.joinable()) core_->thread.join();
}

void Mpris::set_now_playing(const NowPlaying& state) {
  {
    std::lock_guard lock(core_->mutex);
    NowPlaying old = core_->state;
    // Tracks are told apart by title, artist and album only, so a new cover or duration keeps the
    // id. Starting to play after an inactive state also counts as a new track.
    const bool new_track = state.active && (!old.active || old.title != state.title ||
                                            old.artist != state.artist || old.album != state.album);
    old.position_ms = state.position_ms;  // a moving position alone is not announced
    const bool changed = !(old == state);
    // Stored even when nothing is announced, so that Position stays current. The number rises
    // under the same lock, so metadata never pairs a new title with the old id.
    core_->state = state;
    if (new_track) ++core_->track_number;
    if (!changed) return;
  }
  // Announced from the service thread, which owns the connection.
  auto* held = new std::shared_ptr<Core>(core_);
  // Runs at once if called on the service thread, for instance from a callback. announce() takes
  // the mutex, which is why the block above has to release it first.
  g_main_context_invoke_full(
      core_->context, G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        (*static_cast<std::shared_ptr<Core>*>(data))->announce();
        return G_SOURCE_REMOVE;
      },
      held, [](gpointer data) { delete static_cast<std::shared_ptr<Core>*>(data); });
}

}  // namespace corvane::platform
