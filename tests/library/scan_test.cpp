/*
 * Runs scans over real files in a temporary folder and checks the rows, albums and status they
 * leave in the database. Many tests follow one path: place files, scan, change something on disk
 * or in the database, scan again, and see what was read, kept or dropped. Scans run on their own
 * thread, so a test waits for the end before it trusts the final status or rows. Hooks called
 * during the walk let a test change the disk or stop the scan at a chosen file. Other tests call
 * batch storage, the folder walk and the lookup of loose files directly.
 */
#include "library/database.hpp"
#include "library/folder_walk.hpp"
#include "library/library.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <thread>

#include "fixtures/audio_fixtures.hpp"

namespace corvane::library {
namespace {

namespace fs = std::filesystem;
using fixtures::TempDir;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Returns once the scan has ended and its callbacks have run.
ScanStatus wait_for_scan(Library& library) {
  library.wait_scan_finished();
  const ScanStatus status = library.scan_status();
  EXPECT_FALSE(status.scanning) << "scan did not end";
  return status;
}

// Expects the start to be accepted, so no other scan may be running. Unusable folders do not make
// the start fail; they show up in the error of the returned status.
ScanStatus scan(Library& library, const std::vector<std::string>& folders) {
  EXPECT_TRUE(library.start_scan(folders));
  return wait_for_scan(library);
}

// Sorted by path and then song, so that tests can index the result without depending on insertion
// order.
std::vector<Track> all_tracks(Library& library) {
  std::vector<Track> out;
  for (const Row& row : library._query("SELECT * FROM tracks ORDER BY path, subsong"))
    out.push_back(track_from_row(row));
  return out;
}

// Subsong 0 is the row of a file with a single song, hence the default. Returns nothing when the
// row is absent, so a caller that dereferences the result at once must know that the row exists.
std::optional<Track> track_at(Library& library, const fs::path& path, int subsong = 0) {
  const auto rows = library._query("SELECT * FROM tracks WHERE path = ? AND subsong = ?",
                                   {path.string(), subsong});
  if (rows.empty()) return std::nullopt;
  return track_from_row(rows[0]);
}

// Gives seconds with the nanoseconds as a fraction: 5 s and 500000000 ns become 5.5. Tests compare
// the result with stored times by exact equality, so rounding here has to match the library's.
double mtime_of(const fs::path& path) {
  struct stat st {};
  EXPECT_EQ(::stat(path.c_str(), &st), 0);
  return static_cast<double>(st.st_mtim.tv_sec) + static_cast<double>(st.st_mtim.tv_nsec) / 1e9;
}

// Changes the modification time and leaves the content alone, which is enough for a rescan to read
// the file again.
void touch(const fs::path& path, std::chrono::seconds later = std::chrono::seconds(100)) {
  fs::last_write_time(path, fs::last_write_time(path) + later);
}

// A library and a music folder with one small MP3 to copy around.
class ScanTest : public ::testing::Test {
 protected:
  // The source MP3 and the database sit beside the music folder, not in it, so a scan of music()
  // does not count them.
  void SetUp() override {
    fs::create_directories(dir_ / "music");
    const fs::path wav = fixtures::make_tone_wav(dir_ / "tone.wav", 0.2);
    mp3_ = fixtures::make_mp3(dir_ / "tone.mp3", wav, {"-b", "96"});
    library_ = std::make_unique<Library>(dir_ / "library.db");
  }

  fs::path music() const { return dir_ / "music"; }
  // The copies have identical bytes, so what differs between their tracks comes from the path:
  // "Pink Floyd/Animals/01 Dogs.mp3" gives the album folder, the artist folder and the title.
  fs::path add(const fs::path& relative) {
    const fs::path file = music() / relative;
    fs::create_directories(file.parent_path());
    fs::copy_file(mp3_, file, fs::copy_options::overwrite_existing);
    return file;
  }
  void write_text(const fs::path& file, std::string_view text) {
    fs::create_directories(file.parent_path());
    fixtures::write_bytes(file, fixtures::Bytes(text.begin(), text.end()));
  }

