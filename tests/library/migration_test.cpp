// Opening database files made by earlier versions: each schema below is one that earlier versions
// wrote, built here with its rows, then opened by the current Library.

#include "library/database.hpp"
#include "library/library.hpp"
#include "support.hpp"

#include <gtest/gtest.h>

#include <map>
#include <set>

namespace corvane::library {
namespace {

using testing::TempDir;

// Before kinds and multi-song files.
constexpr const char* kSchemaV1 = R"sql(
CREATE TABLE tracks (
  id INTEGER PRIMARY KEY, path TEXT UNIQUE NOT NULL, mtime REAL NOT NULL, title TEXT NOT NULL,
  artist TEXT NOT NULL, album_artist TEXT NOT NULL, album TEXT NOT NULL, album_key TEXT NOT NULL,
  track_no INTEGER, disc_no INTEGER, year TEXT, genre TEXT, duration REAL, added_at REAL NOT NULL);
CREATE INDEX idx_tracks_album_key ON tracks(album_key);
CREATE TABLE albums (
  id INTEGER PRIMARY KEY, key TEXT UNIQUE NOT NULL, title TEXT NOT NULL, artist TEXT NOT NULL,
  year TEXT, track_count INTEGER NOT NULL, duration REAL NOT NULL, cover_track_id INTEGER,
  added_at REAL NOT NULL);
CREATE TABLE favorites (path TEXT NOT NULL, subsong INTEGER NOT NULL DEFAULT 0,
  added_at REAL NOT NULL, PRIMARY KEY (path, subsong));
CREATE TABLE plays (path TEXT NOT NULL, subsong INTEGER NOT NULL DEFAULT 0,
  count INTEGER NOT NULL DEFAULT 0, last_played REAL, PRIMARY KEY (path, subsong));
CREATE TABLE cloud_tracks (id INTEGER PRIMARY KEY, url TEXT);
INSERT INTO tracks VALUES (7, '/m/a/01.mp3', 1000, 'One', 'A', 'A', 'X', 'a\x', 1, NULL, '1990', '', 180, 50);
INSERT INTO tracks VALUES (19, '/m/a/02.FLAC', 1000, 'Two', 'A', 'A', 'X', 'a\x', 2, NULL, '1990', '', 200, 50);
INSERT INTO albums VALUES (3, 'a\x', 'X', 'A', '1990', 2, 380, 7, 50);
INSERT INTO favorites VALUES ('/m/a/01.mp3', 0, 1), ('ytm:abc', 0, 2);
INSERT INTO plays VALUES ('ytm:def', 0, 4, 3), ('/m/a/02.FLAC', 0, 2, 5);
INSERT INTO cloud_tracks VALUES (1, 'x');
)sql";

// Kinds and formats, still one row per file.
constexpr const char* kSchemaV4 = R"sql(
CREATE TABLE tracks (
  id INTEGER PRIMARY KEY, path TEXT UNIQUE NOT NULL, mtime REAL NOT NULL, title TEXT NOT NULL,
  artist TEXT NOT NULL, album_artist TEXT NOT NULL, album TEXT NOT NULL, album_key TEXT NOT NULL,
  track_no INTEGER, disc_no INTEGER, year TEXT, genre TEXT, duration REAL, added_at REAL NOT NULL,
  kind TEXT NOT NULL DEFAULT 'audio', codec TEXT NOT NULL DEFAULT '',
  sample_rate INTEGER NOT NULL DEFAULT 0, bits INTEGER NOT NULL DEFAULT 0);
CREATE INDEX idx_tracks_album_key ON tracks(album_key);
CREATE TABLE albums (
  id INTEGER PRIMARY KEY, key TEXT UNIQUE NOT NULL, title TEXT NOT NULL, artist TEXT NOT NULL,
  year TEXT, track_count INTEGER NOT NULL, duration REAL NOT NULL, cover_track_id INTEGER,
  added_at REAL NOT NULL);
CREATE TABLE meta (key TEXT PRIMARY KEY, value TEXT);
INSERT INTO meta VALUES ('songlengths', '/hvsc/Songlengths.md5@12');
INSERT INTO tracks VALUES (10, '/m/b/1.mp3', 1000, 'Song', 'B', 'B', 'Y', 'b\y', 1, NULL, '', '', 180, 50, 'audio', 'MP3', 44100, 0);
INSERT INTO tracks VALUES (11, '/m/b/1.flac', 1000, 'Song', 'B', 'B', 'Y', 'b\y', 1, NULL, '', '', 180.5, 50, 'audio', 'FLAC', 44100, 16);
INSERT INTO tracks VALUES (20, '/c64/Commando.sid', 1000, 'Commando', 'H', 'H', 'C', 'h\c', NULL, NULL, '', '', 180, 50, 'sid', 'SID', 0, 0);
INSERT INTO tracks VALUES (30, '/amiga/mdat.tune', 1000, 'tune', 'J', 'J', 'T', 'j\t', NULL, NULL, '', '', 180, 50, 'amiga', 'MDAT', 0, 0);
INSERT INTO tracks VALUES (40, '/snes/x.SPC', 1000, 'x', 'S', 'S', 'Z', 's\z', NULL, NULL, '', '', 180, 50, 'module', 'SPC', 0, 0);
)sql";

