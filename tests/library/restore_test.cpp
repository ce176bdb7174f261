// Restores built to hurt: libraries that cannot be used, triggers and views that would run inside
// the program, rows naming files anywhere, huge texts, settings that pair unknown phones, more
// covers than the manifest says, an apply or a roll-back killed between two moves, and a staging
// killed half-way.

#include "library/backup.hpp"
#include "library/database.hpp"
#include "library/restore_check.hpp"
#include "library/statement.hpp"
#include "library/tag_reading.hpp"
#include "platform/zip_archive.hpp"
#include "support.hpp"
#include "util/config.hpp"
#include "util/text.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fstream>
#include <sstream>

namespace corvane::library::testing {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// Builds a name of 40 equal characters, so different digits give different covers.
std::string cover_name(char digit) {
  return "covers/" + std::string(40, digit) + ".img";
}

// A library file made by the program with `tracks`, then changed by `sql` as a hostile hand would.
std::string library_bytes(const fs::path& scratch, const std::vector<Track>& tracks,
                          std::string_view sql = {}) {
  // Tests call this several times with the same scratch path; a leftover file would carry its rows
  // and schema changes into the next library.
  fs::remove(scratch);
  {
    // The inner scope closes the library before its file is changed by SQL or read as bytes.
    Library library(scratch);
    for (const auto& t : tracks) insert_track(library, t);
  }
  // The temporary Database is destroyed at the end of this statement, so its changes are finished
  // before the file is read.
  if (!sql.empty()) Database(scratch).exec(sql);
  return read_file(scratch);
}

// The contents of a backup before zipping. The defaults suit an archive without covers; a test
// fills in the library and, when it adds covers, has to raise the count in the manifest itself.
struct Archive {
  std::string library;
  std::string config = R"({"music_folders": ["/music"]})";
  std::string manifest = R"({"format": "corvane-backup", "covers": 0})";
  std::vector<std::string> covers;
};

// Zips the archive and returns its path, ready for stage_import. Each cover holds its own name as
// bytes, so a test can tell which one was put in place. The zip must be closed before returning,
// since its directory of entries is written last.
fs::path make_archive(const fs::path& file, const Archive& archive) {
  platform::ZipWriter zip(file);
  zip.add_bytes("manifest.json", archive.manifest, true);
  zip.add_bytes("config.json", archive.config, true);
  zip.add_bytes("library.db", archive.library, true);
  for (const auto& cover : archive.covers) zip.add_bytes(cover, "image " + cover, false);
  zip.close();
  return file;
}

// Finds the folders into which an apply moves the data it replaces. The rfind at position 0 is a
// prefix test, so whatever follows the prefix in the name does not matter.
std::vector<fs::path> kept_folders(const fs::path& data) {
  std::vector<fs::path> kept;
  for (const auto& entry : fs::directory_iterator(data))
    if (entry.path().filename().string().rfind("avant-import-", 0) == 0)
      kept.push_back(entry.path());
  return kept;
}

// Reads the first column of each row as text, numbers included, so callers parse ids themselves.
std::vector<std::string> column(Library& library, std::string_view sql) {
  std::vector<std::string> out;
  for (auto& row : library._query(sql)) out.push_back(row.columns().at(0).second.as_text());
  return out;
}

// Thrown by a move hook: the process "ends" there.
struct Crash {};

class RestoreTest : public ::testing::Test {
 protected:
  fs::path scratch() const { return dir_ / "scratch.db"; }