  TempDir dir_;
  fs::path mp3_;
  // Held by pointer so that a test can close the database and open it again. Declared after dir_,
  // so it is destroyed before the folder that holds its file.
  std::unique_ptr<Library> library_;
};

TEST_F(ScanTest, FirstScanStoresTracksAlbumsAndRunsCallbacks) {
  add("Pink Floyd/Animals/01 Dogs.mp3");
  add("Pink Floyd/Animals/02 Pigs.mp3");
  add("Other/Thing/x.mp3");
  write_text(music() / "Pink Floyd/Animals/notes.txt", "liner notes");
  // Atomic because the callback runs on the scan thread while the test thread reads the count.
  std::atomic<int> callbacks = 0;
  library_->on_scan_done([&] { ++callbacks; });

  EXPECT_EQ(library_->scan_status(), ScanStatus{});
  const ScanStatus status = scan(*library_, {music().string()});
  EXPECT_EQ(status.error, "");
  EXPECT_EQ(status.warning, "");
  // Counts the files met, not the tracks stored: three MP3s and notes.txt make 4, though three
  // rows follow.
  EXPECT_EQ(status.found, 4);
  EXPECT_EQ(status.done, 4);
  EXPECT_GT(status.finished_at, 0);
  EXPECT_THAT(status.songlengths, IsEmpty());
  EXPECT_EQ(callbacks, 1);

  const auto tracks = all_tracks(*library_);
  ASSERT_EQ(tracks.size(), 3u);
  const auto dogs = track_at(*library_, music() / "Pink Floyd/Animals/01 Dogs.mp3");
  ASSERT_TRUE(dogs);
  EXPECT_EQ(dogs->title, "01 Dogs");
  // The literal is split after \x1f because the "a" of "animals" is a hexadecimal digit and would
  // otherwise be read as part of the escape.
  EXPECT_EQ(dogs->album_key,
            "pink floyd\x1f"
            "animals");
  EXPECT_EQ(dogs->mtime, mtime_of(music() / "Pink Floyd/Animals/01 Dogs.mp3"));
  EXPECT_EQ(dogs->codec, "MP3");
  // Accepts a row added up to 600 seconds before the scan's end, so a slow run still passes.
  EXPECT_GE(dogs->added_at, status.finished_at - 600);

  const auto album_id = library_->album_id_for_key(
      "pink floyd\x1f"
      "animals");
  ASSERT_TRUE(album_id);
  const auto album = library_->album_row(*album_id);
  ASSERT_TRUE(album);
  EXPECT_EQ(album->track_count, 2);
  EXPECT_EQ(album->title, "Animals");
  EXPECT_EQ(library_->album_ids().size(), 2u);
}

TEST_F(ScanTest, RescanReadsOnlyChangedFilesAndKeepsIdentity) {
  const fs::path dogs = add("Pink Floyd/Animals/01 Dogs.mp3");
  const fs::path pigs = add("Pink Floyd/Animals/02 Pigs.mp3");
  const fs::path sheep = add("Pink Floyd/Animals/03 Sheep.mp3");
  scan(*library_, {music().string()});
  const Track dogs_before = *track_at(*library_, dogs);
  const Track sheep_before = *track_at(*library_, sheep);
  // Marks that only a re-read would overwrite.
  library_->_query("UPDATE tracks SET title = 'stale'");
  // Favorites refer to a path and song, not to a track id, and the row must outlive the second
  // scan.
  library_->_query("INSERT INTO favorites (path, subsong, added_at) VALUES (?, 0, 1)",
                   {dogs.string()});

  touch(dogs);
  // A rename is seen as one file gone and another one added: the old row is dropped and the new
  // path gets a fresh id.
  fs::rename(pigs, music() / "Pink Floyd/Animals/02 Pigs (live).mp3");
  const ScanStatus status = scan(*library_, {music().string()});
  EXPECT_EQ(status.error, "");
  EXPECT_EQ(status.found, 3);
  EXPECT_EQ(status.done, 3);

  const Track dogs_after = *track_at(*library_, dogs);
  EXPECT_EQ(dogs_after.id, dogs_before.id);
  EXPECT_EQ(dogs_after.added_at, dogs_before.added_at);
  EXPECT_EQ(dogs_after.title, "01 Dogs");  // read again
  EXPECT_EQ(dogs_after.mtime, mtime_of(dogs));
  EXPECT_EQ(track_at(*library_, sheep)->title, "stale");  // unchanged: not read
  EXPECT_EQ(track_at(*library_, sheep)->id, sheep_before.id);

  EXPECT_FALSE(track_at(*library_, pigs));
  const auto moved = track_at(*library_, music() / "Pink Floyd/Animals/02 Pigs (live).mp3");
  ASSERT_TRUE(moved);
  EXPECT_GT(moved->id, sheep_before.id);
  EXPECT_EQ(library_->_query("SELECT * FROM favorites").size(), 1u);
}

// Junk, duplicates and albums are computed again only when something they read has changed: a
// hand-emptied album table tells whether a rescan ran those passes.
TEST_F(ScanTest, UnchangedRescanSkipsTheMarkingPassesUntilSomethingChanges) {
  const fs::path dogs = add("Pink Floyd/Animals/01 Dogs.mp3");
  add("Pink Floyd/Animals/02 Pigs.mp3");
  fs::create_directories(dir_ / "other");
  const auto album_rows = [&] { return library_->_query("SELECT * FROM albums").size(); };
  scan(*library_, {music().string()});
  ASSERT_EQ(album_rows(), 1u);

  struct Step {
    const char* what;
    // Called after the album table has been emptied and just before the scan.
    std::function<std::vector<std::string>()> change;  // the folders of the next scan
    bool passes_run;
  };
  // The order matters, as each step starts from what the previous scan recorded. "The same folders
  // again" expects no passes because the step before it already scanned that pair.
  const Step steps[] = {
      {"nothing changed", [&] { return std::vector{music().string()}; }, false},
      {"a file changed",
       [&] {
         touch(dogs);
         return std::vector{music().string()};
       },
       true},
      {"a duration learned",
       [&] {
         // Alters the stored row without touching the file, so the passes must react to database
         // changes as well as to files read.
         library_->set_duration(track_at(*library_, dogs)->id, 12.5);
         return std::vector{music().string()};
       },
       true},
      {"another folder", [&] { return std::vector{music().string(), (dir_ / "other").string()}; },
       true},
      {"the same folders again",
       [&] { return std::vector{music().string(), (dir_ / "other").string()}; }, false},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.what);
    library_->_query("DELETE FROM albums");
    const auto folders = step.change();
    EXPECT_EQ(scan(*library_, folders).error, "");
    // The files form one album: one row means that the passes rebuilt the table, none that they
    // were skipped.
    EXPECT_EQ(album_rows(), step.passes_run ? 1u : 0u);
  }
}

TEST_F(ScanTest, StartScanIsTestAndStart) {
  add("A/B/a.mp3");
  // Another process holds the database: the scan waits on its first read and stays running.
  Database other(dir_ / "library.db");
  // The exclusive lock keeps the scan from finishing until the ROLLBACK below, so the state
  // "running" can be checked without a race.
  other.exec("BEGIN EXCLUSIVE");
  std::atomic<int> started{0};
  {
    // The threads are joined when this vector leaves its block, so started is final before it is
    // compared. Of eight simultaneous calls exactly one may win.
    std::vector<std::jthread> callers;
    for (int i = 0; i < 8; ++i)
      callers.emplace_back([&] {
        if (library_->start_scan(music().string())) ++started;
      });
  }
  EXPECT_EQ(started, 1);
  const ScanStatus running = library_->scan_status();
  EXPECT_TRUE(running.scanning);
  EXPECT_EQ(running.found, 0);
  EXPECT_FALSE(library_->start_scan(music().string()));
  // A refused start must leave the status of the running scan as it was.
  EXPECT_EQ(library_->scan_status(), running);
  // Has to come before the wait, which would otherwise block on a scan that cannot get at the
  // database.
  other.exec("ROLLBACK");
  wait_for_scan(*library_);
  EXPECT_TRUE(library_->start_scan(music().string()));
  EXPECT_EQ(wait_for_scan(*library_).error, "");
}

TEST_F(ScanTest, TheFinishedSignalWaitsForTheCallbacksAndTheScansTheyStart) {
  add("A/B/a.mp3");
  std::atomic<int> callbacks = 0;
  library_->on_scan_done([&] {
    // The first scan's callback starts a second one from the scan thread.
    if (++callbacks == 1) {
      // Being accepted here means that the first scan no longer counts as running when its
      // callbacks are called.
      EXPECT_TRUE(library_->start_scan(music().string()));
    }
  });
  ASSERT_TRUE(library_->start_scan(music().string()));
  library_->wait_scan_finished();
  EXPECT_EQ(callbacks, 2);
  EXPECT_EQ(library_->scan_status().error, "");
  // The callback refers to a local of this test, so the threads must be gone before the test
  // returns.
  library_.reset();  // joins both scan threads
}

TEST_F(ScanTest, AlbumsOfTracksStoredByACutShortScanAreBuiltAtTheNextOpen) {
  add("A/B/a.mp3");
  scan(*library_, {music().string()});
  ASSERT_EQ(library_->album_ids().size(), 1u);
  // As a scan ended with the process leaves it: a batch stored, the albums not rebuilt yet.
  library_->_query(
      "INSERT INTO tracks (path, subsong, mtime, title, artist, album_artist, album, album_key, "
      "added_at, kind, codec) VALUES ('/m/x.mp3', 0, 1, 'X', 'Y', 'Y', 'Z', 'y\x1fz', 1, 'audio', "
      "'MP3')");
  // The row was inserted behind the library's back, so its album is not there yet.
  ASSERT_EQ(library_->album_ids().size(), 1u);
  library_.reset();
  // Opening is what builds the missing album: the count rises to 2 with no scan started.
  library_ = std::make_unique<Library>(dir_ / "library.db");
  EXPECT_EQ(library_->album_ids().size(), 2u);
}

TEST_F(ScanTest, NoFolderOrNoReachableFolderFailsWithoutChanges) {
  const fs::path kept = add("A/B/a.mp3");
  scan(*library_, {music().string()});
  std::atomic<int> callbacks = 0;
  library_->on_scan_done([&] { ++callbacks; });
  const std::string missing = (dir_ / "nas" / "share").string();
  // Blank names are ignored. A list of nothing else counts as no folder configured, and the third
  // case names the missing folder alone in its message.
  const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
      {{}, "Aucun dossier de musique configuré"},
      {{"", "   "}, "Aucun dossier de musique configuré"},
      {{missing, " "}, "Dossier introuvable ou inaccessible : " + missing},
  };
  for (const auto& [folders, message] : cases) {
    const ScanStatus status = scan(*library_, folders);
    EXPECT_EQ(status.error, message);
    EXPECT_GT(status.finished_at, 0);
    EXPECT_TRUE(track_at(*library_, kept));
  }
  // A scan that ends in an error does not run the callbacks.
  EXPECT_EQ(callbacks, 0);
}

