// The full backup: export, the checks of a restore, applying it at the next start (also while
// another holder still has the library open), a full disk during export, and the plays exchange.

#include "library/backup.hpp"
#include "platform/file_lock.hpp"
#include "platform/zip_archive.hpp"
#include "support.hpp"
#include "util/config.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <signal.h>
#include <sys/resource.h>

#include <array>
#include <fstream>
#include <random>
#include <sstream>
#include <thread>

namespace corvane::library::testing {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// The fixed seed gives the same bytes on each run, and bytes this irregular barely compress, so an
// archive of them stays about as large as its input.
std::string random_bytes(std::size_t size) {
  std::mt19937 generator(7);
  std::string bytes(size, '\0');
  for (auto& c : bytes) c = static_cast<char>(generator());
  return bytes;
}

// A cover name that the export picks up and a restore accepts: 40 characters and ".img", directly
// under covers/.
const std::string COVER = "covers/" + std::string(40, 'a') + ".img";
const std::string DEMO_COVER = "covers/" + std::string(39, '0') + "f.demo.img";

// An archive with the given members, written with the program's own ZIP writer.
fs::path make_zip(const fs::path& file,
                  const std::vector<std::pair<std::string, std::string>>& members) {
  platform::ZipWriter zip(file);
  for (const auto& [name, bytes] : members) zip.add_bytes(name, bytes, true);
  zip.close();
  return file;
}

// Makes a real library file with one track whose path is the marker, and returns its bytes. The
// inner block closes the library before the file is read.
std::string sqlite_bytes(const fs::path& scratch, std::string_view marker_path) {
  {
    Library library(scratch);
    // The literal is split because a hex escape takes as many digits as it can: "\x1fb" in one
    // piece would swallow the b.
    insert_track(library, make_track(std::string(marker_path),
                                     "a\x1f"
                                     "b"));
  }
  return read_file(scratch);
}

// The CRC-32 that ZIP records for each member, worked out bit by bit without a table. It starts
// from all ones and is inverted at the end, so empty data gives 0.
uint32_t crc32(std::string_view bytes) {
  uint32_t crc = 0xFFFFFFFF;
  for (unsigned char b : bytes) {
    crc ^= b;
    // The subtraction makes a mask: all ones when the low bit is set, which applies the
    // polynomial, and zero when it is clear, which leaves only the shift.
    for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
  }
  return ~crc;
}

// A ZIP archive built byte by byte, whose central directory may declare a size other than the
// bytes it holds (never read: the size check must come first).
std::string raw_zip(const std::vector<std::tuple<std::string, std::string, uint32_t>>& members) {
  // The local headers with their data grow in out while the matching central entries grow in
  // directory, which is appended after the last member. One inner loop writes both records because
  // most of their fields agree; the extra central ones are added under the s == &directory tests.
  // A reader finds fields by position, so their order and width must stay as they are.
  std::string out, directory;
  const auto u16 = [](std::string& s, uint16_t v) {
    // ZIP numbers are little-endian, low byte first: 0x04034b50 comes out as the bytes 50 4b 03
    // 04.
    s.push_back(char(v & 0xFF));
    s.push_back(char(v >> 8));
  };
  const auto u32 = [&](std::string& s, uint32_t v) {
    u16(s, uint16_t(v & 0xFFFF));
    u16(s, uint16_t(v >> 16));
  };
  for (const auto& [name, data, declared] : members) {
    // Taken before the header is appended, since the central entry must point at the start of the
    // local header.
    const uint32_t offset = static_cast<uint32_t>(out.size());
    // A stored member (0) holds exactly as many bytes as it declares, so one with a different
    // declared size is marked as deflated (8).
    const uint16_t method = declared == data.size() ? 0 : 8;
    for (std::string* s : {&out, &directory}) {
      u32(*s, s == &out ? 0x04034b50 : 0x02014b50);
      if (s == &directory) u16(*s, 20);
      u16(*s, 20);
      u16(*s, 0);
      u16(*s, method);
      u16(*s, 0);
      u16(*s, 0x21);
      u32(*s, crc32(data));
      u32(*s, static_cast<uint32_t>(data.size()));
      u32(*s, declared);
      u16(*s, static_cast<uint16_t>(name.size()));
      u16(*s, 0);
      if (s == &directory) {
        u16(*s, 0);
        u16(*s, 0);
        u16(*s, 0);
        u32(*s, 0);
        u32(*s, offset);
      }
      *s += name;
    }
    out += data;
  }
  // Where the directory begins, which the end record must give; it has to be read before the
  // directory is appended.
  const uint32_t start = static_cast<uint32_t>(out.size());
  out += directory;
  u32(out, 0x06054b50);
  u16(out, 0);
  u16(out, 0);
  u16(out, static_cast<uint16_t>(members.size()));
  u16(out, static_cast<uint16_t>(members.size()));
  u32(out, static_cast<uint32_t>(directory.size()));
  u32(out, start);
  u16(out, 0);
  return out;
}

// a_ is the folder a backup is made from and b_ the one it is restored into. SetUp gives a_
// settings, a library with one track played once, one exportable cover and two files that a backup
// must leave out. library_ is declared after dir_, so it is destroyed first, while its folder's
// owner still exists.
class BackupTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(a_);
    fs::create_directories(b_);
    Config config(a_ / "config.json");
    // Braces make a JSON array with one string here; parentheses would make a plain string.
    config.set("music_folders", json{"/music/Été"});
    library_ = std::make_unique<Library>(a_ / "library.db");
    track_ = insert_track(*library_, make_track("/music/Été/x.flac",
                                                "a\x1f"
                                                "b"));
    library_->record_play(track_);
    write_file(a_ / COVER, "cover bytes");
    write_file(a_ / "covers/local/thumb.img", "local thumbnail");
    write_file(a_ / "covers/notes.txt", "not a cover");
  }

  fs::path staging() const { return b_ / STAGING_FOLDER; }

  TempDir dir_;
  fs::path a_ = dir_ / "a";
  fs::path b_ = dir_ / "b";
  std::unique_ptr<Library> library_;
  std::int64_t track_ = 0;
};

