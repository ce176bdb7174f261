// What the scan reads from and writes to the database: the known files, the batches of read
// files, the removal of files that have gone.

#include "library/library.hpp"
#include "library/statement.hpp"
#include "library/transaction.hpp"
#include "util/search_fold.hpp"

#include <algorithm>
#include <array>

namespace corvane::library {

std::unordered_map<std::string, KnownFile> Library::_known_files() {
  std::lock_guard lock(mutex_);
  std::unordered_map<std::string, KnownFile> known;
  // The songs of one file share its modification time; should they not, the smallest one makes
  // the file read again.
  Statement s(db_, "SELECT path, MIN(mtime), MIN(kind) FROM tracks GROUP BY path");
  while (s.step()) known.emplace(s.column_text(0), KnownFile{s.column_double(1), s.column_text(2)});
  return known;
}

void Library::_store_batch(const std::vector<FileRecords>& files, double added_at) {
  // The folded texts of search, made before the lock is taken.
  std::vector<std::array<std::string, 3>> folds;
  for (const FileRecords& file : files)
    for (const Track& t : file.records)
      folds.push_back(
          {util::search_fold(t.title), util::search_fold(t.artist), util::search_fold(t.album)});
  std::lock_guard lock(mutex_);
  Transaction tx(db_);
  Statement upsert(
      db_,
      "INSERT INTO tracks (path, subsong, mtime, title, artist, album_artist, album, album_key, "
      "track_no, disc_no, year, genre, duration, added_at, kind, codec, sample_rate, bits, "
      "sub_offset, title_fold, artist_fold, album_fold) "
      "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?) "
      "ON CONFLICT(path, subsong) DO UPDATE SET mtime = excluded.mtime, title = excluded.title, "
      "artist = excluded.artist, album_artist = excluded.album_artist, album = excluded.album, "
      "album_key = excluded.album_key, track_no = excluded.track_no, "
      "disc_no = excluded.disc_no, year = excluded.year, genre = excluded.genre, "
      "duration = excluded.duration, kind = excluded.kind, codec = excluded.codec, "
      "sample_rate = excluded.sample_rate, bits = excluded.bits, "
      "sub_offset = excluded.sub_offset, title_fold = excluded.title_fold, "
      "artist_fold = excluded.artist_fold, album_fold = excluded.album_fold");
  // The songs of a file are numbered {0} or {1..N}: every other row of the path is stale.
  Statement prune(db_, "DELETE FROM tracks WHERE path = ? AND (subsong < ? OR subsong > ?)");
  std::size_t next_fold = 0;
  for (const FileRecords& file : files) {
    if (file.records.empty()) continue;
    int low = file.records.front().subsong;
    int high = low;
    for (const Track& t : file.records) {
      low = std::min(low, t.subsong);
      high = std::max(high, t.subsong);
      const auto& fold = folds[next_fold++];
      const Value values[] = {file.path,      t.subsong,     file.mtime,  t.title,      t.artist,
                              t.album_artist, t.album,       t.album_key, t.track_no,   t.disc_no,
                              t.year,         t.genre,       t.duration,  added_at,     t.kind,
                              t.codec,        t.sample_rate, t.bits,      t.sub_offset, fold[0],
                              fold[1],        fold[2]};
      upsert.reset();
      upsert.bind_all(values).execute();
    }
    prune.reset();
    prune.bind(1, file.path).bind(2, low).bind(3, high).execute();
  }
  tx.commit();
}

void Library::_remove_paths(const std::vector<std::string>& paths) {
  std::lock_guard lock(mutex_);
  Transaction tx(db_);
  Statement remove(db_, "DELETE FROM tracks WHERE path = ?");
  for (const std::string& path : paths) {
    remove.reset();
    remove.bind(1, path).execute();
  }
  tx.commit();
}

}  // namespace corvane::library