TEST_F(ScanTest, UnreachableFolderKeepsItsTracksAndRemovedFolderLosesThem) {
  const fs::path share = dir_ / "share";
  fs::create_directories(share / "X" / "Y");
  fs::copy_file(mp3_, share / "X" / "Y" / "far.mp3");
  const fs::path near = add("A/B/near.mp3");
  const fs::path gone = add("A/B/gone.mp3");
  scan(*library_, {share.string(), music().string()});
  ASSERT_EQ(all_tracks(*library_).size(), 3u);
  std::atomic<int> callbacks = 0;
  library_->on_scan_done([&] { ++callbacks; });

  // The share is switched off; a file of the other folder is deleted.
  fs::rename(share, dir_ / "share-off");
  fs::remove(gone);
  ScanStatus status = scan(*library_, {share.string(), music().string()});
  EXPECT_EQ(status.error, "");
  // One reachable folder is enough for the scan to succeed, so the missing one is a warning and
  // not an error. Its tracks are kept, since their absence proves nothing about the files.
  EXPECT_EQ(status.warning, "Dossier inaccessible, ignoré pour ce scan : " + share.string());
  EXPECT_TRUE(track_at(*library_, share / "X" / "Y" / "far.mp3"));
  EXPECT_TRUE(track_at(*library_, near));
  EXPECT_FALSE(track_at(*library_, gone));
  EXPECT_EQ(callbacks, 1);

  // The share is back but no longer configured: its tracks leave the library.
  fs::rename(dir_ / "share-off", share);
  // Unlike the scan before, this one does not list the share at all, so its track is dropped
  // although the file is there again.
  status = scan(*library_, {music().string()});
  EXPECT_EQ(status.warning, "");
  EXPECT_FALSE(track_at(*library_, share / "X" / "Y" / "far.mp3"));
  EXPECT_EQ(all_tracks(*library_).size(), 1u);
  EXPECT_EQ(library_->album_ids().size(), 1u);
}

