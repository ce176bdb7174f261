#include "library/schema.hpp"

#include "library/database.hpp"
#include "library/fold_function.hpp"
#include "library/statement.hpp"
#include "library/transaction.hpp"
#include "retro/formats.hpp"

#include <algorithm>
#include <array>
#include <string>
#include <string_view>
#include <vector>

namespace corvane::library {
namespace {

constexpr std::string_view kTables = R"sql(
CREATE TABLE IF NOT EXISTS tracks (
  id INTEGER PRIMARY KEY,
  path TEXT NOT NULL,
  subsong INTEGER NOT NULL DEFAULT 0,
  mtime REAL NOT NULL,
  title TEXT NOT NULL,
  artist TEXT NOT NULL,
  album_artist TEXT NOT NULL,
  album TEXT NOT NULL,
  album_key TEXT NOT NULL,
  track_no INTEGER,
  disc_no INTEGER,
  year TEXT,
  genre TEXT,
  duration REAL,
  added_at REAL NOT NULL,
  kind TEXT NOT NULL DEFAULT 'audio',
  codec TEXT NOT NULL DEFAULT '',
  sample_rate INTEGER NOT NULL DEFAULT 0,
  bits INTEGER NOT NULL DEFAULT 0,
  sub_offset INTEGER NOT NULL DEFAULT 0,
  junk INTEGER NOT NULL DEFAULT 0,
  dup INTEGER NOT NULL DEFAULT 0,
  title_fold TEXT,
  artist_fold TEXT,
  album_fold TEXT,
  UNIQUE (path, subsong)
);
CREATE INDEX IF NOT EXISTS idx_tracks_album_key ON tracks(album_key);
CREATE TABLE IF NOT EXISTS albums (
  id INTEGER PRIMARY KEY,
  key TEXT UNIQUE NOT NULL,
  title TEXT NOT NULL,
  artist TEXT NOT NULL,
  year TEXT,
  track_count INTEGER NOT NULL,
  duration REAL NOT NULL,
  cover_track_id INTEGER,
  added_at REAL NOT NULL,
  retro INTEGER NOT NULL DEFAULT 0,
  title_fold TEXT,
  artist_fold TEXT
);
CREATE TABLE IF NOT EXISTS favorites (
  path TEXT NOT NULL,
  subsong INTEGER NOT NULL DEFAULT 0,
  added_at REAL NOT NULL,
  PRIMARY KEY (path, subsong)
);
CREATE TABLE IF NOT EXISTS plays (
  path TEXT NOT NULL,
  subsong INTEGER NOT NULL DEFAULT 0,
  count INTEGER NOT NULL DEFAULT 0,
  last_played REAL,
  PRIMARY KEY (path, subsong)
);
CREATE TABLE IF NOT EXISTS lyrics (
  path TEXT NOT NULL,
  subsong INTEGER NOT NULL DEFAULT 0,
  found INTEGER NOT NULL,
  synced TEXT,
  plain TEXT,
  fetched_at REAL NOT NULL,
  PRIMARY KEY (path, subsong)
);
CREATE TABLE IF NOT EXISTS playlists (
  id INTEGER PRIMARY KEY,
  name TEXT NOT NULL,
  created_at REAL NOT NULL,
  updated_at REAL NOT NULL
);
CREATE TABLE IF NOT EXISTS playlist_items (
  playlist_id INTEGER NOT NULL REFERENCES playlists(id) ON DELETE CASCADE,
  position INTEGER NOT NULL,
  path TEXT NOT NULL,
  subsong INTEGER NOT NULL DEFAULT 0,
  PRIMARY KEY (playlist_id, position)
);
CREATE TABLE IF NOT EXISTS meta (
  key TEXT PRIMARY KEY,
  value TEXT
);
CREATE TABLE IF NOT EXISTS online_covers (
  album_key TEXT PRIMARY KEY,
  found INTEGER NOT NULL,
  checked_at REAL NOT NULL
);
)sql";

// Indexes on columns that older files gain only through the column migrations, so they are
// made after those. Each serves a view filter, join or order:
//  - (kind, codec): the kind scopes and format chips, the codec list;
//  - artist and album_artist without case: the artist view;
//  - albums by added_at: the album id list and the "recent" order;
//  - plays by count and by last play: the most-played list and the history;
//  - favorites by added_at: the favorites list, newest first;
//  - (album_key, junk, dup, kind, codec): answers "does this album have a visible track in the
//    scope" from the index alone, for every album list and the artists;
//  - title without case with the searched (as stored and folded) and filtered columns: search
//    walks it in title order and stops at its limit without reading the table (a common word
//    takes well under 1 ms instead of a scan of every row). It replaces an index of the same
//    order without the folded columns.
//  - the tracks list's order (artist and album without case, disc, track, path, subsong) with
//    the filtered flags, kind and format: a window of the list (`tracks_page`) walks it instead of
//    sorting every track, and skips the rows before its offset without reading the table.
constexpr std::string_view kLateIndexes = R"sql(
CREATE INDEX IF NOT EXISTS idx_tracks_kind_codec ON tracks(kind, codec);
CREATE INDEX IF NOT EXISTS idx_tracks_artist ON tracks(artist COLLATE NOCASE);
CREATE INDEX IF NOT EXISTS idx_tracks_album_artist ON tracks(album_artist COLLATE NOCASE);
CREATE INDEX IF NOT EXISTS idx_albums_added_at ON albums(added_at);
CREATE INDEX IF NOT EXISTS idx_plays_count ON plays(count, last_played);
CREATE INDEX IF NOT EXISTS idx_plays_last_played ON plays(last_played);
CREATE INDEX IF NOT EXISTS idx_favorites_added_at ON favorites(added_at);
CREATE INDEX IF NOT EXISTS idx_tracks_album_visible ON tracks(album_key, junk, dup, kind, codec);
DROP INDEX IF EXISTS idx_tracks_search;
CREATE INDEX IF NOT EXISTS idx_tracks_search_fold
  ON tracks(title COLLATE NOCASE, artist, album, title_fold, artist_fold, album_fold, kind, codec,
            junk, dup, genre, year);
CREATE INDEX IF NOT EXISTS idx_tracks_listing
  ON tracks(artist COLLATE NOCASE, album COLLATE NOCASE, COALESCE(disc_no, 1),
            COALESCE(track_no, 9999), path, subsong, junk, dup, kind, codec);
)sql";

