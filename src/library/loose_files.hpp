#pragma once
// How the user's lists (favorites, plays, playlists) reach files that the library does not hold.

#include "library/track.hpp"

#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace corvane::library {

// The length given to SID songs whose length no song-length file knows, in seconds.
inline constexpr int kDefaultSidLength = 180;

// A file's identity in everything the user owns: (path, subsong).
using TrackKey = std::pair<std::string, int>;

// The track records of a list of file paths, in path order, every song of a file in song order:
// library rows when the library holds the exact path, else ephemeral tracks; paths of no known
// kind and files that cannot be examined are left out. The second argument is the SID length.
// The folder scan provides it (`file_tracks`); an empty function resolves nothing, so every
// loose file then counts as missing.
using FileTracks = std::function<std::vector<Track>(const std::vector<std::string>&, int)>;

// The loose-file records of `keys` (those that resolve), by key. Calls `file_tracks` once, with
// each path once, and must be called without the library lock held.
std::map<TrackKey, Track> resolve_loose(const std::vector<TrackKey>& keys,
                                        const FileTracks& file_tracks);

}  // namespace corvane::library