// Follows one backup through its whole path: export from a_, stage in b_, apply. Staging must
// leave the live library byte for byte as it was, and applying must move the replaced files into a
// single avant-import- folder.
TEST_F(BackupTest, ABackupOfOneFolderRestoresIntoAnotherAtTheNextStart) {
  write_file(b_ / "config.json", R"({"language": "en"})");
  { Library old(b_ / "library.db"); }
  const auto old_library = read_file(b_ / "library.db");

  const auto written = export_backup(a_, *library_, dir_ / "backup.zip");
  EXPECT_EQ(written.covers, 1);
  EXPECT_EQ(written.size, fs::file_size(dir_ / "backup.zip"));
  // The database copy and the partial archive are working files that must be gone after a
  // successful export.
  EXPECT_FALSE(fs::exists(a_ / "library.export.db"));
  EXPECT_FALSE(fs::exists(dir_ / "backup.zip.part"));
  platform::ZipReader zip(dir_ / "backup.zip");
  std::vector<std::string> names;
  for (const auto& entry : zip.entries()) names.push_back(entry.name);
  // The order matters to the next read, which takes the manifest as entry 0.
  EXPECT_EQ(names, (std::vector<std::string>{"manifest.json", "config.json", "library.db", COVER}));
  const auto manifest = json::parse(zip.read(0, 1 << 20));
  EXPECT_EQ(manifest["format"], "corvane-backup");
  EXPECT_EQ(manifest["version"], 1);
  EXPECT_EQ(manifest["app_version"], "0.13.0");
  EXPECT_EQ(manifest["covers"], 1);
  EXPECT_TRUE(manifest["created"].is_number_float());

  const auto staged = stage_import(dir_ / "backup.zip", b_);
  EXPECT_EQ(staged.folders, json{"/music/Été"});
  EXPECT_EQ(staged.covers, 1);
  EXPECT_EQ(staged.created, manifest["created"].get<double>());
  // Nothing is applied before the next start.
  EXPECT_EQ(read_file(b_ / "library.db"), old_library);

  ASSERT_TRUE(apply_pending_import(b_, std::chrono::seconds(1)));
  EXPECT_FALSE(fs::exists(staging()));
  EXPECT_EQ(read_file(b_ / COVER), "cover bytes");
  EXPECT_EQ(Config(b_ / "config.json").get("music_folders"), json{"/music/Été"});
  Library restored(b_ / "library.db");
  EXPECT_EQ(restored.play_count("/music/Été/x.flac", 0), 1);
  // The replaced files are kept aside.
  std::vector<fs::path> kept;
  // rfind with position 0 can match only at the start, so this tests for a prefix.
  for (const auto& entry : fs::directory_iterator(b_))
    if (entry.path().filename().string().rfind("avant-import-", 0) == 0)
      kept.push_back(entry.path());
  ASSERT_EQ(kept.size(), 1u);
  EXPECT_EQ(read_file(kept[0] / "library.db"), old_library);
  EXPECT_EQ(read_file(kept[0] / "config.json"), R"({"language": "en"})");
  EXPECT_FALSE(apply_pending_import(b_, std::chrono::seconds(1)));  // nothing staged any more
}

