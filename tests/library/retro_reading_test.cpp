// Tag reading and scanning of retro files, with the real openmpt123 and sidplayfp and the UADE
// stand-in of tests/fixtures/tools.

#include "library/library.hpp"
#include "library/tag_reading.hpp"
#include "retro/tool_paths.hpp"
#include "retro/tools.hpp"
#include "retro/uade_bridge.hpp"
#include "util/digest.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <limits>
#include <numeric>
#include <thread>

#include "fixtures/retro_files.hpp"
#include "support.hpp"

namespace corvane::library {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

// The prefix is built from the source directory and the search path is fixed, so the tests do not
// depend on the caller's PATH. The five-second limit bounds how long one file may take.
retro::UadeSettings standin_uade() {
  retro::UadeSettings settings;
  settings.prefixes = {fs::path(CORVANE_SOURCE_DIR) / "tests/fixtures/tools/uade"};
  settings.search_path = "/usr/bin:/bin";
  settings.file_timeout = std::chrono::seconds(5);
  return settings;
}

// Songs and title go into the file's bytes, so two tunes built with different arguments have
// different MD5 sums and need their own length entries. Author and release are fixed because the
// tests expect the artist "Rob Hubbard" and the year 1985 from them.
std::string psid(int songs, std::string title = "Commando") {
  fixtures::PsidFields psid;
  psid.songs = songs;
  psid.title = std::move(title);
  psid.author = "Rob Hubbard";
  psid.released = "1985 Elite";
  return fixtures::make_psid(psid);
}

// The key is the MD5 of the whole file, so the entry applies to a file written with exactly these
// bytes. The lengths are given in song order, separated by spaces, as in "2:00 1:35".
std::string songlengths_line(std::string_view tune, std::string_view lengths) {
  return util::md5_hex(tune) + "=" + std::string(lengths) + "\n";
}

// Tests that use a Library hand it the address of tools_. They create it as a local, so it is
// destroyed before the fixture's members and never outlives the tools.
class RetroReading : public ::testing::Test {
 protected:
  TempDir dir_;
  // Must stay declared before tools_, whose constructor receives it: members are built in
  // declaration order and destroyed in reverse.
  retro::UadeBridge uade_{standin_uade()};
  retro::RetroTools tools_{
      retro::ToolPaths::for_system(fs::path(CORVANE_SOURCE_DIR) / "tests/fixtures/tools",
                                   "/usr/bin:/bin"),
      uade_};
};

TEST_F(RetroReading, SidSongsTakeTheirLengthsElseTheDefault) {
  const std::string tune = psid(3);
  const fs::path file = dir_ / "C64" / "Hubbard" / "Commando.sid";
  fixtures::write_file(file, tune);
  retro::SongLengths lengths;
  // Two lengths for three songs: 2:00 gives 120 and 1:35 gives 95, while song 3 has no entry and
  // takes the default of 200 passed below.
  retro::parse_songlengths("[Database]\n" + songlengths_line(tune, "2:00 1:35"), lengths);

  const auto songs = expand_tags(file, "sid", lengths, 200, std::nullopt, &tools_);
  ASSERT_EQ(songs.size(), 3u);
  const double expected[] = {120, 95, 200};
  // Songs of a multi-song file are numbered from 1, and the title carries both the number and the
  // count, as in "Commando (2/3)".
  for (int k = 0; k < 3; ++k) {
    EXPECT_EQ(songs[k].subsong, k + 1);
    EXPECT_EQ(songs[k].sub_offset, 0);
    EXPECT_EQ(songs[k].title, "Commando (" + std::to_string(k + 1) + "/3)");
    EXPECT_EQ(songs[k].duration, expected[k]);
    EXPECT_EQ(songs[k].path, file.string());
  }
  EXPECT_EQ(songs[0].kind, "sid");
  EXPECT_EQ(songs[0].codec, "PSID");
  EXPECT_EQ(songs[0].artist, "Rob Hubbard");
  EXPECT_EQ(songs[0].album_artist, "Rob Hubbard");
  EXPECT_EQ(songs[0].album, "Hubbard");  // the folder: a SID's own album is never used
  // The year is taken out of the release text "1985 Elite".
  EXPECT_EQ(songs[0].year, "1985");
  EXPECT_EQ(songs[0].track_no, std::nullopt);

  // A file with one song gets subsong 0 and a title without a "(1/1)" suffix. The empty length
  // table makes it fall back to the default of 150.
  const std::string single = psid(1, "Single");
  fixtures::write_file(dir_ / "C64" / "single.sid", single);
  const auto one = expand_tags(dir_ / "C64" / "single.sid", "sid", {}, 150, std::nullopt, &tools_);
  ASSERT_EQ(one.size(), 1u);
  EXPECT_EQ(one[0].subsong, 0);
  EXPECT_EQ(one[0].title, "Single");
  EXPECT_EQ(one[0].duration, 150);
}

TEST_F(RetroReading, AmigaSongsFromUadeAnswer) {
  const fs::path file = dir_ / "Amiga" / "mdat.turrican";
  fixtures::write_file(file, "format=TFMX\n");
  // Holds 1 to MAX_SUBSONGS, the rows expected when the reported range is larger than the cap.
  std::vector<int> many(MAX_SUBSONGS);
  std::iota(many.begin(), many.end(), 1);
  // Pairs what UADE reports (first song, last song, duration) with the subsong numbers expected.
  // No answer and a one-song range both give the single row 0. The range 0 to 2 gives rows 1 to 3,
  // because rows count from 1 wherever the player's own numbering starts.
  const std::vector<std::pair<std::optional<retro::UadeInfo>, std::vector<int>>> cases = {
      {std::nullopt, {0}},
      {retro::UadeInfo{1, 1, 0}, {0}},
      {retro::UadeInfo{0, 2, 95.5}, {1, 2, 3}},
      {retro::UadeInfo{1, 4, 0}, {1, 2, 3, 4}},
      // A crafted count: no overflow, no millions of rows.
      {retro::UadeInfo{1, std::numeric_limits<int>::max(), 0}, many},
  };
  for (const auto& [info, subsongs] : cases) {
    const auto songs = expand_tags(file, "amiga", {}, 180, info, &tools_);
    std::vector<int> got;
    for (const Track& t : songs) got.push_back(t.subsong);
    EXPECT_EQ(got, subsongs);
    // Applies to multi-song answers, where sub_offset added to the row's subsong gives back the
    // player's number. For the range 0 to 2 the offset is -1, so row 1 is player song 0, and the
    // last title is "turrican (3/3)".
    if (info && info->max > info->min) {
      EXPECT_EQ(songs[0].sub_offset, info->min - 1);
      EXPECT_EQ(songs.back().title, "turrican (" + std::to_string(subsongs.size()) + "/" +
                                        std::to_string(subsongs.size()) + ")");
    }
    for (const Track& t : songs) {
      EXPECT_EQ(t.kind, "amiga");
      // A duration of 0 means that the length is unknown, so it is not expected on the track. A
      // known one, such as 95.5, applies to the songs of the file alike.
      if (info && info->duration > 0) {
        EXPECT_EQ(t.duration, info->duration);
      }
    }
  }
}

// The two paths differ in the case of "modules" and in having an album folder, and the artist's
// name is found under the format folder.
TEST_F(RetroReading, ModlandFoldersNameArtistAndAlbum) {
  const fs::path with_album = dir_ / "modules" / "TFMX" / "Chris Huelsbeck" / "Turrican" / "mdat.a";
  const fs::path without = dir_ / "Modules" / "TFMX" / "Chris Huelsbeck" / "mdat.b";
  fixtures::write_file(with_album, "format=TFMX\n");
  fixtures::write_file(without, "format=TFMX\n");
  const TagRecord a = read_tags(with_album, "amiga", {}, 180, &tools_);
  EXPECT_EQ(a.artist, "Chris Huelsbeck");
  EXPECT_EQ(a.album_artist, "Chris Huelsbeck");
  EXPECT_EQ(a.album, "Turrican");
  // The key joins the lower-case artist and album names with the separator byte 0x1f.
  EXPECT_EQ(a.album_key,
            "chris huelsbeck\x1f"
            "turrican");
  const TagRecord b = read_tags(without, "amiga", {}, 180, &tools_);
  // With no folder between artist and file, the album is TFMX, which is both the folder above the
  // artist and the format written in the file.
  EXPECT_EQ(b.album, "TFMX");
}

TEST_F(RetroReading, ModuleThroughOpenmpt) {
  const fs::path file = dir_ / "Mods" / "Hits" / "axelf.mod";
  fixtures::write_file(file, fixtures::make_mod("Axel F"));
  // The title comes from inside the module, while album and artist come from the two folders above
  // it, nearest first.
  const TagRecord tags = read_tags(file, "module", {}, 180, &tools_);
  EXPECT_EQ(tags.kind, "module");
  EXPECT_EQ(tags.codec, "MOD");
  EXPECT_EQ(tags.title, "Axel F");
  EXPECT_EQ(tags.album, "Hits");
  EXPECT_EQ(tags.artist, "Mods");
  EXPECT_EQ(tags.track_no, std::nullopt);
}

// Needs a library with no scan running, since start_scan would otherwise return false. The status
// is read after the wait, so it is the final one.
ScanStatus run_scan(Library& library, const fs::path& folder) {
  EXPECT_TRUE(library.start_scan(folder.string()));
  library.wait_scan_finished();
  const ScanStatus status = library.scan_status();
  EXPECT_FALSE(status.scanning);
  EXPECT_EQ(status.error, "");
  return status;
}

// Ordering by subsong puts song k+1 at index k. The result is empty for a path without rows, so
// callers that index it directly rely on the file being in the library.
std::vector<Track> rows_of(Library& library, const fs::path& path) {
  std::vector<Track> out;
  for (const Row& row :
       library._query("SELECT * FROM tracks WHERE path = ? ORDER BY subsong", {path.string()}))
    out.push_back(track_from_row(row));
  return out;
}

TEST_F(RetroReading, ScanSplitsSongsAndLearnsSongLengthsMetOnTheWay) {
  const fs::path music = dir_ / "music";
  const std::string tune = psid(2);
  const fs::path sid = music / "C64" / "a.sid";
  fixtures::write_file(sid, tune);
  // Lies in a subfolder next to the tune, so the scan has to find it during the same walk that
  // finds the SID.
  const fs::path lengths = music / "C64" / "DOCUMENTS" / "Songlengths.md5";
  fixtures::write_file(lengths, "[Database]\n" + songlengths_line(tune, "1:00 0:30"));
  const fs::path amiga = music / "Amiga" / "mdat.song";
  // The range 0 to 2 makes three songs with an offset of -1.
  fixtures::write_file(amiga, "format=TFMX\nmin=0\nmax=2\nduration=60\n");
  // Ordinary audio by its name (its content does not matter here).
  fixtures::write_file(music / "Audio" / "X" / "song.mp3", "not really audio");

  Library library(dir_ / "library.db");
  library.set_retro_tools(&tools_);
  ScanStatus status = run_scan(library, music);
  EXPECT_THAT(status.songlengths, ::testing::ElementsAre(lengths.string()));
  auto songs = rows_of(library, sid);
  ASSERT_EQ(songs.size(), 2u);
  // Read at the flush after the walk had loaded the lengths.
  EXPECT_EQ(songs[0].duration, 60);
  EXPECT_EQ(songs[1].duration, 30);
  const auto amiga_songs = rows_of(library, amiga);
  ASSERT_EQ(amiga_songs.size(), 3u);
  EXPECT_EQ(amiga_songs[0].sub_offset, -1);
  EXPECT_EQ(amiga_songs[2].duration, 60);
  EXPECT_EQ(library._meta("songlength_files"), lengths.string());

  // The file was new to this scan: the next one reads every SID again, and only the SIDs.
  library._query("UPDATE tracks SET title = 'stale'");
  run_scan(library, music);
  EXPECT_EQ(rows_of(library, sid)[0].title, "Commando (1/2)");
  EXPECT_EQ(rows_of(library, amiga)[0].title, "stale");
  EXPECT_EQ(rows_of(library, music / "Audio" / "X" / "song.mp3")[0].title, "stale");

  // Nothing changed: nothing read. An edited song-length file: only the SIDs are read again.
  library._query("UPDATE tracks SET title = 'stale'");
  run_scan(library, music);
  EXPECT_EQ(rows_of(library, sid)[0].title, "stale");
  fixtures::write_file(lengths, "[Database]\n" + songlengths_line(tune, "1:10 0:30"));
  // Moves the time on explicitly, as a rewrite this soon could otherwise leave a timestamp too
  // close to the old one to count as a change.
  fs::last_write_time(lengths, fs::last_write_time(lengths) + std::chrono::seconds(10));
  run_scan(library, music);
  songs = rows_of(library, sid);
  EXPECT_EQ(songs[0].title, "Commando (1/2)");
  // The edited entry 1:10 is 70 seconds.
  EXPECT_EQ(songs[0].duration, 70);
  EXPECT_EQ(rows_of(library, amiga)[0].title, "stale");
  EXPECT_EQ(rows_of(library, music / "Audio" / "X" / "song.mp3")[0].title, "stale");

  // A multi-song tune replaced by a one-song version.
  const std::int64_t old_first = songs[0].id;
  fixtures::write_file(sid, psid(1, "Solo"));
  fs::last_write_time(sid, fs::last_write_time(sid) + std::chrono::seconds(10));
  run_scan(library, music);
  songs = rows_of(library, sid);
  ASSERT_EQ(songs.size(), 1u);
  EXPECT_EQ(songs[0].subsong, 0);
  EXPECT_EQ(songs[0].title, "Solo");
  EXPECT_NE(songs[0].id, old_first);
}

TEST_F(RetroReading, SongLengthFileAboveTheMusicFolder) {
  const std::string tune = psid(2);
  const fs::path folder = dir_ / "HVSC" / "MUSICIANS";
  fixtures::write_file(folder / "H" / "tune.sid", tune);
  // DOCUMENTS is a sibling of the scanned MUSICIANS folder, so walking that folder alone cannot
  // meet it. It must be looked for from the parent.
  const fs::path lengths = dir_ / "HVSC" / "DOCUMENTS" / "Songlengths.md5";
  fixtures::write_file(lengths, "[Database]\n" + songlengths_line(tune, "0:42 0:43"));
  Library library(dir_ / "library.db");
  library.set_retro_tools(&tools_);
  const ScanStatus status = run_scan(library, folder);
  EXPECT_THAT(status.songlengths, ::testing::ElementsAre(lengths.string()));
  const auto songs = rows_of(library, folder / "H" / "tune.sid");
  ASSERT_EQ(songs.size(), 2u);
  EXPECT_EQ(songs[0].duration, 42);
  EXPECT_EQ(songs[1].duration, 43);
}

TEST_F(RetroReading, FileTracksOfLooseRetroFiles) {
  const std::string tune = psid(3);
  fixtures::write_file(dir_ / "loose" / "t.sid", tune);
  fixtures::write_file(dir_ / "loose" / "mdat.x", "format=TFMX\nmin=1\nmax=2\n");
  fixtures::write_file(dir_ / "loose" / "readme.txt", "hello");
  Library library(dir_ / "library.db");
  library.set_retro_tools(&tools_);
  // Five tracks come back in the order of the paths given: two Amiga songs, nothing for the text
  // file, then three SID songs.
  const auto tracks = library.file_tracks({(dir_ / "loose" / "mdat.x").string(),
                                           (dir_ / "loose" / "readme.txt").string(),
                                           (dir_ / "loose" / "t.sid").string()});
  ASSERT_EQ(tracks.size(), 5u);
  EXPECT_EQ(tracks[0].kind, "amiga");
  EXPECT_EQ(tracks[0].subsong, 1);
  EXPECT_EQ(tracks[1].subsong, 2);
  EXPECT_EQ(tracks[0].sub_offset, 0);
  for (int k = 0; k < 3; ++k) {
    EXPECT_EQ(tracks[2 + k].kind, "sid");
    EXPECT_EQ(tracks[2 + k].subsong, k + 1);
    // Negative ids mark tracks of files that have no row in the library.
    EXPECT_LT(tracks[2 + k].id, 0);
  }
  // Songs of an ephemeral file list each other.
  EXPECT_EQ(library.subsongs_of(tracks[3].id).size(), 3u);
}

}  // namespace
}  // namespace corvane::library
