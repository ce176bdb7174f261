// Settings that the interface stores, the window's mini player and full screen, the retro
// conversion options and cache, covers and lyrics switches, the debug log and the elite mode.

#include "bridge/api.hpp"
#include "bridge/areas.hpp"
#include "covers/cover_service.hpp"
#include "util/language.hpp"
#include "util/log.hpp"
#include "util/text.hpp"
#include "video/youtube.hpp"

#include <algorithm>
#include <array>
#include <cfenv>
#include <cmath>
#include <string_view>

namespace corvane::bridge {
namespace {

using nlohmann::json;

constexpr int MINI_WIDTH = 360;
constexpr int MINI_HEIGHT = 600;
// The size given back on leaving the mini player when no earlier size was saved.
constexpr int NORMAL_WIDTH = 1280;
constexpr int NORMAL_HEIGHT = 800;
// The only limits `set_legacy_cache` accepts, in MiB. `cache_info` sends the same list to the
// page, so the choices offered and the values allowed cannot differ.
constexpr std::array<std::int64_t, 5> CACHE_SIZES{256, 512, 1024, 2048, 5120};
constexpr std::size_t EQUALIZER_BANDS = 5;
constexpr double EQUALIZER_LIMIT = 12.0;

json unknown_setting() {
  return error_record(tr("Réglage inconnu"));
}

// The value in the form that `key` of the retro options stores, or nullopt when the key is not
// one of them or the value not one it allows.
std::optional<json> legacy_value(std::string_view key, json value) {
  // The type is tested first because `get<std::string>` throws on a value that is not text. The
  // comparison is exact, so "PAL" is refused where "pal" is kept.
  const auto one_of = [&](std::initializer_list<std::string_view> allowed) -> std::optional<json> {
    if (value.is_string() &&
        std::find(allowed.begin(), allowed.end(), value.get<std::string>()) != allowed.end())
      return value;
    return std::nullopt;
  };
  if (key == "legacy_clock") return one_of({"auto", "pal", "ntsc"});
  if (key == "amiga_led") return one_of({"auto", "on", "off"});
  if (key == "amiga_reverse" || key == "legacy_3d") {
    if (value.is_boolean()) return value;
    return std::nullopt;
  }
  // Past this line the key is `legacy_loops`, which takes a whole number from 1 to 10, or the same
  // number as text.
  if (key != "legacy_loops") return std::nullopt;
  if (value.is_string()) {
    const auto& text = value.get_ref<const std::string&>();
    // Digits only, and short enough to be read without overflow.
    if (text.empty() || text.size() > 3 ||
        text.find_first_not_of("0123456789") != std::string::npos)
      return std::nullopt;
    // At most three digits reach `stoi`, so it cannot overflow. "07" becomes 7 and is kept; "12"
    // becomes 12 and is refused by the range below; "0012" was already refused for its length.
    value = std::stoi(text);
  }
  // A fractional number is refused even when it is whole in value, such as 3.0.
  if (!value.is_number_integer() || value.is_boolean()) return std::nullopt;
  const auto loops = value.get<std::int64_t>();
  if (loops < 1 || loops > 10) return std::nullopt;
  // Stored as a number whichever form came in, so "3" and 3 leave the same setting.
  return json(loops);
}

// MiB rounded to the nearest whole number, halves to even.
std::int64_t mebibytes(std::uint64_t bytes) {
  // `nearbyint` follows the thread's current rounding mode, so the mode is set first. 2.5 MiB then
  // gives 2 and 3.5 MiB gives 4.
  std::fesetround(FE_TONEAREST);
  return static_cast<std::int64_t>(std::nearbyint(static_cast<double>(bytes) / (1024.0 * 1024.0)));
}

json cache_info(Api& api) {
  // The members of the render cache are callables that may be empty. Each one is tested before it
  // is called, and a size that cannot be asked for is shown as 0.
  const RenderCache cache = api.render_cache();
  return json{{"legacy_mb", cache.legacy_bytes ? mebibytes(cache.legacy_bytes()) : 0},
              {"hd_mb", cache.hd_bytes ? mebibytes(cache.hd_bytes()) : 0},
              {"limit_mb", api.config().integer("legacy_cache_mb", 1024)},
              {"sizes", CACHE_SIZES}};
}

std::filesystem::path debug_log_file(Api& api) {
  return api.config().path().parent_path() / "debug.log";
}

json debug_state(int lines) {
  return json{{"enabled", log().enabled()}, {"lines", log().tail(lines)}};
}

// Changes both the saved setting and the running log, so the choice applies at once and is also in
// the configuration. `set_debug_log` and the end of the elite mode share it.
void set_debug_log(Api& api, bool enabled) {
  api.config().set("debug_log", enabled);
  log().configure(debug_log_file(api), enabled);
}

// Saves a boolean switch and answers the empty record.
void add_switch(FunctionTable& table, Api& api, std::string name, std::string key) {
  // `key` is captured by copy because the handler lives on in the table after this function's
  // parameters are gone.
  table.add(std::move(name), {arg("enabled")}, [&api, key](const Args& a) {
    api.config().set(key, a.flag("enabled"));
    return json::object();
  });
}

}  // namespace

void register_settings(FunctionTable& table, Api& api) {
  table.add("set_volume", {arg("volume")}, [&api](const Args& a) {
    api.config().set("volume", a.number("volume"));
    return json::object();
  });

  table.add("set_language", {arg("setting")}, [&api](const Args& a) {
    const json& value = a["setting"];
    // Anything but exactly "fr" or "en" falls back to "auto", including null or a number:
    // comparing JSON values of different types is simply false and throws nothing. The answer
    // carries what `set_language` returns, not the setting itself.
    std::string setting = "auto";
    if (value == "fr" || value == "en") setting = value.get<std::string>();
    api.config().set("language", setting);
    return json{{"lang", set_language(setting)}};
  });

  // ---- The window ----

  table.add("set_mini", {arg("on")}, [&api](const Args& a) {
    const bool on = a.flag("on");
    const std::shared_ptr<platform::WindowControls> window = api.window();
    api.with_layout([&](Api::WindowLayout& layout) {
      if (on) {
        // Saved only on the first switch to mini. A second call with `on` true would otherwise
        // record 360 by 600 as the size to go back to. The size is also read before `restore` and
        // `resize` can change it.
        if (!layout.saved_size) layout.saved_size = std::pair(window->width(), window->height());
        window->restore();
        window->resize(MINI_WIDTH, MINI_HEIGHT);
      } else {
        const auto size = layout.saved_size.value_or(std::pair(NORMAL_WIDTH, NORMAL_HEIGHT));
        window->resize(size.first, size.second);
        // Cleared so that the next switch to mini saves the size of that moment. A second call
        // with `on` false therefore finds nothing saved and applies 1280 by 800.
        layout.saved_size.reset();
      }
    });
    return json{{"mini", on}};
  });

  // Without a window nothing changes and the state is answered.
  table.add("set_fullscreen", {arg("on")}, [&api](const Args& a) {
    const bool on = a.flag("on");
    return api.with_layout([&](Api::WindowLayout& layout) {
      // The window only offers a toggle, so it is called just when the wanted state differs from
      // the recorded one; asking twice for full screen would otherwise leave it. The record
      // changes after the toggle returns, so a throw keeps the old state.
      if (on != layout.fullscreen) {
        try {
          api.window()->toggle_fullscreen();
          layout.fullscreen = on;
        } catch (const std::runtime_error&) {
          // No window (headless) or a closed one: the state stays as it was.
        }
      }
      return json{{"on", layout.fullscreen}};
    });
  });

  table.add("set_max_instances", {arg("count")}, [&api](const Args& a) {
    // The raw JSON value goes to `clamp_instances`, and the answer repeats the number that was
    // stored, which can differ from the one the page sent.
    const int count = clamp_instances(a["count"]);
    api.config().set("max_instances", count);
    return json{{"max_instances", count}};
  });

  // ---- Library display ----

  table.add("set_hide_junk", {arg("enabled")}, [&api](const Args& a) {
    const bool enabled = a.flag("enabled");
    api.config().set("hide_legacy_in_music_folders", enabled);
    api.library().set_hide_junk(enabled);
    // Counted after the library has taken the new choice, so the page gets the figure that goes
    // with it.
    return json{{"hidden", api.library().junk_count()}};
  });

  table.add("set_hide_duplicates", {arg("enabled")}, [&api](const Args& a) {
    const bool enabled = a.flag("enabled");
    api.config().set("hide_duplicates", enabled);
    api.library().set_hide_dups(enabled);
    return json{{"hidden", api.library().dup_count()}};
  });

  add_switch(table, api, "set_mini_visualizer", "mini_visualizer");
  add_switch(table, api, "set_online_lyrics", "online_lyrics");

  table.add("set_equalizer", {arg("enabled"), arg("bands")}, [&api](const Args& a) {
    const bool enabled = a.flag("enabled");
    const json& given = a["bands"];
    if (!given.is_array()) throw ArgumentError(tr("bands : liste attendue"));
    json bands = json::array();
    for (std::size_t i = 0; i < EQUALIZER_BANDS; ++i) {
      // Exactly five bands are stored: missing ones become 0 and those past the fifth are ignored.
      // [3, 20] is saved as 3, 12, 0, 0, 0. A band that is not a number throws here, before the
      // setting is written, so the old equalizer stays.
      const double value = i < given.size() ? to_number(given[i], "bands") : 0.0;
      bands.push_back(std::clamp(value, -EQUALIZER_LIMIT, EQUALIZER_LIMIT));
    }
    api.config().set("equalizer", json{{"enabled", enabled}, {"bands", std::move(bands)}});
    return json::object();
  });

  // ---- Retro conversions and their cache ----

  table.add("set_legacy_option", {arg("key"), arg("value")}, [&api](const Args& a) {
    const json& key = a["key"];
    // A key that is not text gets the same answer as an unknown one, instead of the type error
    // that `a.text` would throw.
    if (!key.is_string()) return unknown_setting();
    const auto value = legacy_value(key.get<std::string>(), a["value"]);
    if (!value) return unknown_setting();
    api.config().set(key.get<std::string>(), *value);
    // Called after the save, so that a callback reading the configuration finds the new value. It
    // runs even when the value is the one already stored.
    if (const auto changed = api.render_cache().options_changed) changed();
    return json::object();
  });

  table.add("cache_info", {}, [&api](const Args&) { return cache_info(api); });

  table.add("set_legacy_cache", {arg("mb")}, [&api](const Args& a) {
    std::int64_t mb = 0;
    try {
      // `to_integer` also takes text and drops fractions, so "512" and 512.9 both read as 512. The
      // check against the list comes after that conversion.
      mb = to_integer(a["mb"], "mb");
    } catch (const ArgumentError&) {
      return unknown_setting();
    }
    if (std::find(CACHE_SIZES.begin(), CACHE_SIZES.end(), mb) == CACHE_SIZES.end())
      return unknown_setting();
    api.config().set("legacy_cache_mb", mb);
    // The new limit is saved before the trim, and the sizes in the answer are read after the trim
    // call.
    if (const auto trim = api.render_cache().trim_legacy) trim(mb);
    return cache_info(api);
  });

  table.add("clear_legacy_cache", {}, [&api](const Args&) {
    const auto clear = api.render_cache().clear_legacy;
    // Without a render cache to clear, the answer says 0 removed and still carries the usual cache
    // figures.
    const std::int64_t removed = clear ? clear() : 0;
    json info = cache_info(api);
    info["removed"] = removed;
    return info;
  });

  // ---- Covers ----

  const auto cover_switch = [&table, &api](std::string name, std::string key) {
    // The inner handler outlives this helper and its parameters, hence the copy of `key`; `table`
    // is only needed while registering.
    table.add(std::move(name), {arg("enabled")}, [&api, key](const Args& a) {
      const bool enabled = a.flag("enabled");
      api.config().set(key, enabled);
      // Only turning a switch on starts a backfill, and the setting is already saved by then.
      // Turning it off just saves. The cover service may be absent.
      if (enabled && api.covers()) api.covers()->backfill();
      return json::object();
    });
  };
  cover_switch("set_online_covers", "online_covers");
  cover_switch("set_demo_covers", "demo_covers");

  table.add("rescan_covers", {}, [&api](const Args&) {
    // One of the two cover switches is enough; only with both off is the rescan refused.
    if (!api.config().flag("online_covers") && !api.config().flag("demo_covers"))
      return error_record(tr("Activez d'abord le téléchargement des pochettes"));
    if (api.covers()) api.covers()->rescan();
    return json::object();
  });

  // ---- Debug log and the elite mode ----

  table.add("set_debug_log", {arg("enabled")}, [&api](const Args& a) {
    set_debug_log(api, a.flag("enabled"));
    return debug_state(20);
  });

  table.add("debug_tail", {arg("n", 20)}, [](const Args& a) {
    // `id` is used as the integer reader here. The clamp to 1..200 is done on 64 bits before the
    // cast, so a huge number becomes 200 instead of wrapping around in an int.
    const std::int64_t n = a.id("n");
    return debug_state(static_cast<int>(std::clamp<std::int64_t>(n, 1, 200)));
  });

  // Phones call it too. Outside the error convention: the page's own log lines never answer an
  // error, whatever they hold.
  table.add(
      "log_event", {arg("message"), arg("source", "PC")},
      [](const Args& a) {
        if (!log().enabled()) return json::object();
        // A value that is not text is logged as its JSON. The replace handler matters: the default
        // one throws on invalid UTF-8, while this call must not fail on odd content.
        const auto text = [](const json& value) {
          return value.is_string() ? value.get<std::string>()
                                   : value.dump(-1, ' ', false, json::error_handler_t::replace);
        };
        // The source is cut to 24 characters and the message to 400, so one call cannot flood the
        // log.
        log().info("[{}] {}", util::first_characters(text(a["source"]), 24),
                   util::first_characters(text(a["message"]), 400));
        return json::object();
      },
      Convention::raw);

  table.add("set_elite", {arg("enabled")}, [&api](const Args& a) {
    const bool enabled = a.flag("enabled");
    api.config().set("elite", enabled);
    // Leaving the elite mode ends the video relay and turns the debug log off as well.
    if (!enabled) {
      if (video::YouTube* youtube = api.video()) youtube->video_stopped();
      set_debug_log(api, false);
    }
    return json{{"elite", enabled}};
  });
}

}  // namespace corvane::bridge
