// Favorites: the hearts of the interface, kept by (path, subsong) so they survive rescans and
// apply to loose files as well.

#include "library/library.hpp"
#include "library/statement.hpp"
#include "library/transaction.hpp"
#include "util/time.hpp"

namespace corvane::library {

// Returns the new state: true when the track has just become a favorite, false when it was removed
// or the id is unknown. The DELETE runs first and its row count tells which case applies, so no
// separate lookup is needed.
bool Library::toggle_favorite(std::int64_t track_id) {
  std::lock_guard lock(mutex_);
  const auto track = track_locked(track_id);
  if (!track) return false;
  Transaction tx(db_);
  Statement remove(db_, "DELETE FROM favorites WHERE path = ? AND subsong = ?");
  const bool removed = remove.bind(1, track->path).bind(2, track->subsong).execute() > 0;
  if (!removed) {
    Statement add(db_, "INSERT INTO favorites (path, subsong, added_at) VALUES (?, ?, ?)");
    add.bind(1, track->path).bind(2, track->subsong).bind(3, util::epoch_now()).execute();
  }
  tx.commit();
  return !removed;
}

std::set<TrackKey> Library::favorite_keys() {
  std::lock_guard lock(mutex_);
  std::set<TrackKey> keys;
  Statement s(db_, "SELECT path, subsong FROM favorites");
  while (s.step()) keys.emplace(s.column_text(0), static_cast<int>(s.column_int(1)));
  return keys;
}

// Matches by path alone, so every favorite subsong of a file is returned. A path given twice adds
// nothing, because the keys form a set.
std::set<TrackKey> Library::favorite_keys_of(const std::vector<std::string>& paths) {
  std::set<TrackKey> keys;
  const std::vector<Value> params(paths.begin(), paths.end());
  std::lock_guard lock(mutex_);
  for_each_row_in(db_, "SELECT path, subsong FROM favorites WHERE path IN (", params,
                  [&](const Statement& s) {
                    keys.emplace(s.column_text(0), static_cast<int>(s.column_int(1)));
                  });
  return keys;
}

// Works in three steps: read the rows under the lock, resolve the loose files after releasing it,
// then merge both in the order of the query.
FavoritesList Library::favorites(const FileTracks& file_tracks) {
  // Each favorite is its library row, or a loose file to resolve outside the lock.
  std::vector<std::pair<TrackKey, std::optional<Track>>> rows;
  {
    std::lock_guard lock(mutex_);
    // The LEFT JOIN keeps favorites that have no library row. Column 2 tells the two cases apart,
    // and the track's own columns start at 3. The rowid orders favorites added at the same time,
    // latest first.
    Statement s(db_, "SELECT f.path, f.subsong, t.id IS NOT NULL, " + track_columns("t") +
                         " FROM favorites f LEFT JOIN tracks t ON t.path = f.path AND "
                         "t.subsong = f.subsong ORDER BY f.added_at DESC, f.rowid DESC");
    while (s.step()) {
      TrackKey key{s.column_text(0), static_cast<int>(s.column_int(1))};
      std::optional<Track> track;
      if (s.column_int(2) != 0) track = read_track(s, 3);
      rows.emplace_back(std::move(key), std::move(track));
    }
  }
  std::vector<TrackKey> loose;
  for (const auto& [key, track] : rows)
    if (!track) loose.push_back(key);
  auto resolved = resolve_loose(loose, file_tracks);

  FavoritesList list;
  // Walks `rows` rather than `resolved`, so loose files keep their place among library tracks. A
  // favorite found in neither is only counted as missing; its stored row stays.
  for (auto& [key, track] : rows) {
    if (track) {
      list.tracks.push_back(std::move(*track));
    } else if (auto it = resolved.find(key); it != resolved.end()) {
      list.tracks.push_back(it->second);
    } else {
      ++list.missing;
    }
  }
  return list;
}

}  // namespace corvane::library