TEST_F(ScanTest, ChangesDuringTheWalk) {
  const fs::path first = add("A/B/1.mp3");
  const fs::path in_sub = add("A/B/sub/2.mp3");
  scan(*library_, {music().string()});
  ASSERT_EQ(all_tracks(*library_).size(), 2u);

  // Once the walk has listed B: its subfolder vanishes, and a new file met later is deleted
  // right after it was listed, before it is read.
  const fs::path late = add("A/C/3.mp3");
  // The hook is called with the path of a file as the walk lists it, which lets the test change
  // the disk at an exact point.
  library_->_set_scan_file_hook([&](const std::string& path) {
    if (path == first.string()) fs::remove_all(in_sub.parent_path());
    if (path == late.string()) fs::remove(late);
  });
  const ScanStatus status = scan(*library_, {music().string()});
  EXPECT_EQ(status.error, "");
  // Counts 1.mp3 and 3.mp3; 2.mp3 vanished with its folder before it could be listed. The deleted
  // 3.mp3 still counts as done, but leaves no row.
  EXPECT_EQ(status.found, 2);
  EXPECT_EQ(status.done, 2);
  const auto tracks = all_tracks(*library_);
  ASSERT_EQ(tracks.size(), 1u);
  EXPECT_EQ(tracks[0].path, first.string());
}

