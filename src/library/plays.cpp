// Play counts, the time of the last play, the plays exchange between computers, and the two
// dynamic playlists built from them (most played, history).

#include "library/library.hpp"
#include "library/statement.hpp"
#include "library/transaction.hpp"
#include "util/time.hpp"

#include <cmath>

namespace corvane::library {

// Maintains one play record for a (path, subsong) pair and builds the ranked lists from those
// records. record_play translates a library id into that pair and raises its count, while
// all_plays and merge_plays carry records between libraries. Both lists go through played_list,
// which reads candidates under mutex_ and then resolves loose files, hides duplicates and applies
// the limit after releasing it. An unknown track id records nothing and returns 0.
std::int64_t Library::record_play(std::int64_t track_id) {
  std::lock_guard lock(mutex_);
  const auto track = track_locked(track_id);
  if (!track) return 0;
  // One statement, so two plays reported at once both count.
  Statement s(db_,
              "INSERT INTO plays (path, subsong, count, last_played) VALUES (?, ?, 1, ?) "
              "ON CONFLICT (path, subsong) DO UPDATE SET count = count + 1, "
              "last_played = excluded.last_played RETURNING count");
  s.bind(1, track->path).bind(2, track->subsong).bind(3, util::epoch_now());
  const std::int64_t count = s.step() ? s.column_int(0) : 0;
  // The statement has given its RETURNING row but has not finished; the reset ends it, which lets
  // the write complete.
  s.reset();
  return count;
}

std::map<TrackKey, std::int64_t> Library::play_counts() {
  std::lock_guard lock(mutex_);
  std::map<TrackKey, std::int64_t> counts;
  Statement s(db_, "SELECT path, subsong, count FROM plays");
  while (s.step())
    counts.emplace(TrackKey{s.column_text(0), static_cast<int>(s.column_int(1))}, s.column_int(2));
  return counts;
}

// Paths without a play record are simply absent from the map, and a path with several played
// subsongs gives an entry for each.
std::map<TrackKey, std::int64_t> Library::play_counts_of(const std::vector<std::string>& paths) {
  std::map<TrackKey, std::int64_t> counts;
  const std::vector<Value> params(paths.begin(), paths.end());
  std::lock_guard lock(mutex_);
  // The SQL stops at the open parenthesis because the helper completes the IN list from `params`.
  for_each_row_in(db_, "SELECT path, subsong, count FROM plays WHERE path IN (", params,
                  [&](const Statement& s) {
                    counts.emplace(TrackKey{s.column_text(0), static_cast<int>(s.column_int(1))},
                                   s.column_int(2));
                  });
  return counts;
}

std::int64_t Library::play_count(std::string_view path, int subsong) {
  return play_stats(path, subsong).count;
}

// A pair without a row gives the default record, a count of 0 and no time, so play_count returns 0
// for it.
PlayStats Library::play_stats(std::string_view path, int subsong) {
  std::lock_guard lock(mutex_);
  Statement s(db_, "SELECT count, last_played FROM plays WHERE path = ? AND subsong = ?");
  s.bind(1, path).bind(2, subsong);
  if (!s.step()) return {};
  return {s.column_int(0), s.column_optional_double(1)};
}

// The fixed sort order makes equal contents export identically, and rows with a zero count are
// left out.
std::vector<PlayRow> Library::all_plays() {
  std::lock_guard lock(mutex_);
  std::vector<PlayRow> rows;
  Statement s(db_,
              "SELECT path, subsong, count, last_played FROM plays WHERE count > 0 "
              "ORDER BY path, subsong");
  while (s.step())
    rows.push_back({s.column_text(0), static_cast<int>(s.column_int(1)), s.column_int(2),
                    s.column_optional_double(3)});
  return rows;
}

// Takes the maximum, not the sum, so merging the same rows twice changes nothing the second time.
// A local record of 5 plays at time 100 merged with 3 plays at time 200 becomes 5 plays at 200.
std::int64_t Library::merge_plays(const std::vector<PlayRow>& rows) {
  std::lock_guard lock(mutex_);
  Transaction tx(db_);
  // A known pair changes only when the incoming row has more plays or a later play (a missing
  // time counts as 0); it then keeps the higher count and the later time.
  Statement s(db_,
              "INSERT INTO plays (path, subsong, count, last_played) VALUES (?, ?, ?, ?) "
              "ON CONFLICT (path, subsong) DO UPDATE SET "
              "count = max(count, excluded.count), "
              "last_played = CASE WHEN COALESCE(excluded.last_played, 0) > "
              "COALESCE(last_played, 0) THEN excluded.last_played ELSE last_played END "
              "WHERE excluded.count > count OR "
              "COALESCE(excluded.last_played, 0) > COALESCE(last_played, 0)");
  std::int64_t changed = 0;
  for (const auto& row : rows) {
    // Invalid rows are skipped without failing the rest. An infinite time would win against every
    // real one, and SQLite stores NaN as NULL.
    if (row.count < 0 || (row.last_played && !std::isfinite(*row.last_played))) continue;
    s.bind(1, row.path).bind(2, row.subsong).bind(3, Value(row.count)).bind(4, row.last_played);
    changed += s.execute();
    s.reset();
  }
  tx.commit();
  return changed;
}

std::vector<PlayedTrack> Library::played_list(bool history, std::int64_t limit,
                                              const FileTracks& file_tracks) {
  // SQLite reads a negative LIMIT as no limit, so such values must stop here.
  if (limit < 1) return {};
  struct Candidate {
    TrackKey key;
    std::optional<double> last_played;
    std::optional<Track> track;
  };
  std::vector<Candidate> rows;
  {
    std::lock_guard lock(mutex_);
    // Twice the limit leaves room for the rows skipped below.
    Statement s(db_, "SELECT p.path, p.subsong, p.last_played, t.id IS NOT NULL, " +
                         track_columns("t") +
                         " FROM plays p LEFT JOIN tracks t ON t.path = p.path AND "
                         "t.subsong = p.subsong WHERE p.count > 0" +
                         (history ? " AND p.last_played IS NOT NULL "
                                    "ORDER BY p.last_played DESC"
                                  : " ORDER BY p.count DESC, p.last_played DESC") +
                         " LIMIT ?");
    // The doubling is capped to avoid overflow. A limit of 10 reads up to 20 candidates; if 12 of
    // them are skipped, the list ends with 8.
    s.bind(1, Value(limit > INT64_MAX / 2 ? INT64_MAX : limit * 2));
    while (s.step()) {
      Candidate c{{s.column_text(0), static_cast<int>(s.column_int(1))},
                  s.column_optional_double(2),
                  std::nullopt};
      if (s.column_int(3) != 0) c.track = read_track(s, 4);
      rows.push_back(std::move(c));
    }
  }
  std::vector<TrackKey> loose;
  for (const auto& c : rows)
    if (!c.track) loose.push_back(c.key);
  const auto resolved = resolve_loose(loose, file_tracks);

  // Read once, so a single setting governs the whole list.
  const bool dups = hide_dups();
  std::set<TrackKey> taken;
  std::vector<PlayedTrack> out;
  // Candidates keep their SQL order. The loose lookup comes first because the duplicate test needs
  // a track, and a key is marked as taken after both tests have passed.
  for (auto& c : rows) {
    if (!c.track) {
      auto it = resolved.find(c.key);
      if (it == resolved.end()) continue;
      c.track = it->second;
    }
    if (dups && c.track->dup > 0) continue;
    if (!taken.insert(c.key).second) continue;
    out.push_back({std::move(*c.track), c.last_played});
    // Testing after the push is enough because limit is at least 1 here.
    if (static_cast<std::int64_t>(out.size()) == limit) break;
  }
  return out;
}

std::vector<PlayedTrack> Library::most_played(std::int64_t limit, const FileTracks& file_tracks) {
  return played_list(false, limit, file_tracks);
}

std::vector<PlayedTrack> Library::history(std::int64_t limit, const FileTracks& file_tracks) {
  return played_list(true, limit, file_tracks);
}

}  // namespace corvane::library
