// Warming before the page plays: the track about to play is made ready and the next ones of the
// page's queue are converted in the background.

#include "bridge/api.hpp"
#include "bridge/areas.hpp"

namespace corvane::bridge {

void register_prepare(FunctionTable& table, Api& api) {
  // A module or a tool-converted track is rendered before the call returns (a failure becomes the
  // error record the page shows); a SID or Amiga conversion is only started, since the page plays
  // it while it grows.
  table.add("prepare", {arg("track_ids")}, [&api](const Args& a) {
    server::MediaServer& media = api.media();
    const auto tracks = api.library().tracks_by_ids(a.ids("track_ids"));
    if (tracks.empty() || !media.has_renderer()) return nlohmann::json::object();
    const std::vector<library::Track> rest(tracks.begin() + 1, tracks.end());
    try {
      media.warm(tracks.front(), false);
    } catch (...) {
      media.prefetch(rest, false);  // the queue moves on past a track that cannot play
      throw;
    }
    media.prefetch(rest, false);
    return nlohmann::json::object();
  });
}

}  // namespace corvane::bridge