// A trigram index over the folded title, artist and album for search: a rare text is found
// without reading every row. The table holds no copy of the text (it reads `tracks`); triggers
// keep it in step.
constexpr std::string_view kSearchIndex = R"sql(
CREATE VIRTUAL TABLE tracks_search USING fts5(
  title_fold, artist_fold, album_fold, content='tracks', content_rowid='id', tokenize='trigram');
INSERT INTO tracks_search(tracks_search) VALUES ('rebuild');
)sql";

constexpr std::string_view kSearchTriggers = R"sql(
CREATE TRIGGER IF NOT EXISTS tracks_search_insert AFTER INSERT ON tracks BEGIN
  INSERT INTO tracks_search(rowid, title_fold, artist_fold, album_fold)
    VALUES (new.id, new.title_fold, new.artist_fold, new.album_fold);
END;
CREATE TRIGGER IF NOT EXISTS tracks_search_delete AFTER DELETE ON tracks BEGIN
  INSERT INTO tracks_search(tracks_search, rowid, title_fold, artist_fold, album_fold)
    VALUES ('delete', old.id, old.title_fold, old.artist_fold, old.album_fold);
END;
CREATE TRIGGER IF NOT EXISTS tracks_search_update
  AFTER UPDATE OF id, title_fold, artist_fold, album_fold ON tracks
BEGIN
  INSERT INTO tracks_search(tracks_search, rowid, title_fold, artist_fold, album_fold)
    VALUES ('delete', old.id, old.title_fold, old.artist_fold, old.album_fold);
  INSERT INTO tracks_search(rowid, title_fold, artist_fold, album_fold)
    VALUES (new.id, new.title_fold, new.artist_fold, new.album_fold);
END;
)sql";

// The extensions of the console and game-stream systems (game and stream kinds). Files with these
// extensions that an earlier version stored as modules or Amiga files are read again.
std::vector<std::string_view> console_extensions() {
  std::vector<std::string_view> out;
  for (const auto& [ext, system] : retro::GAME_SYSTEMS) out.push_back(ext);
  for (const auto& [ext, system] : retro::STREAM_SYSTEMS) out.push_back(ext);
  return out;
}