  TempDir dir_;
  // Only a path: the fixture does not create the folder.
  fs::path data_ = dir_ / "data";
};

// Paths are compared by whole components once normalized: "/music/../etc/passwd" becomes
// "/etc/passwd" and is outside, and "/musicians" merely shares letters with "/music". The NUL case
// is given its length of 10, because a plain literal would end at the NUL and pass as "/music/a".
TEST(PathInsideFolders, ComparesNormalizedPaths) {
  const std::vector<std::string> folders{"/music/", "/mnt/nas/Été"};
  const std::vector<std::pair<std::string, bool>> cases{
      {"/music/a.flac", true},
      {"/music", true},
      {"/music/sub/../b.flac", true},
      {"/mnt/nas/Été/c.mp3", true},
      {"/music/../etc/passwd", false},
      {"/etc/shadow", false},
      {"/musicians/a.flac", false},
      {"music/a.flac", false},
      {"", false},
      {std::string("/music/a\0b", 10), false},
  };
  for (const auto& [path, inside] : cases)
    EXPECT_EQ(path_inside_folders(path, folders), inside) << path;
  // An empty folder is a prefix of every path and a relative one depends on the working directory,
  // so neither may admit anything.
  EXPECT_FALSE(path_inside_folders("/music/a.flac", {"", "relative/music"}));
}

TEST_F(RestoreTest, UnusableLibrariesAreRefusedAndStageNothing) {
  Archive good;
  good.library = library_bytes(scratch(), {make_track("/music/a.flac", "k")});
  stage_import(make_archive(dir_ / "good.zip", good), data_);
  // A good import is staged first, so that the end of the test can show that refusals leave it
  // byte for byte as it was.
  const auto earlier = read_file(data_ / STAGING_FOLDER / "library.db");

  std::string damaged = good.library;
  // Spoils bytes 4096 to 8191 only. The file header before them stays valid, so the damage shows
  // only when the pages are read.
  for (std::size_t i = 4096; i < 8192 && i < damaged.size(); ++i) damaged[i] = '\xff';
  const std::vector<std::pair<std::string, std::string>> cases{
      {"header only", std::string("SQLite format 3\0", 16)},
      {"damaged pages", damaged},
      {"missing columns",
       library_bytes(scratch(), {},
                     "DROP TABLE tracks; CREATE TABLE tracks (id INTEGER PRIMARY KEY, path TEXT, "
                     "subsong INTEGER, mtime REAL, UNIQUE (path, subsong));")},
      {"view named tracks",
       library_bytes(scratch(), {}, "DROP TABLE tracks; CREATE VIEW tracks AS SELECT 1 AS id;")},
      {"plays without its key",
       library_bytes(scratch(), {},
                     "DROP TABLE plays; CREATE TABLE plays (path TEXT, subsong INTEGER, count "
                     "INTEGER, last_played REAL);")},
      {"text ids",
       library_bytes(scratch(), {},
                     "DROP TABLE playlist_items; DROP TABLE playlists; CREATE TABLE playlists (id "
                     "TEXT, name TEXT, created_at REAL, updated_at REAL);")},
  };
  // Each case is refused on its own, with the label naming it in a failure. ADD_FAILURE after the
  // call catches an accepted library, which the catch block alone would let through.
  for (const auto& [label, bytes] : cases) {
    Archive bad;
    bad.library = bytes;
    try {
      stage_import(make_archive(dir_ / "bad.zip", bad), data_);
      ADD_FAILURE() << label << ": accepted";
    } catch (const BackupError& e) {
      // Only the start of the message is fixed; the reason in parentheses differs from case to
      // case.
      EXPECT_EQ(std::string(e.what()).rfind("Bibliothèque de la sauvegarde inutilisable (", 0), 0u)
          << label << ": " << e.what();
    }
  }
  // The earlier staging is untouched and the folder used while extracting is gone, so a refused
  // backup leaves nothing for the next start.
  EXPECT_EQ(read_file(data_ / STAGING_FOLDER / "library.db"), earlier);
  EXPECT_FALSE(fs::exists(data_ / "import-pending.part"));
}

TEST_F(RestoreTest, TriggersAndViewsOfTheArchiveNeverRun) {
  Archive archive;
  // Each trap aborts the statement that sets it off; one takes the name of the program's own.
  archive.library = library_bytes(
      scratch(), {make_track("/music/zebulon.flac", "k")},
      "CREATE TRIGGER trap_plays BEFORE INSERT ON plays BEGIN SELECT RAISE(ABORT, 'trap'); END;"
      "CREATE TRIGGER trap_loop AFTER UPDATE ON plays BEGIN "
      "  WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n) SELECT i FROM n; END;"
      "DROP TRIGGER tracks_search_insert;"
      "CREATE TRIGGER tracks_search_insert AFTER INSERT ON tracks BEGIN "
      "  SELECT RAISE(ABORT, 'trap'); END;"
      "CREATE VIEW favorites_view AS SELECT * FROM favorites;");
  stage_import(make_archive(dir_ / "backup.zip", archive), data_);
  ASSERT_TRUE(apply_pending_import(data_, std::chrono::seconds(1)));

  Library restored(data_ / "library.db");
  const auto id = std::stoll(column(restored, "SELECT id FROM tracks")[0]);
  // The first play inserts a row, which would set off trap_plays. The second changes that row,
  // where trap_loop would recurse without end: a failure there would be a hang rather than an
  // exception.
  EXPECT_NO_THROW(restored.record_play(id));
  EXPECT_NO_THROW(restored.record_play(id));
  EXPECT_EQ(restored.play_count("/music/zebulon.flac", 0), 2);
  // This insert would set off the trap that took the name tracks_search_insert; a check by trigger
  // name alone would miss it.
  EXPECT_NO_THROW(insert_track(restored, make_track("/music/quixote.flac", "k")));
  EXPECT_EQ(column(restored, "SELECT name FROM sqlite_master WHERE type = 'view'").size(), 0u);
  // Looks into the SQL of the triggers rather than at their names, for the same reason.
  for (const auto& sql : column(restored, "SELECT sql FROM sqlite_master WHERE type = 'trigger'"))
    EXPECT_EQ(sql.find("trap"), std::string::npos) << sql;
  // The program's own search index and triggers were made again: both rows are found.
  EXPECT_EQ(restored.search("zebulon").tracks.size(), 1u);
  EXPECT_EQ(restored.search("quixote").tracks.size(), 1u);
}

TEST_F(RestoreTest, RowsOutsideTheMusicFoldersAreLeftOutAndHugeTextsCut) {
  auto kept = make_track("/music/a/x.flac",
                         "Artist\x1f"
                         "Kept");
  // ASCII, so 5,000 characters are also 5,000 bytes; the artist below covers the case where the
  // two differ.
  kept.title = util::first_characters(std::string(5000 * 2, 'x'), 5000);
  std::string long_title;
  // Each "é" takes two bytes in UTF-8, so the artist has 3,000 characters in 6,000 bytes. A cut
  // that counted bytes would keep too few characters or could split one.
  for (int i = 0; i < 3000; ++i) long_title += "é";
  kept.artist = long_title;
  Archive archive;
  archive.library = library_bytes(
      scratch(),
      {kept, make_track("/etc/shadow", "gone"), make_track("/music/../etc/passwd", "gone"),
       make_track("music/relative.flac", "gone"), make_track("/musicians/y.flac", "gone")});
  {
    // Albums are built while the four outside tracks are still present, so that the last check can
    // show their albums being removed.
    Library built(scratch());
    built._rebuild_albums();
  }
  // Replaces the bytes taken before the albums were built.
  archive.library = read_file(scratch());
  const auto staged = stage_import(make_archive(dir_ / "backup.zip", archive), data_);
  // The four are the two that lead to /etc, one of them through "..", the relative path, and
  // "/musicians", which only resembles the music folder.
  EXPECT_EQ(staged.dropped, 4);
  EXPECT_NE(staged.replaces.find("4 titres"), std::string::npos) << staged.replaces;
  ASSERT_TRUE(apply_pending_import(data_, std::chrono::seconds(1)));

  Library restored(data_ / "library.db");
  EXPECT_EQ(column(restored, "SELECT path FROM tracks"),
            std::vector<std::string>{"/music/a/x.flac"});
  const auto titles = column(restored, "SELECT title FROM tracks");
  EXPECT_EQ(util::character_count(titles.at(0)), MAX_TAG_CHARS);
  const auto artists = column(restored, "SELECT artist FROM tracks");
  EXPECT_EQ(util::character_count(artists.at(0)), MAX_TAG_CHARS);
  // Comparing with the first characters of the original shows that the text is cut at its end and
  // not altered otherwise.
  EXPECT_EQ(artists.at(0), util::first_characters(long_title, MAX_TAG_CHARS));
  // The albums of the rows left out went with them.
  EXPECT_EQ(column(restored, "SELECT key FROM albums"), std::vector<std::string>{"Artist\x1f"
                                                                                 "Kept"});
}

TEST_F(RestoreTest, PairedDevicesStayThoseOfThisComputer) {
  Archive archive;
  archive.library = library_bytes(scratch(), {});
  // The archive tries to turn the remote on and to bring in a paired device; its folders and
  // language are ordinary settings that should be restored.
  archive.config = R"({"music_folders": ["/music"], "language": "fr", "remote_enabled": true,
                       "remote_devices": [{"name": "planted", "token_sha256": "bb"}]})";
  // This computer pairs one phone and keeps the remote off.
  const json mine = json::array({{{"name", "mine"}, {"token_sha256", "aa"}}});
  write_file(data_ / "config.json",
             json{{"language", "en"}, {"remote_enabled", false}, {"remote_devices", mine}}.dump());
  const auto staged = stage_import(make_archive(dir_ / "backup.zip", archive), data_);
  EXPECT_NE(staged.replaces.find("jumelés à nouveau"), std::string::npos) << staged.replaces;
  ASSERT_TRUE(apply_pending_import(data_, std::chrono::seconds(1)));
  const auto settings = json::parse(read_file(data_ / "config.json"));
  // A json built from one braced string is an array holding that string, not the string itself.
  // Folders and language come from the archive, the two remote settings from this computer.
  EXPECT_EQ(settings["music_folders"], json{"/music"});
  EXPECT_EQ(settings["language"], "fr");
  EXPECT_EQ(settings["remote_enabled"], false);
  EXPECT_EQ(settings["remote_devices"], mine);

  // A computer without settings keeps the defaults: no device, the remote off.
  const fs::path other = dir_ / "other";
  stage_import(make_archive(dir_ / "backup.zip", archive), other);
  ASSERT_TRUE(apply_pending_import(other, std::chrono::seconds(1)));
  const auto fresh = json::parse(read_file(other / "config.json"));
  // The keys must be absent, not copied from the archive or written as false; reading through
  // Config then gives the default.
  EXPECT_FALSE(fresh.contains("remote_enabled"));
  EXPECT_FALSE(fresh.contains("remote_devices"));
  EXPECT_EQ(Config(other / "config.json").get("remote_enabled"), false);
}

