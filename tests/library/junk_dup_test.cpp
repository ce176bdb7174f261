/*
 * Checks two kinds of marks on tracks: junk, set on stray non-audio rows in folders where audio
 * prevails, and duplicates, which point from a worse copy of a recording to the better one. Both
 * sets of rules are written as tables of cases that parameterised tests run one by one. The junk
 * cases go through a library on disk, while the duplicate cases call the grouping function
 * directly on plain rows. A last group of tests then stores tracks, runs the duplicate marking in
 * the library and looks at how the marks are read back and used.
 */
#include "library/duplicates.hpp"
#include "library/library.hpp"
#include "support.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>

namespace corvane::library {
namespace {

using testing::insert_track;
using testing::make_track;
using testing::TempDir;

// ---- Junk ----

struct Files {
  std::string folder;  // under which the files lie
  int count;
  std::string kind;
  int songs = 0;  // > 0: each file is a multi-song file with this many rows
};

struct JunkCase {
  std::string name;
  std::vector<std::string> configured;
  std::vector<Files> files;
  std::int64_t junk;  // rows expected to be junk, all of them from `junk_folder`
  std::string junk_folder;
};

// GoogleTest finds this function through the namespace of the parameter's type, so it has to stay
// beside `JunkCase`; a failure then shows the case's name.
void PrintTo(const JunkCase& c, std::ostream* os) {
  *os << c.name;
}

class JunkMarking : public ::testing::TestWithParam<JunkCase> {};

TEST_P(JunkMarking, CountsPerConfiguredFolder) {
  const JunkCase& c = GetParam();
  TempDir dir;
  Library library(dir / "library.db");
  library._query("BEGIN");
  int n = 0;
  for (const Files& files : c.files) {
    for (int i = 0; i < files.count; ++i) {
      // `n` runs on across the groups, so two groups in one folder never share a path. The extra
      // `deep` level means that a configured folder has to match files further down, not just its
      // direct children.
      const std::string path = files.folder + "/deep/f" + std::to_string(n++);
      if (files.songs == 0) {
        insert_track(library, make_track(path, "k", files.kind));
      } else {
        // The rows of a multi-song file share one path and differ in their subsong, numbered from
        // 1.
        for (int s = 1; s <= files.songs; ++s)
          insert_track(library, make_track(path, "k", files.kind, s));
      }
    }
  }
  // A mark left by an earlier run on a file outside every folder is cleared.
  insert_track(library, [] {
    // If this old mark survived, the count below would be one too high, for example 4 instead of 3
    // in `FewModsAmongMp3s`.
    auto t = make_track("/elsewhere/old.mod", "k", "module");
    t.junk = true;
    return t;
  }());
  library._query("COMMIT");

  library._mark_junk(c.configured);
  EXPECT_EQ(library.junk_count(), c.junk);
  const auto rows = library._query("SELECT path, kind FROM tracks WHERE junk = 1");
  for (const auto& row : rows) {
    // `rfind` with position 0 matches at the start of the path only, and the added separator keeps
    // `/Music2` from passing as `/Music`. Cases that expect no junk leave the folder empty, as
    // there should be no row to compare.
    EXPECT_EQ(row["path"].as_text().rfind(c.junk_folder + "/", 0), 0u) << row["path"].as_text();
    EXPECT_NE(row["kind"].as_text(), "audio");
  }
  // Marking again from scratch gives the same result.
  library._mark_junk(c.configured);
  EXPECT_EQ(library.junk_count(), c.junk);
}

// Other kinds are junk only where audio rows outnumber them: 3 modules against 100 audio files are
// marked, 4 against 4 are not. Rows count, not files, so one sid file with 6 songs outweighs 5
// audio files. In `PrefixEndsWithSeparator`, counting the 4 modules of `/Music2` would make 6
// against 5 and mark nothing, instead of the expected 2. In `EachFolderOnItsOwn`, pooling both
// folders would give 5 audio rows against 10 others and lose the one midi mark.
INSTANTIATE_TEST_SUITE_P(
    Rules, JunkMarking,
    ::testing::Values(
        JunkCase{"FewModsAmongMp3s",
                 {"/Music"},
                 {{"/Music", 100, "audio"}, {"/Music", 3, "module"}},
                 3,
                 "/Music"},
        JunkCase{"FewMp3sAmongSids", {"/C64"}, {{"/C64", 100, "sid"}, {"/C64", 3, "audio"}}, 0, ""},
        JunkCase{"EqualCounts", {"/Music"}, {{"/Music", 4, "audio"}, {"/Music", 4, "game"}}, 0, ""},
        JunkCase{"EverySongCounts",
                 {"/Music"},
                 {{"/Music", 5, "audio"}, {"/Music", 1, "sid", 6}},
                 0,
                 ""},
        JunkCase{"PrefixEndsWithSeparator",
                 {"/Music"},
                 {{"/Music", 5, "audio"}, {"/Music", 1, "sid", 2}, {"/Music2", 4, "module"}},
                 2,
                 "/Music"},
        JunkCase{"TrailingSeparatorAndBlanks",
                 {"", "  ", "/Music/"},
                 {{"/Music", 5, "audio"}, {"/Music", 2, "amiga"}},
                 2,
                 "/Music"},
        JunkCase{"CaseSensitivePrefix",
                 {"/music"},
                 {{"/Music", 5, "audio"}, {"/Music", 2, "amiga"}},
                 0,
                 ""},
        JunkCase{"EachFolderOnItsOwn",
                 {"/Music", "/Retro"},
                 {{"/Music", 3, "audio"},
                  {"/Music", 1, "midi"},
                  {"/Retro", 9, "module"},
                  {"/Retro", 2, "audio"}},
                 1,
                 "/Music"}),
    [](const auto& info) { return info.param.name; });

// ---- Duplicate grouping ----

struct DupCase {
  std::string name;
  std::vector<DupCandidate> rows;
  std::vector<std::pair<std::int64_t, std::int64_t>> expected;  // (duplicate, better)
};

// Puts the fields that most cases vary first and leaves key and disc to defaults; the initialiser
// below must follow the field order of `DupCandidate`.
DupCandidate row(std::int64_t id, std::optional<int> track_no, std::string title, double duration,
                 std::string codec, int bits = 0, int rate = 44100,
                 std::string key =
                     "a\x1f"
                     "x",
                 std::optional<int> disc_no = std::nullopt) {
  return DupCandidate{id,       std::move(key),   disc_no, track_no, std::move(title),
                      duration, std::move(codec), bits,    rate};
}

void PrintTo(const DupCase& c, std::ostream* os) {
  *os << c.name;
}

class DuplicateRules : public ::testing::TestWithParam<DupCase> {};

TEST_P(DuplicateRules, FindsTheSameRecording) {
  const DupCase& c = GetParam();
  auto found = find_duplicates(c.rows);
  std::sort(found.begin(), found.end());
  auto expected = c.expected;
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(found, expected);
  // The order of the input does not matter.
  auto reversed = c.rows;
  // The better copy must follow from the rows themselves: ids 9 and 4 of equal quality give (9, 4)
  // whichever comes first.
  std::reverse(reversed.begin(), reversed.end());
  auto again = find_duplicates(reversed);
  std::sort(again.begin(), again.end());
  EXPECT_EQ(again, expected);
}

// With the same track number, equal titles may differ by 4 seconds (204 passes, 204.5 does not)
// and other titles by 2 (202 passes, 203 does not). Track number 0 counts as missing, and a length
// of 0 as unknown. The better copy is chosen by lossless codec, then bits, then rate, then lowest
// id. In `FirstMatchingKeptRow`, row 2 is 60 seconds longer than row 1 and is kept as well; row 3
// is too far from row 1 but 1 second from row 2, so it points there.
INSTANTIATE_TEST_SUITE_P(
    Rules, DuplicateRules,
    ::testing::Values(
        DupCase{"Mp3AgainstFlac",
                {row(1, 1, "Song", 200, "MP3"), row(2, 1, "Song", 200.8, "FLAC", 16)},
                {{1, 2}}},
        DupCase{"HighResolutionWins",
                {row(1, 3, "S", 200, "FLAC", 16, 44100), row(2, 3, "S", 200, "FLAC", 24, 96000)},
                {{1, 2}}},
        DupCase{"BitsBeforeRate",
                {row(1, 3, "S", 200, "FLAC", 24, 44100), row(2, 3, "S", 200, "FLAC", 16, 96000)},
                {{2, 1}}},
        DupCase{"LosslessInAnyCase",
                {row(1, 1, "S", 200, "MP3", 0, 48000), row(2, 1, "S", 200, "flac", 16, 44100)},
                {{1, 2}}},
        DupCase{"EqualQualityKeepsLowestId",
                {row(9, 1, "S", 200, "MP3"), row(4, 1, "S", 201, "MP3")},
                {{9, 4}}},
        DupCase{"DifferentLengthsAreTwoRecordings",
                {row(1, 1, "Song", 200, "MP3"), row(2, 1, "Song", 260, "FLAC", 16)},
                {}},
        DupCase{"SameTitleFourSeconds",
                {row(1, 1, "Song", 200, "MP3"), row(2, 1, "Song", 204, "FLAC", 16),
                 row(3, 2, "Other", 200, "MP3"), row(4, 2, "Other", 204.5, "FLAC", 16)},
                {{1, 2}}},
        DupCase{"OtherTitleTwoSeconds",
                {row(1, 1, "09", 200, "MP3"), row(2, 1, "Intro", 202, "FLAC", 16),
                 row(3, 2, "10", 200, "MP3"), row(4, 2, "Outro", 203, "FLAC", 16)},
                {{1, 2}}},
        DupCase{"UntaggedByNormalisedTitle",
                {row(1, std::nullopt, "Intro", 61, "MP3"), row(2, 0, "intro!", 63, "MP3"),
                 row(3, std::nullopt, "Outro", 64, "MP3")},
                {{2, 1}}},
        DupCase{"CaseFoldedTitles",
                {row(1, std::nullopt, "Straße", 100, "MP3"),
                 row(2, std::nullopt, "STRASSE", 100, "FLAC")},
                {{1, 2}}},
        DupCase{"UnknownLengthNeedsEqualTitles",
                {row(1, 1, "Song", 0, "MP3"), row(2, 1, "song", 300, "FLAC", 16),
                 row(3, 2, "A", 0, "MP3"), row(4, 2, "B", 0, "FLAC", 16)},
                {{1, 2}}},
        DupCase{"OtherAlbumNeverMeets",
                {row(1, 1, "Song", 200, "MP3", 0, 44100,
                     "a\x1f"
                     "x"),
                 row(2, 1, "Song", 200, "FLAC", 16, 44100,
                     "b\x1f"
                     "x")},
                {}},
        DupCase{"MissingDiscCountsAsOne",
                {row(1, 1, "S", 200, "MP3", 0, 44100, "k", std::nullopt),
                 row(2, 1, "S", 200, "FLAC", 16, 44100, "k", 1),
                 row(3, 1, "S", 200, "FLAC", 16, 44100, "k", 2)},
                {{1, 2}}},
        DupCase{"ThreeCopiesPointAtTheBest",
                {row(1, 1, "S", 200, "MP3"), row(2, 1, "S", 200, "OGG"),
                 row(3, 1, "S", 200, "WAV", 16)},
                {{1, 3}, {2, 3}}},
        DupCase{"FirstMatchingKeptRow",
                {row(1, 5, "A", 200, "FLAC", 24), row(2, 5, "B", 260, "FLAC", 16),
                 row(3, 5, "B", 261, "MP3")},
                {{3, 2}}}),
    [](const auto& info) { return info.param.name; });

TEST(NormalisedTitle, KeepsDigitsAndLettersOfTheFoldedTitle) {
  EXPECT_EQ(normalised_title("  Intro! (Live) "), "introlive");
  EXPECT_EQ(normalised_title("Straße 09"), "strasse09");
  // Folding comes before the filter: ß has become two plain letters by then and stays, while ö is
  // still outside ASCII and is dropped.
  EXPECT_EQ(normalised_title("Björk"), "bjrk");
  EXPECT_EQ(normalised_title(std::string("\xff\xfe", 2)), "");
}

// ---- Marking in the library ----

class DuplicateMarking : public ::testing::Test {
 protected:
  // The album key is the same for all tracks added here, so whether two of them can meet depends
  // on the arguments alone.
  std::int64_t add(std::string path, int track_no, double duration, std::string codec, int bits,
                   std::string kind = "audio", int subsong = 0) {
    auto t = make_track(std::move(path),
                        "a\x1f"
                        "x",
                        std::move(kind), subsong);
    t.track_no = track_no;
    t.duration = duration;
    t.codec = std::move(codec);
    t.bits = bits;
    return insert_track(library_, t);
  }