TEST_F(ScanTest, MusicFolderVanishingDuringTheWalkKeepsItsTracks) {
  const fs::path kept = add("A/B/1.mp3");
  add("A/B/2.mp3");
  scan(*library_, {music().string()});
  touch(kept);  // to be read again, which now fails
  // The folder goes away at the first file, so one file fails to be read and the rest of the walk
  // has lost its root.
  library_->_set_scan_file_hook([&](const std::string& path) {
    if (path == kept.string()) fs::rename(music(), dir_ / "music-off");
  });
  const ScanStatus status = scan(*library_, {music().string()});
  EXPECT_EQ(status.error, "");
  EXPECT_EQ(status.warning, "Dossier inaccessible, ignoré pour ce scan : " + music().string());
  // Neither the failed read nor the unlisted file counts as a deletion, because the music folder
  // itself is out of reach at the end of the walk.
  EXPECT_EQ(all_tracks(*library_).size(), 2u);
}

// Runs the rest of a test as an unprivileged user when the tests run as root (root reads every
// folder, whatever its permissions).
class Unprivileged {
 public:
  Unprivileged() {
    // Changes the effective user alone, so the process can switch back later. The flag is set when
    // the switch succeeded, and the destructor restores nothing otherwise.
    if (::geteuid() == 0) dropped_ = ::seteuid(65534) == 0;
  }
  ~Unprivileged() {
    if (dropped_) {
      EXPECT_EQ(::seteuid(0), 0);
    }
  }

 private:
  bool dropped_ = false;
};

TEST_F(ScanTest, UnreadableSubfolderLosesItsTracks) {
  const fs::path open = add("A/B/1.mp3");
  const fs::path hidden = add("A/B/locked/2.mp3");
  // Closes the database opened under the original user before ownership changes.
  library_.reset();
  if (::geteuid() == 0) {
    // Ownership must be handed over while still root, before the user is switched below. lchown
    // acts on an entry itself and does not follow links.
    ASSERT_EQ(::lchown(dir_.path().c_str(), 65534, 65534), 0);
    for (const auto& entry : fs::recursive_directory_iterator(dir_.path()))
      ASSERT_EQ(::lchown(entry.path().c_str(), 65534, 65534), 0);
  }
  Unprivileged user;
  // Created after the switch, so that the database belongs to the user who writes to it.
  library_ = std::make_unique<Library>(dir_ / "user.db");
  scan(*library_, {music().string()});
  ASSERT_EQ(all_tracks(*library_).size(), 2u);

  fs::permissions(hidden.parent_path(), fs::perms::none);
  const ScanStatus status = scan(*library_, {music().string()});
  // Restored before the checks, so that a failed assertion cannot leave a folder that is
  // impossible to clean up.
  fs::permissions(hidden.parent_path(), fs::perms::owner_all);
  EXPECT_EQ(status.error, "");
  EXPECT_EQ(status.warning, "");
  const auto tracks = all_tracks(*library_);
  // The music folder is still reachable, so an unreadable subfolder is treated as having no files:
  // its track goes, with no warning.
  ASSERT_EQ(tracks.size(), 1u);
  EXPECT_EQ(tracks[0].path, open.string());
  // Closes the library before the destructor of user switches back to root.
  library_.reset();
}