TEST_F(RestoreTest, CoversAreBoundByTheManifest) {
  Archive archive;
  archive.library = library_bytes(scratch(), {});
  archive.covers = {cover_name('a'), cover_name('b'), cover_name('c')};
  archive.manifest = R"({"format": "corvane-backup", "covers": 0})";
  // The inner catch checks the text and throws again, so that EXPECT_THROW still sees the
  // exception and its type. Here three covers stand against a manifest that counts none.
  EXPECT_THROW(
      {
        try {
          stage_import(make_archive(dir_ / "backup.zip", archive), data_);
        } catch (const BackupError& e) {
          EXPECT_STREQ(e.what(), "Sauvegarde incomplète ou modifiée : import annulé.");
          throw;
        }
      },
      BackupError);
  archive.covers.clear();
  // The announced number is refused by itself: the archive holds no cover at all, and the message
  // is the one about size, not the one about a mismatch.
  archive.manifest =
      R"({"format": "corvane-backup", "covers": )" + std::to_string(MAX_COVERS + 1) + "}";
  EXPECT_THROW(
      {
        try {
          stage_import(make_archive(dir_ / "backup.zip", archive), data_);
        } catch (const BackupError& e) {
          EXPECT_STREQ(e.what(), "Sauvegarde trop volumineuse.");
          throw;
        }
      },
      BackupError);
  // Neither refusal left a staging folder behind.
  EXPECT_FALSE(fs::exists(data_ / STAGING_FOLDER));
  // As many as the manifest counts are staged.
  archive.covers = {cover_name('a'), cover_name('b')};
  archive.manifest = R"({"format": "corvane-backup", "covers": 2})";
  EXPECT_EQ(stage_import(make_archive(dir_ / "backup.zip", archive), data_).covers, 2);
  EXPECT_TRUE(fs::exists(data_ / STAGING_FOLDER / cover_name('b')));
}