// Each bad archive must be refused with the right message and leave the restore staged at the
// start untouched. Trouble with the manifest means that the file is not a backup at all; a sound
// manifest with missing, extra or malformed members means an incomplete or modified one.
TEST_F(BackupTest, UnacceptableArchivesAreRefusedAndStageNothing) {
  // A real database, so that a case fails for the reason in its label and not because of its
  // library.
  const std::string db = sqlite_bytes(dir_ / "scratch.db", "/good");
  const std::string manifest = R"({"format": "corvane-backup", "version": 1, "covers": 0})";
  const std::string config = R"({"music_folders": []})";
  // An earlier staged restore, which no refusal may touch.
  stage_import(make_zip(dir_ / "good.zip",
                        {{"manifest.json", manifest}, {"config.json", config}, {"library.db", db}}),
               b_);
  const auto earlier = read_file(staging() / "library.db");

  const std::string not_backup = "Ce fichier n'est pas une sauvegarde Corvane.";
  const std::string modified = "Sauvegarde incomplète ou modifiée : import annulé.";
  // Balanced brackets 100000 levels deep are valid JSON, but parsing or freeing them by recursion
  // could exhaust the stack, so they must end in an ordinary refusal.
  std::string deep(100000, '[');
  deep += std::string(100000, ']');
  using Members = std::vector<std::pair<std::string, std::string>>;
  const std::vector<std::tuple<std::string, Members, std::string>> cases{
      {"other format",
       {{"manifest.json", R"({"format": "other-backup"})"},
        {"config.json", config},
        {"library.db", db}},
       not_backup},
      {"manifest not JSON",
       {{"manifest.json", "{format"}, {"config.json", config}, {"library.db", db}},
       not_backup},
      {"no manifest", {{"config.json", config}, {"library.db", db}}, not_backup},
      {"deep manifest",
       {{"manifest.json", deep}, {"config.json", config}, {"library.db", db}},
       not_backup},
      {"extra member",
       {{"manifest.json", manifest},
        {"config.json", config},
        {"library.db", db},
        {"notes.txt", "x"}},
       modified},
      {"zip-slip",
       {{"manifest.json", manifest},
        {"config.json", config},
        {"library.db", db},
        {"../../evil.img", "x"}},
       modified},
      {"cover zip-slip",
       {{"manifest.json", manifest},
        {"config.json", config},
        {"library.db", db},
        {"covers/../../" + std::string(40, 'a') + ".img", "x"}},
       modified},
      {"absolute name",
       {{"manifest.json", manifest},
        {"config.json", config},
        {"library.db", db},
        {"/tmp/evil", "x"}},
       modified},
      {"folder entry",
       {{"manifest.json", manifest}, {"config.json", config}, {"library.db", db}, {"covers/", ""}},
       modified},
      {"no library", {{"manifest.json", manifest}, {"config.json", config}}, modified},
      {"no settings", {{"manifest.json", manifest}, {"library.db", db}}, modified},
      {"fake library.db",
       {{"manifest.json", manifest},
        {"config.json", config},
        {"library.db", "SQLite format 2\0 not really"}},
       modified},
      {"settings not an object",
       {{"manifest.json", manifest}, {"config.json", "[1, 2]"}, {"library.db", db}},
       modified},
      {"deep settings",
       {{"manifest.json", manifest}, {"config.json", deep}, {"library.db", db}},
       modified},
  };
  for (const auto& [label, members, message] : cases) {
    const auto file = make_zip(dir_ / "bad.zip", members);
    try {
      stage_import(file, b_);
      ADD_FAILURE() << label << ": accepted";
    } catch (const BackupError& e) {
      EXPECT_EQ(e.what(), message) << label;
    }
    fs::remove(file);
  }
  write_file(dir_ / "text.zip", "just some text");
  EXPECT_THROW(stage_import(dir_ / "text.zip", b_), BackupError);

  // The same member twice (which the writer above cannot make).
  write_file(dir_ / "twice.zip", raw_zip({{"manifest.json", manifest, manifest.size()},
                                          {"config.json", config, config.size()},
                                          {"library.db", db, db.size()},
                                          {"library.db", db, db.size()}}));
  try {
    stage_import(dir_ / "twice.zip", b_);
    ADD_FAILURE() << "twice the library accepted";
  } catch (const BackupError& e) {
    EXPECT_EQ(e.what(), modified);
  }
  // 5 GiB declared by the central directory (never extracted: refused from the sizes alone).
  const uint32_t huge = 2684354560u;  // 2.5 GiB
  write_file(dir_ / "huge.zip", raw_zip({{"manifest.json", manifest, manifest.size()},
                                         {"config.json", "xx", huge},
                                         {"library.db", "yy", huge}}));
  try {
    stage_import(dir_ / "huge.zip", b_);
    ADD_FAILURE() << "5 GiB accepted";
  } catch (const BackupError& e) {
    EXPECT_STREQ(e.what(), "Sauvegarde trop volumineuse.");
  }
  // A member whose bytes no longer match their checksum (a damaged archive) fails while it is
  // extracted: nothing is staged, the earlier restore stays.
  std::string damaged = raw_zip({{"manifest.json", manifest, manifest.size()},
                                 {"config.json", config, config.size()},
                                 {"library.db", db, db.size()}});
  // raw_zip stores this member uncompressed, so the database text can be found in the archive.
  // Offset 200 lies past SQLite's 100-byte file header, so the file still starts like a database,
  // and the XOR always changes the byte, so the checksum computed earlier no longer fits.
  damaged[damaged.find("SQLite format 3") + 200] ^= 0x55;
  write_file(dir_ / "damaged.zip", damaged);
  EXPECT_THROW(stage_import(dir_ / "damaged.zip", b_), BackupError);

  EXPECT_EQ(read_file(staging() / "library.db"), earlier);
  EXPECT_FALSE(fs::exists(b_ / "import-pending.part"));
  EXPECT_FALSE(fs::exists(staging() / "notes.txt"));
  // Two levels above the partial folder in b_ is dir_, which is where "../../evil.img" would have
  // landed.
  EXPECT_FALSE(fs::exists(dir_ / "evil.img"));
  cancel_pending_import(b_);
  EXPECT_FALSE(fs::exists(staging()));
}

