// Playback on the speaker devices other than Sonos: the device list, one track at a time with its
// media record, transport commands, the playing state and, for the devices that group players,
// the group functions. The page chains the tracks: it sends the next one when the state reports
// `ended`.

#include "bridge/api.hpp"
#include "bridge/areas.hpp"
#include "bridge/speaker_args.hpp"
#include "library/tag_reading.hpp"
#include "outputs/outputs.hpp"
#include "platform/network.hpp"
#include "util/language.hpp"
#include "util/log.hpp"

namespace corvane::bridge {
namespace {

using nlohmann::json;

// Lets the page drive speaker devices, each named by its uid and looked up in the output registry
// at every call, with the answers turned into JSON. Playing a track picks its best version, builds
// a media record with addresses the device can use, then starts it unless a newer play request has
// begun meanwhile. The request number and the active output live in Api and are shared between
// calls. Releasing an output takes the active one back, then stops the named device.
json devices_json(const std::vector<outputs::DeviceRecord>& devices) {
  json list = json::array();
  for (const auto& d : devices) {
    json item{{"uid", d.uid}, {"name", d.name}, {"kind", d.kind}, {"model", d.model}, {"ip", d.ip}};
    // Devices that cannot group have neither key, so a reader must test for groups before reading
    // members.
    if (d.groups) {
      item["groups"] = true;
      item["members"] = d.members;
    }
    list.push_back(std::move(item));
  }
  return list;
}

json state_json(const outputs::OutputState& s) {
  return json{{"state", s.state},
              {"position", s.position},
              {"duration", s.duration},
              {"volume", s.volume ? json(*s.volume) : json(nullptr)},
              {"ended", s.ended}};
}

// Builds the record a device plays from: tags, start position, cover and addresses. Streamed kinds
// get only url_at, while the others also get a direct url and its mime type.
outputs::MediaRecord media_record(Api& api, const library::Track& track, const outputs::Kind& kind,
                                  const std::string& device_host, double position) {
  server::MediaServer& media = api.media();
  // The addresses must be reachable from the device, so they use this computer's address on the
  // side facing it, not loopback.
  const std::string host = platform::local_ip_towards(device_host);
  outputs::MediaRecord m;
  m.title = track.title;
  m.artist = track.artist;
  m.album = track.album;
  m.duration = track.duration;
  m.position = position;
  if (!track.album_key.empty()) {
    if (const auto album = api.library().album_id_for_key(track.album_key))
      m.cover = media.cover_url(*album, host);
  }
  // This branch returns early, leaving url and mime unset, so code that handles a streamed kind
  // must rely on url_at.
  if (kind.streamed) {
    // Streamed by the program itself from its own server: the PCM route waits for conversions.
    m.url_at = [&media, track](double seconds) {
      return media.pcm_url(track, seconds, server::LOOPBACK);
    };
    return m;
  }
  // track is captured by copy because the function may be called after the caller's track is gone.
  // The media server is held by reference and must outlive the record.
  m.url_at = [&media, track, host](double seconds) { return media.pcm_url(track, seconds, host); };
  media.warm(track, true);
  const auto compat = media.compat_url(track, host);
  // The compatible version is preferred when there is one; otherwise the device gets the track's
  // own address.
  m.url = compat ? *compat : media.track_url(track, host);
  // The type must describe what the chosen address serves, not the original file. An address
  // ending in .flac gives the made-up name "track.flac", used only to look up the mime type.
  const std::string extension =
      m.url->ends_with(".flac") ? ".flac" : server::served_extension(track);
  m.mime = std::string(library::mime_type_of(std::filesystem::path("track" + extension)));
  return m;
}

}  // namespace

void register_outputs(FunctionTable& table, Api& api) {
  table.add("outputs_discover", {}, [&api](const Args&) {
    const auto registry = api.outputs();
    // Errors are read after the discovery and from the same registry, and are returned beside the
    // devices found, keyed by family.
    auto devices = registry->discover();
    json errors = json::object();
    for (const auto& [family, message] : registry->errors()) errors[family] = message;
    return json{{"devices", devices_json(devices)}, {"errors", std::move(errors)}};
  });

  table.add("output_play", {arg("uid"), arg("track_id"), arg("position", 0)},
            [&api](const Args& a) {
              library::Library& library = api.library();
              const auto found = library.tracks_by_ids({a.id("track_id")});
              if (found.empty()) return error_record(tr("Aucun titre à lire"));
              // The number is taken only once the track is known to exist, so a bad track id does
              // not cancel a request in progress. It comes before the device lookup and the media
              // record, so a newer request can be noticed after them.
              const long long request = api.next_output_request();
              const std::string uid = a.text("uid");
              const auto device = api.outputs()->get(uid);
              const double position = a["position"].is_null() ? 0 : a.number("position");
              // The best version may be another track than the one asked for; the record and the
              // log line below both use it.
              const library::Track track = library.best_version(found.front());
              const auto media = media_record(api, track, device->kind(), device->host, position);
              // If request 7 is still preparing when request 8 starts, 7 finds 8 here and gives
              // up, so it does not replace the newer track.
              if (api.output_request() != request) {
                log().info("Sorties : demande de lecture n°{} dépassée, abandonnée", request);
                return json::object();
              }
              log().info("Sortie {} : titre {} à {} s", uid, track.id, whole(position));
              // The device becomes the active output only after play returns, so a play that
              // throws leaves the previous one in place.
              device->play(media);
              api.set_active_output(uid);
              return json::object();
            });

  table.add("output_command", {arg("uid"), arg("cmd"), arg("value", nullptr)},
            [&api](const Args& a) {
              api.outputs()->get(a.text("uid"))->command(a.text("cmd"), command_value(a["value"]));
              return json::object();
            });

  table.add("output_state", {arg("uid")}, [&api](const Args& a) {
    return state_json(api.outputs()->get(a.text("uid"))->state());
  });

  table.add("output_players", {arg("uid")}, [&api](const Args& a) {
    json list = json::array();
    for (const auto& p : api.outputs()->get(a.text("uid"))->players())
      list.push_back({{"uid", p.uid}, {"name", p.name}, {"group", p.group}});
    return json{{"players", std::move(list)}};
  });

  table.add("output_set_group", {arg("uid"), arg("member_uids")}, [&api](const Args& a) {
    // Grouping goes through the registry, not one device, and the answer carries the resulting
    // device list.
    return json{
        {"devices", devices_json(api.outputs()->set_group(a.text("uid"), uids(a["member_uids"])))}};
  });

  table.add("output_volumes", {arg("uid")}, [&api](const Args& a) {
    const auto volumes = api.outputs()->get(a.text("uid"))->volumes();
    json members = json::array();
    for (const auto& m : volumes.members)
      members.push_back({{"uid", m.uid}, {"name", m.name}, {"volume", m.volume}});
    return json{{"group", volumes.group}, {"members", std::move(members)}};
  });

  table.add("output_set_member_volume", {arg("uid"), arg("member_uid"), arg("volume")},
            [&api](const Args& a) {
              // The volume is kept between 0 and 100: 130 is sent as 100.
              api.outputs()
                  ->get(a.text("uid"))
                  ->set_member_volume(a.text("member_uid"),
                                      outputs::clamped(a.number("volume"), 0, 100));
              return json::object();
            });

  // Playback moved back to the computer or to another device.
  table.add("output_release", {arg("uid", "")}, [&api](const Args& a) {
    // This comes before the early returns, so it also happens for an empty uid or a device that is
    // no longer known.
    api.take_active_output();
    const std::string uid = a.optional_text("uid").value_or("");
    if (uid.empty()) return json::object();
    std::shared_ptr<outputs::Output> device;
    // Only the lookup is guarded: an unknown device has nothing to stop and counts as released,
    // while an exception from the stop command reaches the caller.
    try {
      device = api.outputs()->get(uid);
    } catch (const outputs::DeviceNotFound&) {
      return json::object();
    }
    device->command("stop", {});
    return json::object();
  });
}

}  // namespace corvane::bridge
