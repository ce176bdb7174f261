/*
 * Asks the provider once for every song of the distinct files named by the keys, then keeps only
 * the songs whose key was requested.
 */
#include "library/loose_files.hpp"

#include <set>

namespace corvane::library {

std::map<TrackKey, Track> resolve_loose(const std::vector<TrackKey>& keys,
                                        const FileTracks& file_tracks) {
  std::map<TrackKey, Track> out;
  if (keys.empty() || !file_tracks) return out;
  std::vector<std::string> paths;
  std::set<std::string> seen;
  for (const auto& key : keys)
    if (seen.insert(key.first).second) paths.push_back(key.first);
  const std::set<TrackKey> wanted(keys.begin(), keys.end());
  for (Track& track : file_tracks(paths, kDefaultSidLength)) {
    TrackKey key{track.path, track.subsong};
    // try_emplace keeps the first record of a key; the key copies the path before the track is
    // moved.
    if (wanted.contains(key)) out.try_emplace(std::move(key), std::move(track));
  }
  return out;
}

}  // namespace corvane::library
