// The user's marks on tracks: plays, favorites, the most-played list and the history.

#include "bridge/api.hpp"
#include "bridge/areas.hpp"

#include <algorithm>

namespace corvane::bridge {
namespace {

using nlohmann::json;

// Common to the most-played list and the history. The caller's decorator serves the whole list,
// and the tracks keep the order they came in.
json played_tracks(Decorator& decorator, const std::vector<library::PlayedTrack>& played) {
  json out = json::array();
  for (const auto& p : played) {
    json t = decorator.track(p.track);
    // The key is present on every track, as null when no date is known, so the page need not test
    // for its absence.
    t["last_played"] = p.last_played ? json(*p.last_played) : json(nullptr);
    out.push_back(std::move(t));
  }
  return out;
}

}  // namespace

void register_user_lists(FunctionTable& table, Api& api) {
  table.add("played", {arg("track_id")}, [&api](const Args& a) {
    // Recording the play and reading the count are one library call, and the page gets the number
    // it returns.
    return json{{"count", api.library().record_play(a.id("track_id"))}};
  });

  table.add("toggle_favorite", {arg("track_id")}, [&api](const Args& a) {
    return json{{"favorite", api.library().toggle_favorite(a.id("track_id"))}};
  });

  table.add("favorites", {}, [&api](const Args&) {
    const auto favorites = api.library().favorites(api.file_tracks());
    Decorator decorator = api.decorator();
    json tracks = decorator.tracks(favorites.tracks);
    // Copied before `tracks` is moved into the answer, since the array cannot be read after that.
    // Without favorites the cover is null.
    json cover = tracks.empty() ? json(nullptr) : tracks[0]["cover"];
    return json{
        {"tracks", std::move(tracks)}, {"missing", favorites.missing}, {"cover", std::move(cover)}};
  });

  table.add("most_played", {arg("limit", 50)}, [&api](const Args& a) {
    // Out-of-range limits are brought back instead of refused: 0 gives 1 and 1000 gives 200.
    const std::int64_t limit = std::clamp<std::int64_t>(a.id("limit"), 1, 200);
    Decorator decorator = api.decorator();
    return json{
        {"tracks", played_tracks(decorator, api.library().most_played(limit, api.file_tracks()))}};
  });

  table.add("history", {arg("limit", 100)}, [&api](const Args& a) {
    // Same rule as for the most-played list with a higher ceiling: 1000 gives 500 here.
    const std::int64_t limit = std::clamp<std::int64_t>(a.id("limit"), 1, 500);
    Decorator decorator = api.decorator();
    return json{
        {"tracks", played_tracks(decorator, api.library().history(limit, api.file_tracks()))}};
  });
}

}  // namespace corvane::bridge