// Applying needs the library to itself. A shared lock stands in for another process that still has
// it open, first for longer than the allowed wait, then released in the middle of one.
TEST_F(BackupTest, ARestoreWaitsWhileTheLibraryIsStillOpenElsewhere) {
  stage_import(make_zip(dir_ / "good.zip", {{"manifest.json", R"({"format": "corvane-backup"})"},
                                            {"config.json", "{}"},
                                            {"library.db", sqlite_bytes(dir_ / "s.db", "/new")}}),
               b_);
  { Library old(b_ / "library.db"); }
  const auto old_library = read_file(b_ / "library.db");
  auto holder = platform::FileLock::try_lock(library_file(b_), platform::FileLock::Mode::shared);
  ASSERT_TRUE(holder);

  // Held for longer than the wait: nothing changes and the restore stays staged.
  EXPECT_FALSE(apply_pending_import(b_, std::chrono::milliseconds(600)));
  EXPECT_EQ(read_file(b_ / "library.db"), old_library);
  EXPECT_TRUE(fs::exists(staging() / "library.db"));
  // The attempt that gave up must also leave no kept folder behind.
  for (const auto& entry : fs::directory_iterator(b_))
    EXPECT_NE(entry.path().filename().string().rfind("avant-import-", 0), 0u) << entry.path();

  // Let go while the restore waits (its kept folder exists by then): it is applied.
  std::thread let_go([&] {
    // The kept folder shows that the restore has begun, so letting go only then tests the waiting
    // path and not a library that was free from the start. Only this thread touches holder until
    // the join.
    for (;;) {
      for (const auto& entry : fs::directory_iterator(b_)) {
        if (entry.path().filename().string().rfind("avant-import-", 0) == 0) {
          holder.reset();
          return;
        }
      }
      std::this_thread::yield();
    }
  });
  EXPECT_TRUE(apply_pending_import(b_, std::chrono::seconds(15)));
  let_go.join();
  EXPECT_NE(read_file(b_ / "library.db"), old_library);
  EXPECT_FALSE(fs::exists(staging()));
}

