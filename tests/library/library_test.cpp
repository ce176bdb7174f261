/*
 * Runs Library against a real SQLite file in a fresh temporary folder and checks both the values
 * it returns and the rows it leaves. Tests put tracks in with insert_track or _add_ephemeral and
 * read them back through the public lookups, while _query reaches the tables directly to set up or
 * inspect a state. Stored tracks have positive ids and ephemeral ones negative ids, and the same
 * lookups take both. Album rows are derived from tracks, so the tests that read albums call
 * _rebuild_albums after inserting.
 */
#include "library/library.hpp"
#include "library/sqlite_error.hpp"
#include "support.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <limits>
#include <numeric>
#include <set>

namespace corvane::library {
namespace {

using testing::insert_track;
using testing::make_track;
using testing::TempDir;

// Keeps order and repeats, so one comparison of the result checks membership, order and duplicates
// together.
std::vector<std::int64_t> ids_of(const std::vector<Track>& tracks) {
  std::vector<std::int64_t> ids;
  for (const auto& t : tracks) ids.push_back(t.id);
  return ids;
}

// Each test gets its own fixture object and so its own empty database. Members are built in
// declaration order and destroyed in reverse: dir_ must stay ahead of library_, whose path is
// taken from it and whose file must be closed before the folder object goes.
class LibraryTest : public ::testing::Test {
 protected:
  TempDir dir_;
  Library library_{dir_ / "library.db"};
};

TEST_F(LibraryTest, CreatesTheFileWithForeignKeysOn) {
  EXPECT_TRUE(std::filesystem::exists(dir_ / "library.db"));
  // SQLite normally leaves foreign keys off on a new connection, so opening has to turn them on.
  // The statements below show that they act, not just that the setting reads as 1.
  EXPECT_EQ(library_._query("PRAGMA foreign_keys").at(0)["foreign_keys"].as_int(), 1);
  library_._query("INSERT INTO playlists (id, name, created_at, updated_at) VALUES (1, 'p', 0, 0)");
  library_._query("INSERT INTO playlist_items VALUES (1, 0, '/a.mp3', 0)");
  // Playlist 2 does not exist, so the reference is refused.
  EXPECT_THROW(library_._query("INSERT INTO playlist_items VALUES (2, 0, '/a.mp3', 0)"),
               SqliteError);
  // The item must go with its playlist; without a cascade this DELETE would fail or leave the
  // count at 1.
  library_._query("DELETE FROM playlists WHERE id = 1");
  EXPECT_EQ(library_._query("SELECT COUNT(*) AS n FROM playlist_items").at(0)["n"].as_int(), 0);
}

TEST_F(LibraryTest, TrackRoundTripsEveryField) {
  // The literal is split after the separator because a hex escape takes in every hex digit that
  // follows it: joined up, the a of "album" would become part of the escape.
  Track t = make_track("/music/a/b/01 Song.flac",
                       "artist\x1f"
                       "album");
  t.track_no = 1;
  t.year = "1977";
  t.genre = "Rock";
  t.duration = 201.5;
  t.codec = "FLAC";
  t.sample_rate = 96000;
  t.bits = 24;
  t.sub_offset = -1;
  t.dup = 9;
  t.junk = true;
  // The insertion decides the id. It is copied back first so that the whole struct can be compared
  // at once, which also covers fields not set here.
  t.id = insert_track(library_, t);
  EXPECT_EQ(library_.track(t.id), t);
  EXPECT_EQ(library_.track(t.id + 1), std::nullopt);
  EXPECT_EQ(library_.track(-1), std::nullopt);
  // NULL columns read as their neutral values.
  library_._query("UPDATE tracks SET year = NULL, genre = NULL, duration = NULL");
  const auto read = library_.track(t.id);
  ASSERT_TRUE(read);
  EXPECT_EQ(read->year, "");
  EXPECT_EQ(read->duration, 0);
  // disc_no was not set and stays absent instead of turning into 0, unlike the duration above.
  EXPECT_EQ(read->disc_no, std::nullopt);
}

TEST_F(LibraryTest, MetaInsertsAndReplaces) {
  EXPECT_EQ(library_._meta("songlengths"), std::nullopt);
  library_._set_meta("songlengths", "a@1");
  // The key is already present, so this must overwrite its value instead of failing on a duplicate
  // or adding a second row.
  library_._set_meta("songlengths", "a@2|b@3");
  EXPECT_EQ(library_._meta("songlengths"), "a@2|b@3");
}

TEST_F(LibraryTest, TracksByIdsKeepsOrderRepeatsAndEphemerals) {
  const auto five = insert_track(library_, make_track("/m/5.mp3", "k"));
  const auto other = insert_track(library_, make_track("/m/6.mp3", "k"));
  // The record has an empty path; the tracks take theirs from the first argument, as checked
  // below.
  const auto loose = library_._add_ephemeral("/tmp/loose.mp3", 42, {make_track("", "k")});
  ASSERT_EQ(loose.size(), 1u);
  EXPECT_EQ(loose[0].id, -1);

  // The unknown ids 999, -7 and 0 are dropped without leaving a gap: seven ids give four tracks,
  // so a caller cannot match results to requests by index.
  const auto tracks = library_.tracks_by_ids({five, -1, five, 999, -7, 0, other});
  EXPECT_EQ(ids_of(tracks), (std::vector<std::int64_t>{five, -1, five, other}));
  EXPECT_TRUE(tracks[1].ephemeral);
  EXPECT_EQ(tracks[1].path, "/tmp/loose.mp3");
  EXPECT_FALSE(tracks[0].ephemeral);
  EXPECT_TRUE(library_.tracks_by_ids({}).empty());
}

TEST_F(LibraryTest, TracksByIdsBeyondOneStatement) {
  // One transaction around the loop spares a commit for each of the 1203 rows.
  library_._query("BEGIN");
  for (int i = 1; i <= 1203; ++i)
    insert_track(library_, make_track("/m/" + std::to_string(i), "k"));
  library_._query("COMMIT");
  // The empty table is expected to number its rows from 1 in insertion order, which ties id i to
  // the path /m/i.
  std::vector<std::int64_t> ids(1203);
  std::iota(ids.rbegin(), ids.rend(), 1);  // 1203 down to 1
  ids.push_back(1);                        // a repeat across statements
  ids.push_back(5000);                     // unknown
  const auto tracks = library_.tracks_by_ids(ids);
  // 1203 distinct ids plus the repeated 1 make 1204; 5000 adds nothing. The assertion also guards
  // the indexing below.
  ASSERT_EQ(tracks.size(), 1204u);
  // The request runs downwards, so rows handed back in ascending id order, within one statement or
  // overall, would fail here.
  for (std::size_t i = 0; i < 1203; ++i) {
    ASSERT_EQ(tracks[i].id, ids[i]);
    ASSERT_EQ(tracks[i].path, "/m/" + std::to_string(ids[i]));
  }
  EXPECT_EQ(tracks.back().id, 1);
}

TEST_F(LibraryTest, AlbumIdsOfKeysBeyondOneStatement) {
  library_._query("BEGIN");
  std::vector<std::string> keys;
  for (int i = 1; i <= 1203; ++i) {
    keys.push_back("artist\x1f" + std::to_string(i));
    insert_track(library_, make_track("/m/" + std::to_string(i), keys.back()));
  }
  library_._query("COMMIT");
  // Keys have no album id until the rebuild has made the album rows.
  library_._rebuild_albums();
  keys.push_back("nobody\x1fnothing");
  const auto ids = library_.album_ids_for_keys(keys);
  // The unknown key pushed last is left out of the map, not entered with an empty id.
  ASSERT_EQ(ids.size(), 1203u);
  for (std::size_t i = 0; i < 1203; ++i)
    ASSERT_EQ(ids.at(keys[i]), library_.album_id_for_key(keys[i]));
  EXPECT_TRUE(library_.album_ids_for_keys({}).empty());
}

TEST_F(LibraryTest, SubsongsOfAMultiSongFile) {
  std::vector<std::int64_t> songs;
  // Inserted out of order, so the ascending subsongs expected below cannot come from insertion
  // order. Subsong 2 is the fourth one in, hence songs[3].
  for (int n : {3, 1, 7, 2, 5, 4, 6})
    songs.push_back(insert_track(library_, make_track("/c64/Commando.sid", "k", "sid", n)));
  const auto single = insert_track(library_, make_track("/c64/One.sid", "k", "sid", 0));

  const auto all = library_.subsongs_of(songs[3]);  // the second song
  ASSERT_EQ(all.size(), 7u);
  for (int n = 0; n < 7; ++n) EXPECT_EQ(all[n].subsong, n + 1);
  // Subsong 0 stands for a file with a single song: it has no list of subsongs, and neither has an
  // unknown id.
  EXPECT_TRUE(library_.subsongs_of(single).empty());
  EXPECT_TRUE(library_.subsongs_of(12345).empty());

  std::vector<Track> records;
  for (int n = 1; n <= 3; ++n) records.push_back(make_track("", "k", "sid", n));
  const auto loose = library_._add_ephemeral("/tmp/x.sid", 7, records);
  library_._add_ephemeral("/tmp/x.sid", 8, records);  // a newer version of the same file
  // Both batches share a path, and only the number given with them differs. The lookup must stay
  // within the batch of the id it was given, or it would return six tracks.
  const auto eph = library_.subsongs_of(loose[1].id);
  EXPECT_EQ(ids_of(eph), ids_of(loose));
}

TEST_F(LibraryTest, EphemeralIdsCountDownAndAreFoundByFileVersion) {
  const auto a = library_._add_ephemeral("/x/a.mp3", 1, {make_track("", "k")});
  const auto b = library_._add_ephemeral("/x/b.mp3", 1, {make_track("", "k")});
  // The counter runs on across calls and files: -1 for the first track, -2 for the next.
  EXPECT_EQ(a[0].id, -1);
  EXPECT_EQ(b[0].id, -2);
  EXPECT_EQ(a[0].junk, false);
  EXPECT_EQ(ids_of(library_._ephemeral_tracks("/x/a.mp3", 1)), ids_of(a));
  // The path is known, but with the number 1; both have to match.
  EXPECT_TRUE(library_._ephemeral_tracks("/x/a.mp3", 2).empty());
}

TEST_F(LibraryTest, AlbumRebuildKeepsIdsAndAddedAt) {
  Track a1 = make_track("/m/A/1.mp3",
                        "x\x1f"
                        "a");
  a1.album = "Album";
  a1.album_artist = "Zed";
  a1.year = "1990";
  a1.duration = 100;
  a1.added_at = 50;
  Track a2 = make_track("/m/A/2.mp3",
                        "x\x1f"
                        "a");
  a2.album = "ALBUM";
  a2.album_artist = "zed";
  a2.year = "1991";
  a2.duration = 0;
  a2.added_at = 40;
  const auto id1 = insert_track(library_, a1);
  insert_track(library_, a2);
  // The two keys are equal although the tags differ in case, so the rebuild merges both tracks
  // into one album and has to choose among their values.
  library_._rebuild_albums();

  const auto album_id = library_.album_id_for_key(
      "x\x1f"
      "a");
  ASSERT_TRUE(album_id);
  auto album = library_.album_row(*album_id);
  ASSERT_TRUE(album);
  // Capital L (0x4C) sorts before small l (0x6C), so "ALBUM" beats "Album"; "Zed" beats "zed" in
  // the same way.
  EXPECT_EQ(album->title, "ALBUM");  // byte-wise smallest
  EXPECT_EQ(album->artist, "Zed");
  EXPECT_EQ(album->year, "1991");
  EXPECT_EQ(album->track_count, 2);
  EXPECT_EQ(album->duration, 100);
  EXPECT_EQ(album->cover_track_id, id1);
  // The first build takes the earliest time of the two tracks, 40 rather than 50.
  EXPECT_EQ(album->added_at, 40);
  EXPECT_FALSE(album->retro);
  EXPECT_EQ(library_.cover_track(*album_id)->path, "/m/A/1.mp3");

  // A retro file joins, an older track leaves: same id, same added_at, new values.
  Track mod = make_track("/m/A/x.mod",
                         "x\x1f"
                         "a",
                         "module");
  // Earlier than the album's 40. A rebuild that worked out added_at again would give 10, so the 40
  // expected below proves that the old value is kept.
  mod.added_at = 10;
  insert_track(library_, mod);
  library_._query("DELETE FROM tracks WHERE id = ?", {id1});
  Track b = make_track("/m/B/1.mp3",
                       "y\x1f"
                       "b");
  b.added_at = 900;
  insert_track(library_, b);
  library_._rebuild_albums();
  album = library_.album_row(*album_id);
  ASSERT_TRUE(album);
  EXPECT_EQ(album->added_at, 40);
  EXPECT_TRUE(album->retro);
  EXPECT_EQ(album->track_count, 2);
  const auto b_id = library_.album_id_for_key(
      "y\x1f"
      "b");
  // The album added at 900 comes ahead of the one added at 40.
  EXPECT_EQ(library_.album_ids(), (std::vector<std::int64_t>{*b_id, *album_id}));

  // An album whose last track has gone must disappear from each lookup, not linger with a count of
  // 0.
  library_._query("DELETE FROM tracks");
  library_._rebuild_albums();
  EXPECT_TRUE(library_.album_ids().empty());
  EXPECT_EQ(library_.album_row(*album_id), std::nullopt);
  EXPECT_EQ(library_.cover_track(*album_id), std::nullopt);
  EXPECT_EQ(library_.album_id_for_key("y\x1f"
                                      "b"),
            std::nullopt);
}

TEST_F(LibraryTest, SetDurationUpdatesTrackAndAlbum) {
  Track t1 = make_track("/m/1.mp3", "k");
  t1.duration = 10;
  Track t2 = make_track("/m/2.mp3", "k");
  const auto id1 = insert_track(library_, t1);
  const auto id2 = insert_track(library_, t2);
  library_._rebuild_albums();
  const auto album_id = *library_.album_id_for_key("k");

  // No rebuild follows: set_duration itself has to bring the album total up to date, here 10 +
  // 32.5 = 42.5.
  library_.set_duration(id2, 32.5);
  EXPECT_EQ(library_.track(id2)->duration, 32.5);
  EXPECT_EQ(library_.album_row(album_id)->duration, 42.5);
  EXPECT_EQ(library_.track(id1)->duration, 10);

  library_.set_duration(99999, 5);  // unknown: nothing changes
  EXPECT_EQ(library_.album_row(album_id)->duration, 42.5);

  const auto loose = library_._add_ephemeral("/tmp/a.mp3", 1, {make_track("", "k")});
  // The ephemeral track has the same album key, yet its 77 must stay out of the album total, which
  // counts stored rows only.
  library_.set_duration(loose[0].id, 77);
  EXPECT_EQ(library_.track(loose[0].id)->duration, 77);
  EXPECT_EQ(library_.album_row(album_id)->duration, 42.5);
  library_.set_duration(-50, 1);  // unknown ephemeral id

  // Invalid values are refused before anything is written, so the 10 checked below is still there.
  EXPECT_THROW(library_.set_duration(id1, std::nan("")), std::invalid_argument);
  EXPECT_THROW(library_.set_duration(id1, -1), std::invalid_argument);
  EXPECT_EQ(library_.track(id1)->duration, 10);
}

TEST_F(LibraryTest, OnlineCoverStatus) {
  // No record means not checked yet, which differs from a recorded miss, where found is false.
  EXPECT_EQ(library_.online_cover_status("k"), std::nullopt);
  library_.set_online_cover_status("hit", true);
  library_.set_online_cover_status("miss", false);
  library_.set_online_cover_status("demo\x1f/c64/a.sid", false);
  const auto hit = library_.online_cover_status("hit");
  ASSERT_TRUE(hit);
  EXPECT_TRUE(hit->found);
  EXPECT_GT(hit->checked_at, 1.6e9);
  // Misses return to the unchecked state while hits stay.
  library_.clear_online_cover_misses();
  EXPECT_TRUE(library_.online_cover_status("hit"));
  EXPECT_EQ(library_.online_cover_status("miss"), std::nullopt);
  EXPECT_EQ(library_.online_cover_status("demo\x1f/c64/a.sid"), std::nullopt);
}

TEST_F(LibraryTest, BackupIsACompleteOpenableCopy) {
  const auto id = insert_track(library_, make_track("/m/1.mp3", "k"));
  library_._set_meta("songlengths", "x");
  const auto target = dir_ / "copy.db";
  std::filesystem::create_directories(target.parent_path());
  {
    // The target already holds a file that is no database, and the backup must replace it. The
    // inner scope closes the stream, so the text is on disk before that.
    std::ofstream stale(target);
    stale << "not a database";
  }
  library_.backup_db(target);
  EXPECT_FALSE(std::filesystem::exists(dir_ / "copy.db.tmp"));
  // Opening the copy while the original is still open shows that it stands on its own.
  Library copy(target);
  EXPECT_EQ(copy.track(id)->path, "/m/1.mp3");
  EXPECT_EQ(copy._meta("songlengths"), "x");

  // A missing target folder makes the backup fail; it is not created on the way.
  EXPECT_ANY_THROW(library_.backup_db(dir_ / "missing-folder" / "copy.db"));
  EXPECT_FALSE(std::filesystem::exists(dir_ / "missing-folder"));
}

TEST_F(LibraryTest, ScanDoneCallbacksRunInOrder) {
  std::vector<int> calls;
  library_.on_scan_done([&] { calls.push_back(1); });
  library_.on_scan_done([&] {
    calls.push_back(2);
    library_.track(1);  // a callback may use the library
  });
  // Running the callbacks does not use them up: the second run gives the same two calls in the
  // same order.
  library_._run_scan_done();
  library_._run_scan_done();
  EXPECT_EQ(calls, (std::vector<int>{1, 2, 1, 2}));
}

TEST_F(LibraryTest, FlagsStartTrue) {
  EXPECT_TRUE(library_.hide_junk());
  EXPECT_TRUE(library_.hide_dups());
  // The two flags are independent, so clearing one must leave the other true.
  library_.set_hide_dups(false);
  EXPECT_FALSE(library_.hide_dups());
  EXPECT_TRUE(library_.hide_junk());
}

// Uses no fixture, since LibraryTest would already have created a valid database. The junk file
// has to exist before the constructor runs, and the constructor itself must throw instead of
// overwriting it.
TEST(LibraryOpen, UnreadableFileIsAnError) {
  TempDir dir;
  {
    std::ofstream junk(dir / "library.db");
    junk << std::string(4096, 'x');
  }
  EXPECT_THROW(Library(dir / "library.db"), LibraryDamaged);
}

}  // namespace
}  // namespace corvane::library