// The columns that the subsong migration carries over from an older `tracks` table.
constexpr std::array<std::string_view, 18> kCarriedColumns = {
    "id",       "path",      "mtime",    "title",   "artist",      "album_artist",
    "album",    "album_key", "track_no", "disc_no", "year",        "genre",
    "duration", "added_at",  "kind",     "codec",   "sample_rate", "bits"};

std::vector<std::string> columns_of(Database& db, std::string_view table) {
  std::vector<std::string> names;
  Statement s(db, "SELECT name FROM pragma_table_info(?)");
  s.bind(1, Value(table));
  while (s.step()) names.push_back(s.column_text(0));
  return names;
}

bool table_exists(Database& db, std::string_view name) {
  Statement s(db, "SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = ?");
  s.bind(1, Value(name));
  return s.step();
}

bool has(const std::vector<std::string>& columns, std::string_view name) {
  return std::find(columns.begin(), columns.end(), name) != columns.end();
}

// "(path LIKE '%.a' OR path LIKE '%.b' …)": LIKE compares ASCII letters without case, and the
// extensions hold neither "%" nor "_".
template <class Extensions>
std::string path_ends_with_any(const Extensions& extensions) {
  std::string sql = "(";
  for (std::string_view ext : extensions) {
    if (sql.size() > 1) sql += " OR ";
    sql.append("path LIKE '%.").append(ext).append("'");
  }
  return sql + ")";
}

void mark_reread_for_missing(Database& db, const std::vector<std::string>& old_columns) {
  if (!has(old_columns, "kind")) db.exec("UPDATE tracks SET mtime = -1");
  if (!has(old_columns, "sample_rate"))
    db.exec("UPDATE tracks SET mtime = -1 WHERE " +
            path_ends_with_any(std::array<std::string_view, 3>{"flac", "wav", "sid"}));
}

// Databases made before multi-song files: `tracks` without `subsong`. Returns true when the old
// table had no `dup` column either (its duplicates were never marked).
bool migrate_subsongs(Database& db) {
  const auto old_columns = columns_of(db, "tracks");
  if (old_columns.empty() || has(old_columns, "subsong")) return false;
  Transaction tx(db);
  db.exec("ALTER TABLE tracks RENAME TO tracks_v4");
  db.exec("DROP INDEX IF EXISTS idx_tracks_album_key");
  db.exec(kTables);
  std::string carried;
  for (std::string_view column : kCarriedColumns) {
    if (!has(old_columns, column)) continue;
    if (!carried.empty()) carried += ", ";
    carried += column;
  }
  db.exec("INSERT INTO tracks (" + carried + ") SELECT " + carried + " FROM tracks_v4");
  db.exec("DROP TABLE tracks_v4");
  db.exec("UPDATE tracks SET mtime = -1 WHERE kind IN ('sid', 'amiga')");
  // A file older still lacks the columns that the column migrations fill by re-reading; the new
  // table has them with their defaults, so mark those rows here as the column migrations would.
  mark_reread_for_missing(db, old_columns);
  tx.commit();
  return !has(old_columns, "dup");
}

bool migrate_columns(Database& db) {
  auto columns = columns_of(db, "tracks");
  auto add = [&](std::string_view column, std::string_view definition) {
    if (has(columns, column)) return;
    db.exec("ALTER TABLE tracks ADD COLUMN " + std::string(column) + " " + std::string(definition));
    columns.emplace_back(column);
  };
  if (!has(columns, "kind")) {
    add("kind", "TEXT NOT NULL DEFAULT 'audio'");
    add("codec", "TEXT NOT NULL DEFAULT ''");
    db.exec("UPDATE tracks SET mtime = -1");
  }
  if (!has(columns, "sample_rate")) {
    add("sample_rate", "INTEGER NOT NULL DEFAULT 0");
    add("bits", "INTEGER NOT NULL DEFAULT 0");
    db.exec("UPDATE tracks SET mtime = -1 WHERE " +
            path_ends_with_any(std::array<std::string_view, 3>{"flac", "wav", "sid"}));
  }
  add("junk", "INTEGER NOT NULL DEFAULT 0");
  bool dup_added = false;
  if (!has(columns, "dup")) {
    add("dup", "INTEGER NOT NULL DEFAULT 0");
    dup_added = true;
  }
  if (!has(columns, "sub_offset")) {
    add("sub_offset", "INTEGER NOT NULL DEFAULT 0");
    db.exec("UPDATE tracks SET mtime = -1 WHERE kind = 'amiga'");
  }
  return dup_added;
}

