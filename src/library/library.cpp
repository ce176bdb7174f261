/*
 * Answers track, album, cover and `meta` look-ups from one SQLite connection and keeps album rows
 * in step with `tracks`. Opening checks the file before the schema step, then fills in duplicate
 * marks or albums that the stored tracks still lack. The sign of an id tells where a track lives:
 * above 0 in the database, below 0 in memory for the run. The in-memory side is two tables filled
 * together, records by id and id lists by (path, mtime). Functions ending in `_locked` expect the
 * caller to hold `mutex_`.
 */
#include "library/library.hpp"

#include "library/schema.hpp"
#include "library/sqlite_error.hpp"
#include "library/statement.hpp"
#include "library/transaction.hpp"
#include "util/file.hpp"
#include "util/language.hpp"
#include "util/text.hpp"
#include "util/time.hpp"

#include <sqlite3.h>

#include <cmath>
#include <stdexcept>
#include <system_error>
#include <unordered_map>
#include <unordered_set>

namespace corvane::library {
namespace {

// Other processes of the program may hold the file; wait this long for their lock.
constexpr int kBusyTimeoutMs = 5000;

// Errors that say the file itself is not a sound database (rather than busy or unreachable).
bool is_damage(int code) {
  // Extended result codes carry the primary code in their low byte, so masking catches every
  // variant: SQLITE_CORRUPT_VTAB is 267, and 267 & 0xFF is 11, SQLITE_CORRUPT.
  const int primary = code & 0xFF;
  return primary == SQLITE_CORRUPT || primary == SQLITE_NOTADB;
}

// Runs from the constructor's initializer list, before the constructor body and its own try block
// exist, so damage found while connecting has to be translated here.
Database open_database(const std::filesystem::path& file) {
  try {
    return Database(file);
  } catch (const SqliteError& e) {
    // Other errors, such as a busy or unreachable file, keep their SqliteError type, so the caller
    // doesn't mistake them for damage.
    if (is_damage(e.code())) throw LibraryDamaged(file, e.reason());
    throw;
  }
}

// SQLite's quick check, before anything writes: the first problem it reports, or nothing.
std::optional<std::string> integrity_problem(Database& db) {
  Statement s(db, "PRAGMA quick_check(1)");
  if (!s.step()) return "quick_check";
  const std::string first = s.column_text(0);
  return first == "ok" ? std::nullopt : std::optional(first);
}

}  // namespace

LibraryDamaged::LibraryDamaged(const std::filesystem::path& file, const std::string& reason)
    : std::runtime_error(
          tr("La bibliothèque {path} est endommagée ({msg}) : elle a été laissée telle quelle.",
             {{"path", file}, {"msg", reason}})) {}

Library::Library(const std::filesystem::path& file) : db_(open_database(file)) {
  bool dup_added = false;
  {
    // The lock covers only the set-up. It is released at the end of this block so that the
    // duplicate grouping below can run outside it.
    std::lock_guard lock(mutex_);
    db_.set_busy_timeout(kBusyTimeoutMs);
    // Statement journals (SQLite opens one for each write inside a batch that it may have to undo
    // alone) and sorts stay in memory: as temporary files they cost about twenty page writes per
    // stored file, most of a scan's time.
    db_.exec("PRAGMA temp_store = MEMORY");
    // The check must come before open_schema, which may write: a damaged file then leaves by
    // exception still untouched. Damage can also surface as an SqliteError from either step, and
    // is turned into the same LibraryDamaged.
    try {
      if (const auto problem = integrity_problem(db_)) throw LibraryDamaged(file, *problem);
      dup_added = open_schema(db_).dup_added;
    } catch (const SqliteError& e) {
      if (is_damage(e.code())) throw LibraryDamaged(file, e.reason());
      throw;
    }
  }
  // A newly added `dup` column holds no grouping result yet, so the marks are computed once here
  // instead of waiting for a scan.
  if (dup_added) _mark_duplicates();
  // A scan cut short by the end of the process stored tracks whose albums were not built yet.
  const bool albums_missing = !_query(
                                   "SELECT 1 FROM (SELECT DISTINCT album_key AS k FROM tracks) "
                                   "WHERE k NOT IN (SELECT key FROM albums) LIMIT 1")
                                   .empty();
  // One album key in `tracks` without a row in `albums` is enough to trigger the rebuild, which
  // covers all keys at once.
  if (albums_missing) _rebuild_albums();
}

std::vector<Row> Library::_query(std::string_view sql, const std::vector<Value>& params) {
  std::lock_guard lock(mutex_);
  return query_rows(db_, sql, params);
}

std::optional<std::string> Library::_meta(std::string_view key) {
  std::lock_guard lock(mutex_);
  Statement s(db_, "SELECT value FROM meta WHERE key = ?");
  s.bind(1, key);
  // A missing key and a key stored with NULL look the same to the caller.
  if (!s.step() || s.is_null(0)) return std::nullopt;
  return s.column_text(0);
}

void Library::_set_meta(std::string_view key, std::string_view value) {
  std::lock_guard lock(mutex_);
  Statement s(db_, "INSERT OR REPLACE INTO meta (key, value) VALUES (?, ?)");
  s.bind(1, key).bind(2, value).execute();
}

// Expects `mutex_` held: it reads the ephemeral table and shares one prepared statement between
// calls. Negative ids are answered from memory without touching the database; the others, 0
// included, go through the statement.
std::optional<Track> Library::track_locked(std::int64_t id) {
  if (id < 0) {
    auto it = ephemeral_.find(id);
    if (it == ephemeral_.end()) return std::nullopt;
    return it->second;
  }
  // The busiest look-up (every media request asks it): prepared once, reset after each use so
  // that it never holds the database's read lock between calls.
  if (!track_by_id_) {
    track_by_id_.emplace(db_, "SELECT " + track_columns() + " FROM tracks WHERE id = ?");
  }
  auto& s = *track_by_id_;
  // The destructor resets the statement on every way out: no row, a record returned, or an
  // exception from binding, stepping or reading. The returned record is built before the reset
  // runs, so its columns are still readable.
  struct ResetAfter {
    Statement& s;
    ~ResetAfter() { s.reset(); }
  } reset_after{s};
  s.bind(1, Value(id));
  if (!s.step()) return std::nullopt;
  return read_track(s);
}

std::optional<Track> Library::track(std::int64_t id) {
  std::lock_guard lock(mutex_);
  return track_locked(id);
}

// Works in two passes, because an IN list neither keeps the order asked for nor repeats a row. For
// ids 7, -2, 7 the statement fetches 7 once, and the second pass gives 7, -2, 7.
std::vector<Track> Library::tracks_by_ids(const std::vector<std::int64_t>& ids) {
  std::lock_guard lock(mutex_);
  std::vector<Value> wanted;
  std::unordered_set<std::int64_t> seen;
  for (std::int64_t id : ids)
    if (id > 0 && seen.insert(id).second) wanted.emplace_back(id);

  std::unordered_map<std::int64_t, Track> found;
  found.reserve(wanted.size());
  // The SQL stops at the open parenthesis because for_each_row_in completes the list of values.
  for_each_row_in(db_, "SELECT " + track_columns() + " FROM tracks WHERE id IN (", wanted,
                  [&](const Statement& s) {
                    Track t = read_track(s);
                    found.emplace(t.id, std::move(t));
                  });

  std::vector<Track> out;
  out.reserve(ids.size());
  // Records are copied out of `found`, not moved, since a repeated id needs the same record again.
  // Id 0 matches neither branch and is skipped.
  for (std::int64_t id : ids) {
    if (id > 0) {
      if (auto it = found.find(id); it != found.end()) out.push_back(it->second);
    } else if (id < 0) {
      if (auto it = ephemeral_.find(id); it != ephemeral_.end()) out.push_back(it->second);
    }
  }
  return out;
}

// The key includes the modification time, so songs read from an earlier version of the file are
// not mixed in. Songs with subsong 0 are left out, unlike in _ephemeral_tracks.
std::vector<Track> Library::ephemeral_subsongs_locked(const Track& track) {
  std::vector<Track> out;
  auto it = ephemeral_index_.find({track.path, track.mtime});
  if (it == ephemeral_index_.end()) return out;
  for (std::int64_t id : it->second) {
    // at() throws for an id absent from `ephemeral_`; it relies on _add_ephemeral entering each id
    // in both tables under one lock.
    const Track& song = ephemeral_.at(id);
    if (song.subsong > 0) out.push_back(song);
  }
  std::stable_sort(out.begin(), out.end(),
                   [](const Track& a, const Track& b) { return a.subsong < b.subsong; });
  return out;
}

// The track itself is resolved first, since its record supplies the path and tells which store to
// ask. Database rows are matched by path alone, without the modification time used for ephemeral
// ones.
std::vector<Track> Library::subsongs_of(std::int64_t id) {
  std::lock_guard lock(mutex_);
  const auto self = track_locked(id);
  if (!self || self->subsong == 0) return {};
  if (self->ephemeral) return ephemeral_subsongs_locked(*self);
  std::vector<Track> out;
  Statement s(db_, "SELECT " + track_columns() +
                       " FROM tracks WHERE path = ? AND subsong > 0 ORDER BY subsong");
  s.bind(1, self->path);
  while (s.step()) out.push_back(read_track(s));
  return out;
}

std::optional<Album> Library::album_row(std::int64_t album_id) {
  std::lock_guard lock(mutex_);
  Statement s(db_, "SELECT " + album_columns() + " FROM albums WHERE id = ?");
  s.bind(1, Value(album_id));
  if (!s.step()) return std::nullopt;
  return read_album(s);
}

std::vector<std::int64_t> Library::album_ids() {
  std::lock_guard lock(mutex_);
  std::vector<std::int64_t> ids;
  // The id settles ties, so albums with the same `added_at` keep a stable order between calls.
  Statement s(db_, "SELECT id FROM albums ORDER BY added_at DESC, id DESC");
  while (s.step()) ids.push_back(s.column_int(0));
  return ids;
}

std::optional<std::int64_t> Library::album_id_for_key(std::string_view key) {
  std::lock_guard lock(mutex_);
  Statement s(db_, "SELECT id FROM albums WHERE key = ?");
  s.bind(1, key);
  if (!s.step()) return std::nullopt;
  return s.column_int(0);
}

std::optional<Track> Library::cover_track(std::int64_t album_id) {
  std::lock_guard lock(mutex_);
  Statement s(db_, "SELECT cover_track_id FROM albums WHERE id = ?");
  s.bind(1, Value(album_id));
  if (!s.step() || s.is_null(0)) return std::nullopt;
  const std::int64_t track_id = s.column_int(0);
  // Only library rows can be covers. Without this test a negative value would reach the ephemeral
  // branch of track_locked.
  if (track_id <= 0) return std::nullopt;
  return track_locked(track_id);
}

// The LEFT JOIN keeps an album whose cover track no longer exists; its track columns then come
// back NULL and `cover_track` stays empty.
std::vector<AlbumCoverFacts> Library::album_cover_facts(const std::vector<std::int64_t>& ids) {
  std::vector<AlbumCoverFacts> out;
  const std::vector<Value> params(ids.begin(), ids.end());
  std::lock_guard lock(mutex_);
  for_each_row_in(db_,
                  "SELECT " + album_columns("a") + ", " + track_columns("t") +
                      " FROM albums a LEFT JOIN tracks t ON t.id = a.cover_track_id "
                      "WHERE a.id IN (",
                  params, [&](const Statement& s) {
                    // Track columns follow the album columns in the same row, so this offset must
                    // match the number of columns that album_columns lists.
                    const int track_first = ALBUM_COLUMN_COUNT;
                    AlbumCoverFacts facts{read_album(s), std::nullopt};
                    if (!s.is_null(track_first)) facts.cover_track = read_track(s, track_first);
                    out.push_back(std::move(facts));
                  });
  return out;
}

std::unordered_map<std::string, std::int64_t> Library::album_ids_for_keys(
    const std::vector<std::string>& keys) {
  std::unordered_map<std::string, std::int64_t> ids;
  const std::vector<Value> params(keys.begin(), keys.end());
  std::lock_guard lock(mutex_);
  for_each_row_in(db_, "SELECT key, id FROM albums WHERE key IN (", params,
                  [&](const Statement& s) { ids[s.column_text(0)] = s.column_int(1); });
  return ids;
}

// Nullopt means that no look-up is recorded, which differs from a record with `found` false, a
// look-up that came back empty.
std::optional<OnlineCoverStatus> Library::online_cover_status(std::string_view key) {
  std::lock_guard lock(mutex_);
  Statement s(db_, "SELECT found, checked_at FROM online_covers WHERE album_key = ?");
  s.bind(1, key);
  if (!s.step()) return std::nullopt;
  return OnlineCoverStatus{s.column_int(0) != 0, s.column_double(1)};
}

void Library::set_online_cover_status(std::string_view key, bool found) {
  std::lock_guard lock(mutex_);
  Statement s(
      db_, "INSERT OR REPLACE INTO online_covers (album_key, found, checked_at) VALUES (?, ?, ?)");
  s.bind(1, key).bind(2, found).bind(3, util::epoch_now()).execute();
}

void Library::clear_online_cover_misses() {
  std::lock_guard lock(mutex_);
  db_.exec("DELETE FROM online_covers WHERE found = 0");
}

void Library::set_duration(std::int64_t track_id, double seconds) {
  // Tested before the store is chosen, so neither memory nor the database, nor an album total
  // summed from it, can receive NaN, infinity or a negative value. Zero is accepted.
  if (!std::isfinite(seconds) || seconds < 0)
    throw std::invalid_argument("durée invalide : " + std::to_string(seconds));
  std::lock_guard lock(mutex_);
  if (track_id < 0) {
    if (auto it = ephemeral_.find(track_id); it != ephemeral_.end()) it->second.duration = seconds;
    return;
  }
  Transaction tx(db_);
  Statement update(db_, "UPDATE tracks SET duration = ? WHERE id = ?");
  // No row changed means the id is unknown: leaving without a commit also keeps the album totals
  // and the scan marks as they were.
  if (update.bind(1, seconds).bind(2, Value(track_id)).execute() == 0) return;
  // Must follow the track update, because the sum reads the new value inside the same transaction.
  // With tracks of 0 and 200 seconds, setting the first to 100 makes the album 300.
  Statement album(db_,
                  "UPDATE albums SET duration = (SELECT COALESCE(SUM(t.duration), 0) FROM tracks t "
                  "WHERE t.album_key = albums.key) "
                  "WHERE key = (SELECT album_key FROM tracks WHERE id = ?)");
  album.bind(1, Value(track_id)).execute();
  // Duplicates are told apart by duration too: the next scan groups them again.
  Statement marks(db_, "DELETE FROM meta WHERE key = ?");
  marks.bind(1, MARKS_META).execute();
  tx.commit();
}

void Library::backup_db(const std::filesystem::path& target) {
  std::filesystem::path temporary = target;
  temporary += ".tmp";
  util::write_file_atomically(
      target,
      [&](const std::filesystem::path& file) {
        // The copy's connection lives only inside this callback, so it is closed before the
        // temporary file is renamed over the target. The library lock is taken after the copy is
        // opened and covers just the copying.
        Database copy(file);
        std::lock_guard lock(mutex_);
        db_.copy_to(copy);
      },
      temporary);
}

// Deletes first, then upserts one row per album key; with `tracks` empty, nothing is inserted. The
// `WHERE true` is needed: without it SQLite's parser would take the ON of ON CONFLICT for a join
// condition. The track with the lowest id becomes the cover track. The statement calls
// corvane_fold, so that function must be registered on this connection.
void Library::_rebuild_albums() {
  std::lock_guard lock(mutex_);
  Transaction tx(db_);
  db_.exec("DELETE FROM albums WHERE key NOT IN (SELECT album_key FROM tracks)");
  // MIN and MAX on text compare byte-wise (BINARY collation); MAX over the 0/1 test of every
  // track tells whether any track is not ordinary audio.
  db_.exec(
      "INSERT INTO albums (key, title, artist, year, track_count, duration, cover_track_id, "
      "added_at, retro, title_fold, artist_fold) "
      "SELECT album_key, MIN(album), MIN(album_artist), MAX(year), COUNT(*), "
      "COALESCE(SUM(duration), 0), MIN(id), MIN(added_at), MAX(kind <> 'audio'), "
      "corvane_fold(MIN(album)), corvane_fold(MIN(album_artist)) "
      "FROM tracks WHERE true GROUP BY album_key "
      "ON CONFLICT(key) DO UPDATE SET title = excluded.title, artist = excluded.artist, "
      "year = excluded.year, track_count = excluded.track_count, duration = excluded.duration, "
      "cover_track_id = excluded.cover_track_id, retro = excluded.retro, "
      "title_fold = excluded.title_fold, artist_fold = excluded.artist_fold");
  tx.commit();
}

std::vector<Track> Library::_add_ephemeral(const std::string& path, double mtime,
                                           std::vector<Track> records) {
  const double now = util::epoch_now();
  std::lock_guard lock(mutex_);
  // Creates the list on first use; a later call with the same path and time appends to it. The
  // time is compared exactly, as a double.
  auto& ids = ephemeral_index_[{path, mtime}];
  for (Track& record : records) {
    // Counts down from 0, so the first record gets -1 and the next -2, which can't collide with
    // the positive ids of library rows.
    record.id = --last_ephemeral_id_;
    record.path = path;
    record.mtime = mtime;
    record.added_at = now;
    record.junk = false;
    record.dup = 0;
    record.ephemeral = true;
    ids.push_back(record.id);
    // Stored as a copy once all fields are set, because the same records, now with their ids, go
    // back to the caller.
    ephemeral_[record.id] = record;
  }
  return records;
}

std::vector<Track> Library::_ephemeral_tracks(const std::string& path, double mtime) {
  std::lock_guard lock(mutex_);
  std::vector<Track> out;
  auto it = ephemeral_index_.find({path, mtime});
  if (it == ephemeral_index_.end()) return out;
  for (std::int64_t id : it->second) out.push_back(ephemeral_.at(id));
  // A stable sort keeps songs with equal subsong numbers in the order they were added.
  std::stable_sort(out.begin(), out.end(),
                   [](const Track& a, const Track& b) { return a.subsong < b.subsong; });
  return out;
}

void Library::on_scan_done(std::function<void()> callback) {
  std::lock_guard lock(mutex_);
  scan_done_.push_back(std::move(callback));
}

void Library::_run_scan_done() {
  std::vector<std::function<void()>> callbacks;
  {
    std::lock_guard lock(mutex_);
    // Copying the list lets the callbacks run without the lock, so a slow one doesn't hold up
    // other threads. A callback added meanwhile waits for the next run.
    callbacks = scan_done_;
  }
  // An exception from one callback reaches the caller and skips those after it.
  for (auto& callback : callbacks) callback();
}

}  // namespace corvane::library
