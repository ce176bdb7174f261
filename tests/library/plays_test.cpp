/*
 * Exercises what a Library remembers about listening: favorites, play counts, the lists built from
 * them and the lyrics cache. Each test works on a new database in a temporary folder, writing
 * through the library's calls or through raw SQL where times, duplicates or damaged rows must be
 * exact, then reading back through the library. Marks are stored by path and subsong rather than
 * by track id, so they can outlive a track row or name a file without one. Lists therefore have to
 * resolve each mark to a track, or to a loose file through the reader in loose_.
 */
#include "browse_support.hpp"
#include "library/library.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <thread>

namespace corvane::library {
namespace {

using testing::add_song;
using testing::FakeFileTracks;
using testing::Song;
using testing::TempDir;
using testing::titles_of;
using testing::write_file;

// Overloads the helper taken from the testing namespace, for lists of plays. It keeps the order of
// the list, so comparing titles also checks the ranking.
std::vector<std::string> titles_of(const std::vector<PlayedTrack>& played) {
  std::vector<std::string> out;
  for (const auto& p : played) out.push_back(p.track.title);
  return out;
}

class PlaysTest : public ::testing::Test {
 protected:
  // Must stay declared before library_: the database path is built from it, and members are
  // destroyed in reverse, so the library goes before its folder.
  TempDir dir_;
  Library library_{dir_ / "library.db"};
  FakeFileTracks loose_;
};

// ---- Favorites ----

TEST_F(PlaysTest, ToggleTwiceLeavesNoFavorite) {
  const auto id = add_song(library_, {.path = "/m/a.mp3"});
  EXPECT_TRUE(library_.toggle_favorite(id));
  EXPECT_EQ(library_.favorite_keys(), (std::set<TrackKey>{{"/m/a.mp3", 0}}));
  EXPECT_FALSE(library_.toggle_favorite(id));
  EXPECT_TRUE(library_.favorite_keys().empty());
  // An unknown id returns false just as a removal does, so the next check is what shows that
  // nothing was stored for it.
  EXPECT_FALSE(library_.toggle_favorite(id + 100));
  EXPECT_TRUE(library_.favorite_keys().empty());
}

TEST_F(PlaysTest, FavoriteSurvivesARescanAndANewId) {
  const auto id = add_song(library_, {.path = "/m/song.sid", .kind = "sid", .subsong = 2});
  ASSERT_TRUE(library_.toggle_favorite(id));
  library_._query("DELETE FROM tracks");
  add_song(library_, {.path = "/m/filler.mp3"});  // takes the old id
  const auto again = add_song(library_, {.path = "/m/song.sid", .kind = "sid", .subsong = 2});
  // With equal ids the checks below would also pass for favorites stored by id, and would prove
  // nothing.
  ASSERT_NE(again, id);
  const auto list = library_.favorites();
  ASSERT_EQ(list.tracks.size(), 1u);
  EXPECT_EQ(list.tracks[0].id, again);
  EXPECT_EQ(list.missing, 0);
}

TEST_F(PlaysTest, FavoritesNewestFirstWithLooseFilesWhileTheyExist) {
  const auto first = add_song(library_, {.path = "/m/first.mp3"});
  const auto dup = add_song(library_, {.path = "/m/dup.mp3"});
  library_._query("UPDATE tracks SET dup = ?, junk = 1 WHERE id = ?", {Value(first), Value(dup)});
  const auto loose_file = dir_ / "loose.mp3";
  write_file(loose_file, "x");
  loose_.add(loose_file);
  const auto ephemeral =
      library_._add_ephemeral(loose_file.string(), 1, {testing::make_track("", "k")});
  library_.toggle_favorite(first);
  library_.toggle_favorite(dup);
  library_.toggle_favorite(ephemeral.at(0).id);
  // The three toggles come too close together to order reliably, so fixed times replace theirs.
  // The loose file lies in the temporary folder, so its path falls to the ELSE branch and it
  // becomes the newest.
  library_._query(
      "UPDATE favorites SET added_at = CASE path WHEN '/m/first.mp3' THEN 1 "
      "WHEN '/m/dup.mp3' THEN 2 ELSE 3 END");

  auto list = library_.favorites(loose_.function());
  // Junk and duplicates are not hidden here.
  EXPECT_EQ(titles_of(list.tracks), (std::vector<std::string>{"loose", "dup", "first"}));
  EXPECT_TRUE(list.tracks[0].ephemeral);
  EXPECT_EQ(list.missing, 0);
  EXPECT_EQ(loose_.last_sid_length, 180);

  // The favorite row outlives its file: it counts as missing while the file is gone, and is listed
  // again once the file is back, without another toggle.
  std::filesystem::remove(loose_file);
  list = library_.favorites(loose_.function());
  EXPECT_EQ(list.tracks.size(), 2u);
  EXPECT_EQ(list.missing, 1);

  write_file(loose_file, "x");
  EXPECT_EQ(library_.favorites(loose_.function()).tracks.size(), 3u);
}

TEST_F(PlaysTest, MarksOfTheFilesOfAListBeyondOneStatement) {
  // Every third of 1,203 files is a favorite and every other one was played, two songs each.
  library_._query("BEGIN");
  std::vector<std::string> paths;
  std::set<TrackKey> favorites;
  std::map<TrackKey, std::int64_t> plays;
  for (int i = 1; i <= 1203; ++i) {
    const std::string path = "/m/" + std::to_string(i) + ".sid";
    paths.push_back(path);
    for (const int subsong : {1, 2}) {
      if (i % 3 == 0) {
        library_._query("INSERT INTO favorites (path, subsong, added_at) VALUES (?, ?, 1)",
                        {Value(path), Value(subsong)});
        favorites.emplace(path, subsong);
      }
      if (i % 2 == 0) {
        library_._query("INSERT INTO plays (path, subsong, count) VALUES (?, ?, ?)",
                        {Value(path), Value(subsong), Value(i + subsong)});
        // The count differs between the two songs of a file, 3 and 4 for file 2, so a mix-up of
        // subsongs shows.
        plays.emplace(TrackKey{path, subsong}, i + subsong);
      }
    }
  }
  // Marks of files outside the list stay out.
  library_._query("INSERT INTO favorites (path, subsong, added_at) VALUES ('/other.mp3', 0, 1)");
  library_._query("INSERT INTO plays (path, subsong, count) VALUES ('/other.mp3', 0, 4)");
  // One transaction spans the 802 favorite and 1,202 play inserts of the loop; otherwise each
  // would be committed to disk on its own.
  library_._query("COMMIT");
  // A path without marks must add no entry at all, not one with a zero count.
  paths.push_back("/m/unknown.mp3");

  EXPECT_EQ(library_.favorite_keys_of(paths), favorites);
  EXPECT_EQ(library_.play_counts_of(paths), plays);
  // The tables are full here, so an empty list of paths must not be taken as "no filter".
  EXPECT_TRUE(library_.favorite_keys_of({}).empty());
  EXPECT_TRUE(library_.play_counts_of({}).empty());
}

// ---- Plays ----

TEST_F(PlaysTest, RecordPlayCountsAndStampsTheTime) {
  const auto id = add_song(library_, {.path = "/m/a.mp3"});
  EXPECT_EQ(library_.play_stats("/m/a.mp3", 0), PlayStats{});
  EXPECT_EQ(library_.record_play(id), 1);
  const auto stats = library_.play_stats("/m/a.mp3", 0);
  EXPECT_EQ(stats.count, 1);
  ASSERT_TRUE(stats.last_played);
  // As Unix seconds, 1.6e9 falls in September 2020, so a zero or a time counted from the start of
  // the process would fail.
  EXPECT_GT(*stats.last_played, 1.6e9);
  EXPECT_EQ(library_.record_play(id), 2);
  EXPECT_EQ(library_.play_count("/m/a.mp3", 0), 2);
  EXPECT_EQ(library_.play_count("/m/a.mp3", 1), 0);
  // An unknown id gives 0 and leaves no row behind: the map below still holds a single key.
  EXPECT_EQ(library_.record_play(id + 10), 0);
  EXPECT_EQ(library_.play_counts(), (std::map<TrackKey, std::int64_t>{{{"/m/a.mp3", 0}, 2}}));
}

TEST_F(PlaysTest, PlaysFromTwoConnectionsAtOnceAllCount) {
  const auto id = add_song(library_, {.path = "/m/a.mp3"});
  // A second library on the same file gives each thread its own, so the increments compete inside
  // the database. Reading a count and writing it back in separate steps could lose some of the 100
  // plays.
  Library other(dir_ / "library.db");
  constexpr int kEach = 50;
  std::thread a([&] {
    for (int i = 0; i < kEach; ++i) library_.record_play(id);
  });
  std::thread b([&] {
    for (int i = 0; i < kEach; ++i) other.record_play(id);
  });
  a.join();
  b.join();
  EXPECT_EQ(library_.play_count("/m/a.mp3", 0), 2 * kEach);
}

TEST_F(PlaysTest, MergeKeepsTheHigherCountAndTheLaterTime) {
  library_._query("INSERT INTO plays VALUES ('/song', 0, 3, 2000), ('/other', 0, 7, NULL)");
  const std::vector<PlayRow> rows = {{"/song", 0, 5, 1000.0},
                                     {"/new", 1, 2, std::nullopt},
                                     {"/other", 0, 1, 50.0},
                                     {"/bad", 0, -4, 10.0},
                                     {"/nan", 0, 4, std::numeric_limits<double>::quiet_NaN()}};
  // Count and time merge separately: /song holds 3 at 2000, receives 5 at 1000 and ends as 5 at
  // 2000. /new is inserted and /other gains only a time, which makes three changed rows; the
  // negative count and the NaN time are left out.
  EXPECT_EQ(library_.merge_plays(rows), 3);
  EXPECT_EQ(library_.play_stats("/song", 0), (PlayStats{5, 2000.0}));
  EXPECT_EQ(library_.play_stats("/new", 1), (PlayStats{2, std::nullopt}));
  // A later time alone changes the row; the count stays the higher one.
  EXPECT_EQ(library_.play_stats("/other", 0), (PlayStats{7, 50.0}));
  EXPECT_EQ(library_.play_count("/bad", 0), 0);
  EXPECT_EQ(library_.play_count("/nan", 0), 0);
  // The same rows again change nothing.
  EXPECT_EQ(library_.merge_plays(rows), 0);
  EXPECT_EQ(library_.all_plays(),
            (std::vector<PlayRow>{
                {"/new", 1, 2, std::nullopt}, {"/other", 0, 7, 50.0}, {"/song", 0, 5, 2000.0}}));
}

TEST_F(PlaysTest, AllPlaysLeavesOutZeroCounts) {
  // /a has a time but a zero count, so it is dropped. The /b rows go in as subsong 2 then 1 and
  // must come back sorted.
  library_._query("INSERT INTO plays VALUES ('/b', 2, 1, 5), ('/a', 0, 0, 1), ('/b', 1, 4, NULL)");
  EXPECT_EQ(library_.all_plays(),
            (std::vector<PlayRow>{{"/b", 1, 4, std::nullopt}, {"/b", 2, 1, 5.0}}));
}

// Sets up plays whose order by count differs from their order by time, so neither list can pass
// with the other's ranking.
class PlayedListsTest : public PlaysTest {
 protected:
  void SetUp() override {
    flac_ = add_song(library_, {.path = "/m/s.flac", .codec = "FLAC"});
    mp3_ = add_song(library_, {.path = "/m/s.mp3"});
    // Marks the MP3 as a duplicate of the FLAC; it is the one hidden while duplicates are hidden.
    library_._query("UPDATE tracks SET dup = ? WHERE id = ?", {Value(flac_), Value(mp3_)});
    add_song(library_, {.path = "/m/other.mp3"});
    loose_file_ = dir_ / "loose.mp3";
    write_file(loose_file_, "x");
    loose_.add(loose_file_);
    // count, last played: the MP3 duplicate most played; a vanished file; a loose file.
    library_._query(
        "INSERT INTO plays VALUES ('/m/s.mp3', 0, 9, 100), ('/m/s.flac', 0, 2, 300), "
        "('/m/other.mp3', 0, 2, 400), ('/gone.mp3', 0, 8, 500), (?, 0, 5, 200), "
        "('/m/never.mp3', 0, 0, 600), ('/m/other.mp3', 1, 1, NULL)",
        {loose_file_.string()});
  }
  std::int64_t flac_ = 0, mp3_ = 0;
  std::filesystem::path loose_file_;
};

TEST_F(PlayedListsTest, MostPlayedHidesDuplicatesAndResolvesLooseFiles) {
  const auto list = library_.most_played(50, loose_.function());
  // By count: the MP3 (9) is hidden, /gone.mp3 (8) resolves to nothing, loose has 5. other and s
  // tie at 2, and other, played at 400, precedes s at 300.
  EXPECT_EQ(titles_of(list), (std::vector<std::string>{"loose", "other", "s"}));
  ASSERT_EQ(list.size(), 3u);
  EXPECT_EQ(list[2].track.id, flac_);
  EXPECT_EQ(list[0].last_played, 200.0);
  EXPECT_TRUE(list[0].track.ephemeral);
  // Without a loose-file reader the loose file is skipped, not counted.
  EXPECT_EQ(titles_of(library_.most_played(50)), (std::vector<std::string>{"other", "s"}));
  library_.set_hide_dups(false);
  // Once duplicates show, the MP3 with its 9 plays takes the only place.
  EXPECT_EQ(library_.most_played(1, loose_.function()).at(0).track.id, mp3_);
  EXPECT_TRUE(library_.most_played(0).empty());
}

TEST_F(PlayedListsTest, HistoryLatestFirstWithinTheLimit) {
  // By time: never.mp3 (600) has no plays and gone.mp3 (500) no file, so other (400), s (300) and
  // loose (200) remain. The hidden MP3 and the play without a time stay out.
  EXPECT_EQ(titles_of(library_.history(100, loose_.function())),
            (std::vector<std::string>{"other", "s", "loose"}));
  // Twice the limit is read: of (gone, other, flac, loose) two resolve and are kept.
  EXPECT_EQ(titles_of(library_.history(2, loose_.function())),
            (std::vector<std::string>{"other", "s"}));
  // Two rows are read for a limit of one: gone.mp3 fails to resolve and other fills the place.
  // Reading a single row would give an empty list.
  const auto one = library_.history(1, loose_.function());
  ASSERT_EQ(one.size(), 1u);
  EXPECT_EQ(one[0].last_played, 400.0);
}

// ---- Lyrics cache ----

TEST_F(PlaysTest, LyricsCacheStoresAndReplaces) {
  EXPECT_EQ(library_.lyrics_cache("/m/a.mp3", 0), std::nullopt);
  // A record with nothing found is cached too, and reads back as a record with found false, unlike
  // the nullopt of a song that was not looked up.
  library_.save_lyrics("/m/a.mp3", 0, LyricsRecord{});
  auto cached = library_.lyrics_cache("/m/a.mp3", 0);
  ASSERT_TRUE(cached);
  EXPECT_FALSE(cached->found);
  EXPECT_EQ(cached->source, "lrclib");
  EXPECT_EQ(cached->synced, std::nullopt);
  EXPECT_EQ(cached->plain, "");
  ASSERT_TRUE(cached->fetched_at);
  EXPECT_GT(*cached->fetched_at, 1.6e9);

  LyricsRecord found;
  found.found = true;
  // The quotes and the comma check that the text form of the timed lines escapes them.
  found.synced = std::vector<SyncedLine>{{1.5, "Hello"}, {3.25, "\"quoted\", line"}};
  found.plain = "Hello\n\"quoted\", line";
  library_.save_lyrics("/m/a.mp3", 0, found);
  cached = library_.lyrics_cache("/m/a.mp3", 0);
  ASSERT_TRUE(cached);
  EXPECT_TRUE(cached->found);
  EXPECT_EQ(cached->synced, found.synced);
  EXPECT_EQ(cached->plain, found.plain);
  EXPECT_EQ(library_.lyrics_cache("/m/a.mp3", 1), std::nullopt);

  // An empty list is stored as no timed lines; a damaged row reads as none.
  found.synced = std::vector<SyncedLine>{};
  library_.save_lyrics("/m/a.mp3", 1, found);
  EXPECT_EQ(library_._query("SELECT synced FROM lyrics WHERE subsong = 1").at(0)["synced"],
            Value());
  // Cuts the stored text in the middle of a string. Only the timed lines are lost: the record
  // itself is still returned, or the dereference below would be invalid.
  library_._query("UPDATE lyrics SET synced = '[[1, 2], \"x' WHERE subsong = 0");
  EXPECT_EQ(library_.lyrics_cache("/m/a.mp3", 0)->synced, std::nullopt);
}

}  // namespace
}  // namespace corvane::library