TEST_F(ScanTest, ScanCutShortLeavesStoredBatchesAndTheNextScanGoesOn) {
  for (int i = 0; i < 300; ++i) add("A/B/" + std::to_string(i) + ".mp3");
  library_->_set_scan_file_hook([&](const std::string& path) {
    // Stops once the walk reaches the middle: batches of 64 before it are stored.
    if (path == (music() / "A/B/200.mp3").string()) library_->_stop_scan();
  });
  EXPECT_TRUE(library_->start_scan(music().string()));
  const ScanStatus cut = wait_for_scan(*library_);
  EXPECT_NE(cut.error, "");
  const auto stored = all_tracks(*library_);
  EXPECT_GT(stored.size(), 0u);
  EXPECT_LT(stored.size(), 300u);
  // Batches are stored whole or not at all, so a cut scan leaves 64, 128, 192 or 256 rows here,
  // and the unfinished batch is lost.
  EXPECT_EQ(stored.size() % 64, 0u);

  library_.reset();
  // A new Library carries neither the stop request nor the hook, so this scan runs to its end.
  library_ = std::make_unique<Library>(dir_ / "library.db");
  EXPECT_EQ(scan(*library_, {music().string()}).error, "");
  const auto all = all_tracks(*library_);
  ASSERT_EQ(all.size(), 300u);
  // Equal ids show that the rows of the cut scan were kept and not inserted again.
  for (const Track& before : stored) EXPECT_EQ(track_at(*library_, before.path)->id, before.id);
}

TEST(StoreBatch, UpsertKeepsIdentityAndDropsVanishedSongs) {
  TempDir dir;
  Library library(dir / "library.db");
  // Leaves path and modification time unset, as the batch entry supplies them for its songs.
  auto song = [](int subsong, std::string title) {
    Track t;
    t.subsong = subsong;
    t.title = std::move(title);
    t.artist = t.album_artist = t.album = "x";
    t.album_key = "x\x1fx";
    t.kind = "sid";
    return t;
  };
  std::vector<Track> seven;
  for (int k = 1; k <= 7; ++k) seven.push_back(song(k, "Tune (" + std::to_string(k) + "/7)"));
  // A batch entry holds a path, its modification time and its songs. The last argument becomes
  // added_at for new rows, which is why 100 is expected again below.
  library._store_batch({{"/m/tune.sid", 10, seven}, {"/m/other.sid", 10, {song(0, "Other")}}}, 100);
  ASSERT_EQ(library.subsongs_of(track_at(library, "/m/tune.sid", 1)->id).size(), 7u);
  const Track second = *track_at(library, "/m/tune.sid", 2);
  // Sets marks that the incoming tracks do not carry, to see whether an update keeps them. Song 2
  // exists in the seven-song tune alone.
  library._query("UPDATE tracks SET junk = 1, dup = 99 WHERE subsong = 2");

  // Read again at a later time: same id, added_at and marks, new content.
  seven[1].title = "Renamed (2/7)";
  library._store_batch({{"/m/tune.sid", 20, seven}}, 200);
  const Track again = *track_at(library, "/m/tune.sid", 2);
  EXPECT_EQ(again.id, second.id);
  EXPECT_EQ(again.added_at, 100);
  EXPECT_TRUE(again.junk);
  EXPECT_EQ(again.dup, 99);
  EXPECT_EQ(again.title, "Renamed (2/7)");
  EXPECT_EQ(again.mtime, 20);

  // Replaced by a one-song version: rows 1 to 7 go, one row 0 comes with a new id.
  library._store_batch({{"/m/tune.sid", 30, {song(0, "Tune")}}}, 300);
  const auto rows = library._query("SELECT id, subsong, added_at FROM tracks WHERE path = ?",
                                   {std::string("/m/tune.sid")});
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0]["subsong"].as_int(), 0);
  // Song 0 was not among the stored rows 1 to 7, so it is an insertion, with a higher id and the
  // new added_at of 300.
  EXPECT_GT(rows[0]["id"].as_int(), second.id);
  EXPECT_EQ(rows[0]["added_at"].as_real(), 300);
  // The later batches did not name this file, so its row must be untouched: rows are dropped per
  // path in the batch.
  EXPECT_TRUE(track_at(library, "/m/other.sid"));
}