// The data folder of a computer with its own library, settings and one cover, and a backup of
// another staged in it.
void prepare_restore(const fs::path& data, const fs::path& scratch, const fs::path& zip) {
  // The old and the new data differ in track, settings and cover, so after an interruption each
  // file can be traced to its side. The old library is closed by its scope before the backup is
  // staged.
  fs::create_directories(data);
  {
    Library old(data / "library.db");
    insert_track(old, make_track("/old/o.flac", "o"));
  }
  write_file(data / "config.json",
             R"({"music_folders": ["/old"], "remote_enabled": true, "language": "en"})");
  // Its name differs from the two covers of the backup, so it has to be moved out rather than
  // overwritten.
  write_file(data / cover_name('0'), "old cover");
  Archive archive;
  archive.library = library_bytes(scratch, {make_track("/music/n.flac", "n")});
  archive.manifest = R"({"format": "corvane-backup", "covers": 2})";
  archive.covers = {cover_name('a'), cover_name('b')};
  stage_import(make_archive(zip, archive), data);
}

TEST_F(RestoreTest, AnApplyCutShortIsFinishedAtTheNextStart) {
  int crash_points = 0;
  // Each round starts from a new data folder and stops one move later, until an apply ends before
  // reaching the stop. With four moves, rounds 1 to 4 are cut short and round 5 completes, so the
  // test need not know how many moves there are.
  for (int stop_at = 1;; ++stop_at) {
    const fs::path data = dir_ / ("data" + std::to_string(stop_at));
    prepare_restore(data, scratch(), dir_ / "backup.zip");
    const auto old_settings = read_file(data / "config.json");
    int moves = 0;
    bool crashed = false;
    try {
      apply_pending_import(data, std::chrono::seconds(1), [&] {
        // Counts the calls of the hook and leaves by exception at the chosen one, which abandons
        // the apply with its moves half done.
        if (++moves == stop_at) throw Crash{};
      });
    } catch (const Crash&) {
      crashed = true;
    }
    // The round that ran to its end leaves here, so the checks below concern interrupted applies
    // only.
    if (!crashed) break;
    ++crash_points;
    // The next start finishes it.
    ASSERT_TRUE(apply_pending_import(data, std::chrono::seconds(1))) << stop_at;
    EXPECT_FALSE(fs::exists(data / STAGING_FOLDER)) << stop_at;
    {
      Library restored(data / "library.db");
      EXPECT_EQ(column(restored, "SELECT path FROM tracks"),
                std::vector<std::string>{"/music/n.flac"})
          << stop_at;
    }
    const auto settings = json::parse(read_file(data / "config.json"));
    EXPECT_EQ(settings["music_folders"], json{"/music"}) << stop_at;
    // The archive's settings do not mention the remote; the value is this computer's own and has
    // to survive the interruption as well.
    EXPECT_EQ(settings["remote_enabled"], true) << stop_at;
    EXPECT_EQ(read_file(data / cover_name('b')), "image " + cover_name('b')) << stop_at;
    // The old data in one place.
    const auto kept = kept_folders(data);
    // The second run must go on with the folder begun by the first. Opening another would split
    // the old data between two places.
    ASSERT_EQ(kept.size(), 1u) << stop_at;
    EXPECT_EQ(read_file(kept[0] / "config.json"), old_settings) << stop_at;
    {
      Library old(kept[0] / "library.db");
      EXPECT_EQ(column(old, "SELECT path FROM tracks"), std::vector<std::string>{"/old/o.flac"})
          << stop_at;
    }
    // A finished restore stays unconfirmed until confirm_restore; after that, another start finds
    // nothing left to apply.
    EXPECT_TRUE(restore_unconfirmed(data));
    confirm_restore(data);
    EXPECT_FALSE(restore_unconfirmed(data));
    EXPECT_FALSE(apply_pending_import(data, std::chrono::seconds(1)));
  }
  // The library, its settings and two covers: at least four moves, each a crash point.
  EXPECT_GE(crash_points, 4);
}

