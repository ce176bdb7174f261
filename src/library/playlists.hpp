#pragma once
// The records of user playlists.

#include "library/track.hpp"

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace corvane::library {

// The name of a playlist created with an empty or blank name, and of a rename to one.
inline constexpr std::string_view kNewPlaylistName = "Nouvelle playlist";
inline constexpr std::string_view kUntitledPlaylistName = "Sans titre";

// The most items a playlist holds (an M3U file of 100,000 entries imports whole): every read of it
// decorates each one.
inline constexpr std::int64_t MAX_PLAYLIST_ITEMS = 100000;

// The most playlists the library holds, and the most items all of them hold together: a client
// creating playlists in a loop cannot grow the database without end (a million items are about
// 70 MB).
inline constexpr std::int64_t MAX_PLAYLISTS = 1000;
inline constexpr std::int64_t MAX_PLAYLIST_ITEMS_TOTAL = 1000000;

// A change that would take a playlist past MAX_PLAYLIST_ITEMS; the message is translated.
class PlaylistTooLong : public std::runtime_error {
 public:
  PlaylistTooLong();
};

// A new playlist past MAX_PLAYLISTS; the message is translated.
class TooManyPlaylists : public std::runtime_error {
 public:
  TooManyPlaylists();
};

// A change that would take all playlists together past MAX_PLAYLIST_ITEMS_TOTAL items; the message
// is translated.
class PlaylistsFull : public std::runtime_error {
 public:
  PlaylistsFull();
};

// One playlist in the list of playlists. `track_count` counts every item, missing files included;
// `duration` sums the items found in the library; `album_id` is the album of the first item (by
// position) that the library holds, or nullopt.
struct PlaylistSummary {
  std::int64_t id = 0;
  std::string name;
  double updated_at = 0;
  std::int64_t track_count = 0;
  double duration = 0;
  std::optional<std::int64_t> album_id;
  bool operator==(const PlaylistSummary&) const = default;
};

struct PlaylistEntry {
  Track track;
  std::int64_t position = 0;
};

// One playlist with the tracks its items resolve to, in position order; `missing` counts the
// items that resolve to nothing.
struct PlaylistView {
  std::int64_t id = 0;
  std::string name;
  double created_at = 0;
  double updated_at = 0;
  std::vector<PlaylistEntry> tracks;
  std::int64_t missing = 0;
};

// The outcome of an M3U import: the new playlist, the items added and the entries not found.
struct M3uImport {
  std::int64_t playlist_id = 0;
  std::int64_t added = 0;
  std::int64_t not_found = 0;
  bool operator==(const M3uImport&) const = default;
};

}  // namespace corvane::library