TEST(FolderWalk, OrderSymlinksAndSongLengthFiles) {
  TempDir dir;
  const fs::path root = dir / "root";
  // Mixes upper and lower case to fix the order: names compare without regard to case, and a
  // folder's files come before its subfolders. So b.mp3 precedes a/w.mp3, and B/y.mp3 precedes
  // B/deep/x.mp3.
  for (const char* file : {"b.mp3", "A.mp3", "c/z.mp3", "B/y.mp3", "B/deep/x.mp3", "a/w.mp3"}) {
    fs::create_directories((root / file).parent_path());
    fixtures::write_bytes(root / file, {1});
  }
  fixtures::write_bytes(root / "B" / "Songlengths.MD5", {1});
  // Three kinds of link, to a file, to a folder and to nothing; none of them may appear in the
  // files listed.
  fs::create_symlink(root / "b.mp3", root / "link.mp3");
  fs::create_symlink(root / "c", root / "linkdir");
  fs::create_symlink(root / "nowhere", root / "dangling.mp3");

  std::vector<std::string> files;
  std::vector<std::string> lengths;
  bool mtimes_match = true;
  const bool ok = walk_folder(
      root.string(),
      {[&](const std::string& path, double mtime) {
         files.push_back(fs::relative(path, root).string());
         mtimes_match = mtimes_match && mtime == mtime_of(path);
       },
       [&](const std::string& path) { lengths.push_back(fs::relative(path, root).string()); },
       {}});
  EXPECT_TRUE(ok);
  EXPECT_THAT(files,
              ElementsAre("A.mp3", "b.mp3", "a/w.mp3", "B/y.mp3", "B/deep/x.mp3", "c/z.mp3"));
  // The song-length file is recognised despite the upper-case extension and goes to its own
  // callback, not to the list of files.
  EXPECT_THAT(lengths, ElementsAre("B/Songlengths.MD5"));
  EXPECT_TRUE(mtimes_match);
  // A missing path and a path that is a file both return false, so callers can tell an unusable
  // folder from an empty one.
  EXPECT_FALSE(walk_folder((dir / "missing").string(), {}));
  EXPECT_FALSE(walk_folder((root / "b.mp3").string(), {}));
}

TEST_F(ScanTest, FileTracksLibraryRowsThenEphemeralTracks) {
  const fs::path held = add("A/B/held.mp3");
  scan(*library_, {music().string()});
  const fs::path loose = dir_ / "loose" / "Artist" / "Album" / "loose.mp3";
  fs::create_directories(loose.parent_path());
  fs::copy_file(mp3_, loose);
  write_text(dir_ / "loose" / "notes.txt", "text");

  // Four paths give two tracks in the order asked for: the text file and the missing file are left
  // out without an error.
  const auto first =
      library_->file_tracks({loose.string(), held.string(), (dir_ / "loose" / "notes.txt").string(),
                             (dir_ / "missing.mp3").string()});
  ASSERT_EQ(first.size(), 2u);
  EXPECT_LT(first[0].id, 0);
  EXPECT_TRUE(first[0].ephemeral);
  EXPECT_EQ(first[0].path, loose.string());
  EXPECT_EQ(first[0].album_key,
            "artist\x1f"
            "album");
  EXPECT_EQ(first[0].mtime, mtime_of(loose));
  EXPECT_EQ(first[1].id, track_at(*library_, held)->id);
  EXPECT_FALSE(first[1].ephemeral);
  // Tracks without a library row can still be looked up by their negative id.
  EXPECT_EQ(library_->track(first[0].id), first[0]);

  const auto again = library_->file_tracks({loose.string()});
  ASSERT_EQ(again.size(), 1u);
  EXPECT_EQ(again[0].id, first[0].id);

  touch(loose);
  const auto changed = library_->file_tracks({loose.string()});
  ASSERT_EQ(changed.size(), 1u);
  // New ids count downwards, so the changed file gets a lower one, as -2 is lower than -1. An
  // unchanged file keeps its id, as checked above.
  EXPECT_LT(changed[0].id, first[0].id);
  EXPECT_TRUE(library_->track(first[0].id));  // the old version stays valid for the run
}

}  // namespace
}  // namespace corvane::library
