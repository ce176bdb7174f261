// Playback on Sonos groups: discovery, grouping, room volumes and tone, the group's own queue,
// transport commands and the playing state.

#include "bridge/api.hpp"
#include "bridge/areas.hpp"
#include "bridge/speaker_args.hpp"
#include "outputs/sonos_manager.hpp"
#include "util/language.hpp"
#include "util/log.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <climits>
#include <cmath>

namespace corvane::bridge {
namespace {

using nlohmann::json;

// Shared by `sonos_discover` and `sonos_set_group`, so the page reads the zones in one shape
// whether it looked for them or just changed them.
json zones_json(const std::vector<outputs::SonosZone>& zones) {
  json list = json::array();
  for (const auto& z : zones)
    list.push_back({{"uid", z.uid}, {"name", z.name}, {"ip", z.ip}, {"members", z.members}});
  return json{{"zones", std::move(list)}};
}

// A tone value: a number, or a boolean (and its text) for loudness.
double eq_value(const json& value) {
  // Loudness shares the numeric path with bass and treble, so true becomes 1 and false 0, also
  // when they arrive as text. Other text must read as a number: "-3" gives -3 and "loud" throws an
  // ArgumentError.
  if (value.is_boolean()) return value.get<bool>() ? 1 : 0;
  if (value.is_string()) {
    if (value == "true") return 1;
    if (value == "false") return 0;
  }
  return to_number(value, "value");
}

}  // namespace

void register_sonos(FunctionTable& table, Api& api) {
  table.add("sonos_discover", {},
            [&api](const Args&) { return zones_json(api.sonos().discover()); });

  table.add("sonos_players", {}, [&api](const Args&) {
    json list = json::array();
    for (const auto& r : api.sonos().players())
      list.push_back({{"uid", r.uid}, {"name", r.name}, {"group", r.group}});
    return json{{"players", std::move(list)}};
  });

  table.add("sonos_set_group", {arg("coordinator_uid"), arg("member_uids")}, [&api](const Args& a) {
    // The zones that `set_group` returns are the answer, which spares the page a separate
    // discovery after a change of group.
    return zones_json(api.sonos().set_group(a.text("coordinator_uid"), uids(a["member_uids"])));
  });

  table.add("sonos_volumes", {arg("coordinator_uid")}, [&api](const Args& a) {
    // One call gives both the group's volume and each member's, and the page receives them
    // together.
    const auto volumes = api.sonos().member_volumes(a.text("coordinator_uid"));
    json members = json::array();
    for (const auto& m : volumes.members)
      members.push_back({{"uid", m.uid}, {"name", m.name}, {"volume", m.volume}});
    return json{{"group", volumes.group}, {"members", std::move(members)}};
  });

  table.add("sonos_set_member_volume", {arg("member_uid"), arg("volume")}, [&api](const Args& a) {
    api.sonos().set_member_volume(a.text("member_uid"), whole(a.number("volume")));
    return json::object();
  });

  table.add("sonos_eq", {arg("coordinator_uid")}, [&api](const Args& a) {
    json members = json::array();
    for (const auto& m : api.sonos().member_eq(a.text("coordinator_uid"))) {
      members.push_back({{"uid", m.uid},
                         {"name", m.name},
                         {"bass", m.bass},
                         {"treble", m.treble},
                         {"loudness", m.loudness}});
    }
    return json{{"members", std::move(members)}};
  });

  table.add(
      "sonos_set_eq", {arg("member_uid"), arg("setting"), arg("value")}, [&api](const Args& a) {
        // The setting's name is passed on unchecked against any list here; only its value is
        // converted, whichever setting it is for.
        api.sonos().set_member_eq(a.text("member_uid"), a.text("setting"), eq_value(a["value"]));
        return json::object();
      });

  table.add("sonos_play",
            {arg("uid"), arg("track_ids"), arg("index"), arg("position", 0), arg("repeat", "off")},
            [&api](const Args& a) {
              library::Library& library = api.library();
              std::vector<library::Track> tracks;
              for (const auto& t : library.tracks_by_ids(a.ids("track_ids")))
                tracks.push_back(library.best_version(t));
              // Checked before `play`, so a request without a known track leaves the speakers and
              // the active group untouched.
              if (tracks.empty()) return error_record(tr("Aucun titre à lire"));
              const std::string uid = a.text("uid");
              const int index = whole(static_cast<double>(a.id("index")));
              // The fallbacks of 0 and "off" apply only to arguments that were left out. A null
              // sent by the page is kept as null, so it is turned into the same defaults here.
              const double position = a["position"].is_null() ? 0 : a.number("position");
              const std::string repeat = a.optional_text("repeat").value_or("off");
              log().info("Sonos {} : {} titre(s), départ au n°{} à {} s", uid, tracks.size(), index,
                         whole(position));
              // `play` returns the speakers it unmuted. They are logged when there are some, and
              // the page gets the list even when it is empty.
              const auto unmuted = api.sonos().play(uid, tracks, index, position, repeat);
              if (!unmuted.empty())
                log().info("Sonos : sourdine levée sur {}", fmt::join(unmuted, ", "));
              // Recorded only once `play` has returned; if it throws, the previously active group
              // stays recorded. `sonos_release` takes this record back.
              api.set_active_sonos(uid);
              return json{{"unmuted", unmuted}};
            });

  table.add("sonos_command", {arg("uid"), arg("cmd"), arg("value", nullptr)},
            [&api](const Args& a) {
              // `value` is null for commands sent without one, so the raw JSON goes to
              // `command_value` rather than through a typed reader that would refuse null.
              api.sonos().command(a.text("uid"), a.text("cmd"), command_value(a["value"]));
              return json::object();
            });

  table.add("sonos_state", {arg("uid")}, [&api](const Args& a) {
    const auto s = api.sonos().state(a.text("uid"));
    return json{{"state", s.state}, {"position", s.position}, {"duration", s.duration},
                {"index", s.index}, {"ours", s.ours},         {"volume", s.volume}};
  });

  // Playback moved back to the computer: closing the program no longer stops that group.
  table.add("sonos_release", {}, [&api](const Args&) {
    api.take_active_sonos();
    return json::object();
  });
}

}  // namespace corvane::bridge