TEST_F(RestoreTest, ARollBackCutShortIsFinishedAtTheNextStart) {
  int crash_points = 0;
  for (int stop_at = 1;; ++stop_at) {
    const fs::path data = dir_ / ("data" + std::to_string(stop_at));
    prepare_restore(data, scratch(), dir_ / "backup.zip");
    const auto old_settings = read_file(data / "config.json");
    ASSERT_TRUE(apply_pending_import(data, std::chrono::seconds(1)));
    // Kept to recognize the refused settings later, once the roll-back has set them aside.
    const auto restored_settings = read_file(data / "config.json");
    ASSERT_TRUE(restore_unconfirmed(data));
    int moves = 0;
    bool crashed = false;
    try {
      // Same scheme as for the apply: the roll-back is abandoned at move stop_at, and the next
      // start has to finish it.
      roll_back_import(data, [&] {
        if (++moves == stop_at) throw Crash{};
      });
    } catch (const Crash&) {
      crashed = true;
    }
    if (crashed) {
      ++crash_points;
      // Finishing a roll-back returns false, because no import was applied; the checks below show
      // that the work was done all the same.
      EXPECT_FALSE(apply_pending_import(data, std::chrono::seconds(1))) << stop_at;
    }
    // A journal left behind would make a later start take up the roll-back again.
    EXPECT_FALSE(fs::exists(data / APPLY_JOURNAL)) << stop_at;
    EXPECT_FALSE(restore_unconfirmed(data));
    EXPECT_EQ(read_file(data / "config.json"), old_settings) << stop_at;
    {
      Library back(data / "library.db");
      EXPECT_EQ(column(back, "SELECT path FROM tracks"), std::vector<std::string>{"/old/o.flac"})
          << stop_at;
    }
    const auto kept = kept_folders(data);
    ASSERT_EQ(kept.size(), 1u) << stop_at;
    // The refused restore is not deleted: it goes into a subfolder of the folder that had kept the
    // old data, so there is still only one such folder.
    EXPECT_EQ(read_file(kept[0] / "restauration-refusee" / "config.json"), restored_settings);
    EXPECT_TRUE(fs::exists(kept[0] / "restauration-refusee" / "library.db"));
    // Leaves at the end of the round, so the uninterrupted roll-back goes through the same checks.
    if (!crashed) break;
  }
  EXPECT_GE(crash_points, 4);
}

TEST_F(RestoreTest, AStagingCutShortIsRemovedAtTheNextStart) {
  // What a process killed while it extracted a large archive leaves.
  write_file(data_ / "import-pending.part" / "library.db", std::string(1 << 20, 'x'));
  write_file(data_ / "import-pending.part" / cover_name('a'), "half");
  EXPECT_FALSE(apply_pending_import(data_, std::chrono::seconds(1)));
  EXPECT_FALSE(fs::exists(data_ / "import-pending.part"));
}

TEST_F(RestoreTest, APlaysFileTooLargeIsToldSo) {
  const fs::path file = dir_ / "plays.json";
  write_file(file, R"({"format": "corvane-plays", "plays": [)");
  // One byte over the limit. The text is also unfinished JSON followed by zeros, so the message
  // about size shows that the size is checked before parsing.
  fs::resize_file(file, MAX_PLAYS_FILE + 1);  // sparse: no disk space taken
  try {
    read_plays(file);
    ADD_FAILURE() << "read";
  } catch (const BackupError& e) {
    EXPECT_STREQ(e.what(), "Fichier d'écoutes trop volumineux (plus de 64 Mo).");
  }
}

}  // namespace
}  // namespace corvane::library::testing