// The version of util::search_fold that the folded columns were filled with, kept in `meta`.
// Raised whenever the folding changes, so that every stored fold is made again.
constexpr std::string_view kFoldVersion = "1";

std::string meta_value(Database& db, std::string_view key) {
  Statement s(db, "SELECT value FROM meta WHERE key = ?");
  s.bind(1, Value(key));
  return s.step() ? s.column_text(0) : std::string();
}

// The folded columns of search (tracks: title, artist, album; albums: title, artist). A file
// made before them, or folded by another version, gets them filled for every row, and its
// trigram index is dropped to be made again over them. Rows that an older program wrote since
// (folds left NULL) are filled at every open.
void migrate_search_fold(Database& db) {
  for (std::string_view table : {"tracks", "albums"}) {
    const auto columns = columns_of(db, table);
    const std::vector<std::string_view> wanted =
        table == "tracks" ? std::vector<std::string_view>{"title_fold", "artist_fold", "album_fold"}
                          : std::vector<std::string_view>{"title_fold", "artist_fold"};
    for (std::string_view column : wanted)
      if (!has(columns, column))
        db.exec("ALTER TABLE " + std::string(table) + " ADD COLUMN " + std::string(column) +
                " TEXT");
  }
  // A file whose trigram index went missing is made again as a whole (its triggers name it).
  const bool current =
      meta_value(db, "search_fold") == kFoldVersion && table_exists(db, "tracks_search");
  if (!current) {
    db.exec(
        "DROP TRIGGER IF EXISTS tracks_search_insert; DROP TRIGGER IF EXISTS tracks_search_delete;"
        "DROP TRIGGER IF EXISTS tracks_search_update; DROP TABLE IF EXISTS tracks_search;");
  }
  const std::string tracks_where =
      current ? " WHERE title_fold IS NULL OR artist_fold IS NULL OR album_fold IS NULL" : "";
  const std::string albums_where =
      current ? " WHERE title_fold IS NULL OR artist_fold IS NULL" : "";
  db.exec(
      "UPDATE tracks SET title_fold = corvane_fold(title), artist_fold = corvane_fold(artist), "
      "album_fold = corvane_fold(album)" +
      tracks_where);
  db.exec("UPDATE albums SET title_fold = corvane_fold(title), artist_fold = corvane_fold(artist)" +
          albums_where);
  Statement version(db, "INSERT OR REPLACE INTO meta (key, value) VALUES ('search_fold', ?)");
  version.bind(1, Value(kFoldVersion)).execute();
}

}  // namespace

SchemaOutcome open_schema(Database& db) {
  db.exec("PRAGMA foreign_keys = ON");
  add_fold_function(db);
  SchemaOutcome outcome;
  outcome.dup_added = migrate_subsongs(db);

  Transaction tx(db);
  db.exec(kTables);
  outcome.dup_added = migrate_columns(db) || outcome.dup_added;
  db.exec("UPDATE tracks SET codec = 'PSID' WHERE kind = 'sid' AND codec NOT IN ('PSID', 'RSID')");
  db.exec("UPDATE tracks SET mtime = -1 WHERE kind IN ('module', 'amiga') AND mtime <> -1 AND " +
          path_ends_with_any(console_extensions()));
  if (!has(columns_of(db, "albums"), "retro"))
    db.exec("ALTER TABLE albums ADD COLUMN retro INTEGER NOT NULL DEFAULT 0");
  migrate_search_fold(db);
  db.exec(kLateIndexes);
  if (!table_exists(db, "tracks_search")) db.exec(kSearchIndex);
  db.exec(kSearchTriggers);
  // The trigram index's term list, which search reads to narrow two-letter runs.
  db.exec(
      "CREATE VIRTUAL TABLE IF NOT EXISTS temp.tracks_search_terms USING "
      "fts5vocab(main, tracks_search, row)");
  db.exec("DROP TABLE IF EXISTS cloud_tracks");
  for (std::string_view table : {"favorites", "plays", "playlist_items", "lyrics"})
    db.exec("DELETE FROM " + std::string(table) + " WHERE substr(path, 1, 4) = 'ytm:'");
  tx.commit();
  return outcome;
}

}  // namespace corvane::library