// Multi-song files, before the junk, duplicate and sub-offset columns.
constexpr const char* kSchemaV6 = R"sql(
CREATE TABLE tracks (
  id INTEGER PRIMARY KEY, path TEXT NOT NULL, subsong INTEGER NOT NULL DEFAULT 0,
  mtime REAL NOT NULL, title TEXT NOT NULL, artist TEXT NOT NULL, album_artist TEXT NOT NULL,
  album TEXT NOT NULL, album_key TEXT NOT NULL, track_no INTEGER, disc_no INTEGER, year TEXT,
  genre TEXT, duration REAL, added_at REAL NOT NULL, kind TEXT NOT NULL DEFAULT 'audio',
  codec TEXT NOT NULL DEFAULT '', sample_rate INTEGER NOT NULL DEFAULT 0,
  bits INTEGER NOT NULL DEFAULT 0, UNIQUE (path, subsong));
CREATE INDEX idx_tracks_album_key ON tracks(album_key);
CREATE TABLE albums (
  id INTEGER PRIMARY KEY, key TEXT UNIQUE NOT NULL, title TEXT NOT NULL, artist TEXT NOT NULL,
  year TEXT, track_count INTEGER NOT NULL, duration REAL NOT NULL, cover_track_id INTEGER,
  added_at REAL NOT NULL, retro INTEGER NOT NULL DEFAULT 0);
INSERT INTO tracks VALUES (1, '/m/c/1.mp3', 0, 1000, 'Song', 'C', 'C', 'Z', 'c\z', 1, NULL, '', '', 180, 50, 'audio', 'MP3', 44100, 0);
INSERT INTO tracks VALUES (2, '/m/c/1.flac', 0, 1000, 'Song', 'C', 'C', 'Z', 'c\z', 1, NULL, '', '', 180.5, 50, 'audio', 'FLAC', 44100, 16);
INSERT INTO tracks VALUES (3, '/amiga/mdat.tune', 1, 1000, 'tune (1/2)', 'J', 'J', 'T', 'j\t', NULL, NULL, '', '', 180, 50, 'amiga', 'MDAT', 0, 0);
INSERT INTO tracks VALUES (4, '/amiga/mdat.tune', 2, 1000, 'tune (2/2)', 'J', 'J', 'T', 'j\t', NULL, NULL, '', '', 180, 50, 'amiga', 'MDAT', 0, 0);
)sql";

