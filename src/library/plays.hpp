#pragma once
// The records of the user's marks on tracks: favorites and plays.

#include "library/track.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace corvane::library {

// The favorites playlist: favorites newest first, resolved to library or loose-file records;
// `missing` counts the favorites that resolve to nothing.
struct FavoritesList {
  std::vector<Track> tracks;
  std::int64_t missing = 0;
};

struct PlayStats {
  std::int64_t count = 0;
  std::optional<double> last_played;  // nullopt for a track never played
  bool operator==(const PlayStats&) const = default;
};

// One row of `plays`, as exported and merged between computers.
struct PlayRow {
  std::string path;
  int subsong = 0;
  std::int64_t count = 0;
  std::optional<double> last_played;
  bool operator==(const PlayRow&) const = default;
};

// A track of the most-played list or the history, with the time of its last play.
struct PlayedTrack {
  Track track;
  std::optional<double> last_played;
};

}  // namespace corvane::library