// The three covers hold 900 KiB together against a limit of 512 KiB, while the library is checked
// to be under 256 KiB, so the failure falls on the archive and not on the database copy.
TEST_F(BackupTest, AFullDiskDuringExportLeavesTheDestinationUntouched) {
  // Covers that cannot be compressed make the archive larger than the file size the process may
  // write; the database copy stays below it.
  for (char c : std::string("bcd"))
    write_file(a_ / ("covers/" + std::string(40, c) + ".img"), random_bytes(300 << 10));
  write_file(dir_ / "out/backup.zip", "the previous backup");
  ASSERT_LT(fs::file_size(a_ / "library.db"), 256u << 10);

  rlimit before{};
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &before), 0);
  // By default this signal ends the process when a write passes the limit. Ignored, it leaves the
  // write to fail with an error that the export can report.
  const auto old_handler = signal(SIGXFSZ, SIG_IGN);
  rlimit limited = before;
  // Only the soft limit is lowered, so it can be raised again afterwards without special rights.
  limited.rlim_cur = 512 << 10;
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limited), 0);
  // The exception is kept rather than checked at once, so that the limit and the handler are
  // restored before the checks and the file reads below.
  std::exception_ptr failure;
  try {
    export_backup(a_, *library_, dir_ / "out/backup.zip");
  } catch (...) {
    failure = std::current_exception();
  }
  setrlimit(RLIMIT_FSIZE, &before);
  signal(SIGXFSZ, old_handler);

  EXPECT_TRUE(failure);
  EXPECT_EQ(read_file(dir_ / "out/backup.zip"), "the previous backup");
  std::vector<std::string> left;
  // The folder holds nothing but the old backup, so a partial archive left next to it would show.
  for (const auto& entry : fs::directory_iterator(dir_ / "out"))
    left.push_back(entry.path().filename().string());
  EXPECT_EQ(left, std::vector<std::string>{"backup.zip"});
  EXPECT_FALSE(fs::exists(a_ / "library.export.db"));
}

// merge_plays returns how many rows changed something: 1 the first time and 0 for the same file
// again, with the play count still 1. A merge must therefore not add counts up.
TEST_F(BackupTest, PlaysImportedTwiceCountOnce) {
  const auto count = export_plays(library_->all_plays(), dir_ / "plays.json");
  EXPECT_EQ(count, 1);
  const auto document = json::parse(read_file(dir_ / "plays.json"));
  EXPECT_EQ(document["format"], "corvane-plays");
  EXPECT_EQ(document["plays"][0]["path"], "/music/Été/x.flac");
  EXPECT_NE(read_file(dir_ / "plays.json").find("Été"), std::string::npos);  // not escaped

  Library other(b_ / "library.db");
  const auto rows = read_plays(dir_ / "plays.json");
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(other.merge_plays(rows), 1);
  EXPECT_EQ(other.merge_plays(read_plays(dir_ / "plays.json")), 0);
  EXPECT_EQ(other.play_count("/music/Été/x.flac", 0), 1);
}

// Of eleven entries three survive. Count "3" is read as 3 and 2.7 is cut to 2; an empty or missing
// subsong becomes 0, and an empty or missing last_played becomes no value. The rest are skipped
// one by one without failing the file: a count that is missing, zero or not a number, a path that
// is empty or not text, an unreadable subsong or date, and an entry that is no object.
TEST_F(BackupTest, PlaysEntriesAreConvertedOrSkipped) {
  write_file(dir_ / "p.json", R"({"format": "corvane-plays", "plays": [
    {"path": "/a", "subsong": 2, "count": "3", "last_played": 100.5},
    {"path": "/b", "count": 4, "last_played": ""},
    {"path": "/c", "subsong": "", "count": 2.7},
    {"path": "/d", "count": "three"},
    {"path": "/e", "count": 0},
    {"path": "", "count": 1},
    {"path": 5, "count": 1},
    {"path": "/f"},
    {"path": "/g", "count": 1, "subsong": "x"},
    {"path": "/h", "count": 1, "last_played": "soon"},
    "not an entry"]})");
  const auto rows = read_plays(dir_ / "p.json");
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[0], (PlayRow{"/a", 2, 3, 100.5}));
  EXPECT_EQ(rows[1], (PlayRow{"/b", 0, 4, std::nullopt}));
  EXPECT_EQ(rows[2], (PlayRow{"/c", 0, 2, std::nullopt}));

  const std::string message = "Ce fichier n'est pas un export d'écoutes Corvane.";
  // Here the document as a whole is wrong, so reading throws instead of skipping: another format,
  // plays that are not a list, a bare array, text that is not JSON, and invalid UTF-8. They share
  // one message.
  for (const std::string text :
       {R"({"format": "corvane-backup", "plays": []})",
        R"({"format": "corvane-plays", "plays": {}})", "[1]", "nonsense", "\xff\xfe"}) {
    write_file(dir_ / "bad.json", text);
    try {
      read_plays(dir_ / "bad.json");
      ADD_FAILURE() << text;
    } catch (const BackupError& e) {
      EXPECT_EQ(e.what(), message);
    }
  }
}

}  // namespace
}  // namespace corvane::library::testing