// Multi-song files, before sampling rates (and everything after).
constexpr const char* kSchemaV5 = R"sql(
CREATE TABLE tracks (
  id INTEGER PRIMARY KEY, path TEXT NOT NULL, subsong INTEGER NOT NULL DEFAULT 0,
  mtime REAL NOT NULL, title TEXT NOT NULL, artist TEXT NOT NULL, album_artist TEXT NOT NULL,
  album TEXT NOT NULL, album_key TEXT NOT NULL, track_no INTEGER, disc_no INTEGER, year TEXT,
  genre TEXT, duration REAL, added_at REAL NOT NULL, kind TEXT NOT NULL DEFAULT 'audio',
  codec TEXT NOT NULL DEFAULT '', UNIQUE (path, subsong));
INSERT INTO tracks VALUES (1, '/m/d/1.mp3', 0, 1000, 'a', 'D', 'D', 'W', 'd\w', 1, NULL, '', '', 180, 50, 'audio', 'MP3');
INSERT INTO tracks VALUES (2, '/m/d/2.FLAC', 0, 1000, 'b', 'D', 'D', 'W', 'd\w', 2, NULL, '', '', 180, 50, 'audio', 'FLAC');
INSERT INTO tracks VALUES (3, '/m/d/3.Wav', 0, 1000, 'c', 'D', 'D', 'W', 'd\w', 3, NULL, '', '', 180, 50, 'audio', 'WAV');
INSERT INTO tracks VALUES (4, '/c64/x.sid', 2, 1000, 'x (2/3)', 'E', 'E', 'V', 'e\v', NULL, NULL, '', '', 180, 50, 'sid', 'PSID');
)sql";

// The backslash in the schemas above stands for the album key separator U+001F.
std::string with_key_separator(std::string sql) {
  // Raw string literals keep the backslash as one character, so 'a\x' becomes a, U+001F, x. Each
  // search resumes at the position just replaced; the separator is not a backslash, so the loop
  // moves on and ends.
  for (auto pos = sql.find('\\'); pos != std::string::npos; pos = sql.find('\\', pos))
    sql.replace(pos, 1, "\x1f");
  return sql;
}

// Writes the schema and its rows through a plain Database, so nothing of the current Library
// touches the file beforehand. The connection closes on return, before the caller opens the path
// as a Library. The folder must outlive that use.
std::filesystem::path make_old_database(const TempDir& dir, const char* schema) {
  const auto file = dir / "library.db";
  Database db(file);
  db.exec(with_key_separator(schema));
  return file;
}

// Keyed by id, so one comparison checks which rows exist, that they kept their ids and which of
// them are due to be read again: a migration marks those with an mtime of -1, and the others keep
// the time they had.
std::map<std::int64_t, double> mtimes(Library& library) {
  std::map<std::int64_t, double> out;
  for (const auto& row : library._query("SELECT id, mtime FROM tracks"))
    out[row["id"].as_int()] = row["mtime"].as_real();
  return out;
}

std::set<std::string> columns(Library& library, const char* table) {
  std::set<std::string> out;
  for (const auto& row : library._query("SELECT name FROM pragma_table_info(?)", {table}))
    out.insert(row["name"].as_text());
  return out;
}

// Tables and indexes land in one set of names. The filter drops SQLite's internal entries, such as
// the automatic indexes behind UNIQUE and PRIMARY KEY constraints.
std::set<std::string> schema_objects(Library& library) {
  std::set<std::string> out;
  for (const auto& row :
       library._query("SELECT name FROM sqlite_master WHERE name NOT LIKE 'sqlite_%'"))
    out.insert(row["name"].as_text());
  return out;
}