  // Members are destroyed in reverse order, so the library is closed before the object for its
  // folder goes; keep `dir_` declared first.
  TempDir dir_;
  Library library_{dir_ / "library.db"};
};

TEST_F(DuplicateMarking, AlbumInMp3AndFlac) {
  std::vector<std::int64_t> mp3, flac;
  for (int n = 1; n <= 10; ++n) {
    mp3.push_back(add("/m/mp3/" + std::to_string(n) + ".mp3", n, 100 + n, "MP3", 0));
    // Each FLAC is 0.6 seconds longer than its MP3, for example 101.6 against 101, which is within
    // the limit even for differing titles.
    flac.push_back(add("/m/flac/" + std::to_string(n) + ".flac", n, 100.6 + n, "FLAC", 16));
  }
  library_._mark_duplicates();
  EXPECT_EQ(library_.dup_count(), 10);
  for (int i = 0; i < 10; ++i) {
    EXPECT_EQ(library_.track(mp3[i])->dup, flac[i]);
    EXPECT_EQ(library_.track(flac[i])->dup, 0);
  }

  // A later marking starts from scratch: once the FLAC copy is gone, no mark is left.
  library_._query("DELETE FROM tracks WHERE codec = 'FLAC'");
  library_._mark_duplicates();
  EXPECT_EQ(library_.dup_count(), 0);
}

// Each pair agrees in album key, track number and length, so only its kind or subsong can keep it
// apart. The modules have subsong 0 and are left out by kind; the OGG files are audio and are left
// out by their subsong.
TEST_F(DuplicateMarking, SubsongsAndRetroKindsAreNeverDuplicates) {
  add("/c64/a.sid", 1, 100, "PSID", 0, "sid", 1);
  add("/c64/b.sid", 1, 100, "PSID", 0, "sid", 1);
  add("/m/a.mod", 1, 100, "MOD", 0, "module");
  add("/m/b.mod", 1, 100, "MOD", 0, "module");
  add("/m/a.ogg", 2, 100, "OGG", 0, "audio", 1);
  add("/m/b.ogg", 2, 100, "OGG", 0, "audio", 1);
  library_._mark_duplicates();
  EXPECT_EQ(library_.dup_count(), 0);
}

TEST_F(DuplicateMarking, BestVersionFollowsTheFlag) {
  const auto mp3 = add("/m/1.mp3", 1, 100, "MP3", 0);
  const auto flac = add("/m/1.flac", 1, 100, "FLAC", 16);
  library_._mark_duplicates();
  // A copy taken now keeps its `dup` id after the FLAC row is deleted, which the last check relies
  // on.
  const Track dup = *library_.track(mp3);
  EXPECT_EQ(library_.best_version(dup).id, flac);
  EXPECT_EQ(library_.best_version(*library_.track(flac)).id, flac);
  library_.set_hide_dups(false);
  EXPECT_EQ(library_.best_version(dup).id, mp3);
  // Hiding has to be on again, or the last check would pass because of the flag and not because
  // the better row is gone.
  library_.set_hide_dups(true);
  // The better version was removed by a scan: the duplicate itself is played.
  library_._query("DELETE FROM tracks WHERE id = ?", {flac});
  EXPECT_EQ(library_.best_version(dup).id, mp3);
}

}  // namespace
}  // namespace corvane::library
