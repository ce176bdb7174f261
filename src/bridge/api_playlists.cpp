// User playlists: the list, one playlist with its tracks, and the changes made from the
// interface.

#include "bridge/api.hpp"
#include "bridge/areas.hpp"
#include "util/language.hpp"

namespace corvane::bridge {
namespace {

using nlohmann::json;

}  // namespace

// Handlers keep only a reference to `api`, so it must outlive the table. Reads answer the page's
// records, and writes go straight to the library and answer an id, a count or an empty object.
void register_playlists(FunctionTable& table, Api& api) {
  table.add("playlists", {}, [&api](const Args&) {
    Decorator decorator = api.decorator();
    json out = json::array();
    for (const auto& p : api.library().playlists()) out.push_back(decorator.playlist_entry(p));
    return out;
  });

  table.add("playlist", {arg("playlist_id")}, [&api](const Args& a) {
    const auto view = api.library().playlist(a.id("playlist_id"), api.file_tracks());
    if (!view) return error_record(tr("Playlist introuvable"));
    Decorator decorator = api.decorator();
    json tracks = json::array();
    for (const auto& entry : view->tracks) {
      // The position belongs to the playlist entry rather than to the track, so it is added once
      // the decorator has built the track's record.
      json t = decorator.track(entry.track);
      t["position"] = entry.position;
      tracks.push_back(std::move(t));
    }
    // Taken before `tracks` is moved into `out` below; read after that, the first track would be
    // gone. An empty playlist has a null cover.
    json cover = tracks.empty() ? json(nullptr) : tracks[0]["cover"];
    json out = json::object();
    out["id"] = view->id;
    out["name"] = view->name;
    out["created_at"] = view->created_at;
    out["updated_at"] = view->updated_at;
    out["missing"] = view->missing;
    out["tracks"] = std::move(tracks);
    out["cover"] = std::move(cover);
    return out;
  });

  // `track_ids` may be left out: its null fallback reads as an empty list, which creates a
  // playlist without tracks. A null name becomes the empty text, but a number is refused by
  // `optional_text`.
  table.add("create_playlist", {arg("name"), arg("track_ids", nullptr)}, [&api](const Args& a) {
    const std::string name = a.optional_text("name").value_or("");
    return json{{"id", api.library().create_playlist(name, a.ids("track_ids"))}};
  });

  table.add("rename_playlist", {arg("playlist_id"), arg("name")}, [&api](const Args& a) {
    api.library().rename_playlist(a.id("playlist_id"), a.optional_text("name").value_or(""));
    return json::object();
  });

  table.add("delete_playlist", {arg("playlist_id")}, [&api](const Args& a) {
    api.library().delete_playlist(a.id("playlist_id"));
    return json::object();
  });

  table.add("add_to_playlist", {arg("playlist_id"), arg("track_ids")}, [&api](const Args& a) {
    return json{{"added", api.library().add_to_playlist(a.id("playlist_id"), a.ids("track_ids"))}};
  });

  // `ids` serves here as a plain reader of integer lists, so the positions fall under the same
  // length limit as track ids.
  table.add("set_playlist_order", {arg("playlist_id"), arg("positions")}, [&api](const Args& a) {
    api.library().set_playlist_order(a.id("playlist_id"), a.ids("positions"));
    return json::object();
  });
}

}  // namespace corvane::bridge