// Covers the longest way up: the oldest schema here has neither kind, codec nor subsong in tracks,
// and its unique path has to give way to a unique (path, subsong) without losing rows.
TEST(Migration, FromBeforeKindsKeepsIdsAndRereadsEverything) {
  TempDir dir;
  Library library(make_old_database(dir, kSchemaV1));

  // The ids 7 and 19 leave a gap on purpose: rows renumbered while being copied to a new table
  // would no longer be found under 19.
  const auto track = library.track(19);
  ASSERT_TRUE(track);
  EXPECT_EQ(track->path, "/m/a/02.FLAC");
  EXPECT_EQ(track->title, "Two");
  // From here on the fields had no column in the old file, so they show the defaults that the
  // migration fills in.
  EXPECT_EQ(track->subsong, 0);
  EXPECT_EQ(track->kind, "audio");
  EXPECT_EQ(track->sub_offset, 0);
  EXPECT_EQ(track->dup, 0);
  // No kind and no sampling rate were ever read: every row is read again.
  EXPECT_EQ(mtimes(library), (std::map<std::int64_t, double>{{7, -1}, {19, -1}}));

  EXPECT_TRUE(columns(library, "albums").count("retro"));
  // The album keeps its id 3, and its cover still points to track 7, which is valid only because
  // track ids were kept as well.
  EXPECT_EQ(library.album_row(3)->cover_track_id, 7);
  const auto objects = schema_objects(library);
  // The old cloud table is dropped, and no table named tracks_v4 may remain beside the rebuilt
  // one.
  EXPECT_FALSE(objects.count("cloud_tracks"));
  EXPECT_FALSE(objects.count("tracks_v4"));
  // Apart from idx_tracks_album_key, these names are absent from the old schema, so the opening
  // must have created them. That index was there before, but has to exist on the new tracks table
  // too.
  for (const char* name : {"lyrics", "playlists", "playlist_items", "meta", "online_covers",
                           "idx_tracks_album_key", "idx_tracks_kind_codec"})
    EXPECT_TRUE(objects.count(name)) << name;

  // Favorites and plays held one local path and one "ytm:" entry each. Only the local ones
  // survive, with no track row needed for the check.
  const auto favorites = library._query("SELECT path FROM favorites");
  ASSERT_EQ(favorites.size(), 1u);
  EXPECT_EQ(favorites[0]["path"].as_text(), "/m/a/01.mp3");
  const auto plays = library._query("SELECT path FROM plays");
  ASSERT_EQ(plays.size(), 1u);
  EXPECT_EQ(plays[0]["path"].as_text(), "/m/a/02.FLAC");

  // The new table holds one row per (path, subsong), no longer one per path.
  library._query(
      "INSERT INTO tracks (path, subsong, mtime, title, artist, album_artist, album, album_key, "
      "added_at) VALUES ('/m/a/01.mp3', 1, 0, '', '', '', '', '', 0)");
}

// Here kinds and codecs are already known, so only part of the rows needs reading again: those
// whose files may hold several songs, which the old table could not express with its one row per
// path.
TEST(Migration, FromBeforeSubsongsMarksRetroForRereading) {
  TempDir dir;
  Library library(make_old_database(dir, kSchemaV4));

  // The two audio rows keep 1000, while the sid, amiga and module rows get -1.
  EXPECT_EQ(mtimes(library),
            (std::map<std::int64_t, double>{{10, 1000}, {11, 1000}, {20, -1}, {30, -1}, {40, -1}}));
  // The old file says 'SID'. The codec is renamed by the migration itself, without waiting for the
  // file to be read again.
  EXPECT_EQ(library.track(20)->codec, "PSID");
  // Values that were already present have to come through the move to the new table unchanged.
  EXPECT_EQ(library.track(11)->bits, 16);
  EXPECT_EQ(library.track(30)->kind, "amiga");
  EXPECT_EQ(library._meta("songlengths"), "/hvsc/Songlengths.md5@12");
  // The file had no duplicate marks: they are made before the first query.
  EXPECT_EQ(library.track(10)->dup, 11);
  // dup holds the id of the copy that is preferred: the MP3 (10) points to the FLAC (11). Both
  // have the same title and artist, and durations of 180 and 180.5. Only the row that points
  // elsewhere is counted.
  EXPECT_EQ(library.dup_count(), 1);
}

// Opens the same file twice, since the second opening is what shows that the steps are not
// repeated.
TEST(Migration, AddsLaterColumnsAndMarksDuplicatesOnce) {
  TempDir dir;
  const auto file = make_old_database(dir, kSchemaV6);
  {
    // The inner scope closes this Library before the file is opened again below.
    Library library(file);
    const auto cols = columns(library, "tracks");
    for (const char* name : {"junk", "dup", "sub_offset"}) EXPECT_TRUE(cols.count(name)) << name;
    // The rows of the multi-song amiga file are marked although they already have subsong numbers;
    // the audio rows stay at 1000.
    EXPECT_EQ(mtimes(library),
              (std::map<std::int64_t, double>{{1, 1000}, {2, 1000}, {3, -1}, {4, -1}}));
    EXPECT_EQ(library.track(1)->dup, 2);
    // The preferred copy carries 0, the same as a track with no duplicate.
    EXPECT_EQ(library.track(2)->dup, 0);
    // Sets values that a repeated migration would visibly change: marking again would bring
    // dup_count back to 1, and the amiga rows would return from 2000 to -1.
    library._query("UPDATE tracks SET dup = 0, mtime = 2000");
  }
  // A second opening has nothing to migrate: the marks and times stay as they were left.
  Library library(file);
  EXPECT_EQ(library.dup_count(), 0);
  EXPECT_EQ(mtimes(library),
            (std::map<std::int64_t, double>{{1, 2000}, {2, 2000}, {3, 2000}, {4, 2000}}));
}

// The old file has a tracks table and nothing else, so the opening also has to manage without
// albums or an index to start from.
TEST(Migration, SampleRateColumnRereadsLosslessAndSid) {
  TempDir dir;
  Library library(make_old_database(dir, kSchemaV5));
  // Only the MP3 keeps its time. The FLAC, WAV and SID rows are marked, whatever the case of their
  // extensions.
  EXPECT_EQ(mtimes(library),
            (std::map<std::int64_t, double>{{1, 1000}, {2, -1}, {3, -1}, {4, -1}}));
  // The migration adds the column with 0 and does not read the file; the value has to come from
  // the later reading.
  EXPECT_EQ(library.track(2)->sample_rate, 0);
}

// Unlike the migrations above, this check depends on the rows and not on the age of the schema, so
// it must act on a current database and again at each opening.
TEST(Migration, MisclassedConsoleFilesAreRereadAtEveryOpening) {
  TempDir dir;
  const auto file = dir / "library.db";
  {
    Library library(file);
    // Rows 1 and 2 pair a console extension with the wrong kind, one of them in capitals. The
    // others must be left alone: 3 is a real module, 4 already has the kind game, and 5 has spc
    // only as its name, not as its extension.
    for (const auto& [id, path, kind] :
         std::vector<std::tuple<int, std::string, std::string>>{{1, "/g/x.spc", "module"},
                                                                {2, "/g/y.BRSTM", "amiga"},
                                                                {3, "/g/z.mod", "module"},
                                                                {4, "/g/w.spc", "game"},
                                                                {5, "/g/spc.mod", "module"}}) {
      auto t = testing::make_track(path, "k", kind);
      // The id is fixed here so that the expected maps can name the rows.
      t.id = id;
      testing::insert_track(library, t);
    }
  }
  // The first pass sees the rows as inserted, the second sees them after the reset at the end of
  // the loop body.
  for (int opening = 0; opening < 2; ++opening) {
    Library library(file);
    EXPECT_EQ(mtimes(library),
              (std::map<std::int64_t, double>{{1, -1}, {2, -1}, {3, 1000}, {4, 1000}, {5, 1000}}));
    // Clears the marks, so the next opening has to find rows 1 and 2 again by itself; a check that
    // ran once would leave them at 1000.
    library._query("UPDATE tracks SET mtime = 1000");
  }
}

}  // namespace
}  // namespace corvane::library
