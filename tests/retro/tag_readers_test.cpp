/*
 * Writes small made-up tunes into a temporary folder, reads their tags and compares the results
 * with known records. The fixture owns that folder, the Amiga player bridge and a tool set. Tests
 * run a reader with the full set first, and several repeat it with one tool's path made invalid,
 * to pin down what is still known from the file's own bytes or its name. The batch and dispatch
 * tests then check that the shared entry points give the same records as the single readers.
 */
#include "retro/tag_readers.hpp"

#include "retro/tools.hpp"
#include "util/digest.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstdlib>

#include "../fixtures/retro_files.hpp"
#include "retro_fixture.hpp"

namespace corvane::retro {

// googletest finds this by argument-dependent lookup, which does not search the unnamed namespace
// below, so it has to stay in the namespace of RetroTags itself. With it, a failed comparison
// shows the whole record as JSON.
void PrintTo(const RetroTags& tags, std::ostream* out) {
  *out << to_json(tags).dump();
}

namespace {

using namespace std::string_literals;
namespace fs = std::filesystem;
namespace fx = corvane::fixtures;

// A record with the given members and the rest empty.
RetroTags record(std::string title, std::string genre = {}, std::optional<std::string> codec = {},
                 double duration = 0, std::optional<int> songs = {}) {
  // Artist, album, year and lengths keep their defaults, so comparing a reader's result with such
  // a record also proves that it filled none of them in.
  RetroTags tags;
  tags.title = std::move(title);
  tags.genre = std::move(genre);
  tags.codec = std::move(codec);
  tags.duration = duration;
  tags.songs = songs;
  return tags;
}

class TagReaders : public ::testing::Test {
 protected:
  // The name may include a folder, as "DOCUMENTS/Songlengths.md5" does, because write_file creates
  // missing parent folders.
  fs::path file(const std::string& name, std::string_view bytes) {
    return testing::write_file(dir_ / name, bytes);
  }
  // The same tools with one of them missing.
  RetroTools without(fs::path ToolPaths::*tool) {
    // A changed copy of the paths keeps tools_ intact, so one test can compare results with and
    // without a tool.
    ToolPaths paths = testing::test_tool_paths();
    paths.*tool = "/nonexistent/tool";
    return RetroTools(paths, uade_);
  }

  testing::TempDir dir_;
  // Must stay declared before tools_: members are initialised in declaration order, and the
  // initialiser of tools_ uses this bridge.
  UadeBridge uade_{testing::standin_settings()};
  RetroTools tools_{testing::test_tool_paths(), uade_};
};

TEST_F(TagReaders, ModuleFromTheRealOpenmpt) {
  const RetroTags tags =
      read_module_tags(tools_, file("axelf.mod", fx::make_mod("Retro Test Tune")));
  EXPECT_EQ(tags.title, "Retro Test Tune");
  EXPECT_EQ(tags.artist, "");
  EXPECT_EQ(tags.genre, "ProTracker MOD (M.K.)");
  // A tick lasts 2.5 / 125 = 0.02 s, so the length is 64 * 6 * 0.02 = 7.68 s.
  EXPECT_DOUBLE_EQ(tags.duration, 7.68);  // 64 rows of 6 ticks at 125 BPM
  EXPECT_EQ(tags.year, "");
  EXPECT_FALSE(tags.codec);
  EXPECT_FALSE(tags.songs);
}

TEST_F(TagReaders, ModuleFallbacks) {
  // An untitled module, a file the tool rejects, and a missing tool.
  const RetroTags untitled = read_module_tags(tools_, file("MOD.untitled", fx::make_mod("")));
  // With no title inside, the name supplies it. "MOD" counts as an Amiga-style prefix here, so the
  // part after the dot is left.
  EXPECT_EQ(untitled.title, "untitled");
  EXPECT_DOUBLE_EQ(untitled.duration, 7.68);
  const RetroTags garbage = read_module_tags(tools_, file("junk.xm", "not a module at all"));
  EXPECT_EQ(garbage.title, "junk");
  EXPECT_EQ(garbage.duration, 0);
  const auto mod = file("tune.mod", fx::make_mod("Named"));
  const RetroTags missing = read_module_tags(without(&ToolPaths::openmpt), mod);
  // Without the tool no extension is declared, so "tune.mod" reads as prefix-style.
  EXPECT_EQ(missing, record("mod"));
}

TEST_F(TagReaders, ModulesReadTogetherInOneCall) {
  const std::vector<fs::path> files = {file("one.mod", fx::make_mod("One")),
                                       file("broken.mod", "not a module at all"), dir_ / "gone.mod",
                                       file("two.mod", fx::make_mod("Two"))};
  const auto info = read_module_info(tools_, files);
  // Results match the input by position: a rejected or absent file leaves an empty slot instead of
  // shifting the later ones.
  ASSERT_EQ(info.size(), 4u);
  // ASSERT rather than EXPECT, since the lines below dereference both entries.
  ASSERT_TRUE(info[0] && info[3]);
  EXPECT_FALSE(info[1]);
  EXPECT_FALSE(info[2]);
  EXPECT_EQ(module_tags_from_fields(*info[0], "one").title, "One");
  EXPECT_EQ(module_tags_from_fields(*info[3], "two").title, "Two");
  // Fields from the batch call can be handed in, and the record must equal the one from a separate
  // read of the same file.
  EXPECT_EQ(read_retro_tags(tools_, files[3], Kind::module, {}, 180, &*info[3]),
            read_module_tags(tools_, files[3]));
  // Without the tool nothing is known of any file.
  for (const auto& none : read_module_info(without(&ToolPaths::openmpt), files)) EXPECT_FALSE(none);
}

TEST_F(TagReaders, SidWithSongLengths) {
  fx::PsidFields psid;
  // This title stands for an unknown one, so the expected title below comes from the file name.
  psid.title = "<?>";
  psid.start_song = 2;
  const std::string tune = fx::make_psid(psid);
  const auto path = file("Last_Ninja.sid", tune);
  // The database key is the MD5 of the complete tune file, so the entry has to be computed from
  // the same bytes that were written above.
  file("DOCUMENTS/Songlengths.md5",
       "[Database]\n; /x.sid\n" + util::md5_hex(tune) + "=0:30 1:15.5(G)\n");
  const auto lengths_file = find_songlengths(dir_.path());
  ASSERT_TRUE(lengths_file);
  const SongLengths lengths = load_songlengths(*lengths_file);

  const RetroTags tags = read_sid_tags(tools_, path, lengths, 180);
  EXPECT_EQ(tags.title, "Last_Ninja");
  EXPECT_EQ(tags.artist, "Some Composer");
  EXPECT_EQ(tags.year, "1987");
  EXPECT_EQ(tags.songs, 3);
  // The start song is 2, so the second length counts: 1:15.5 is 60 + 15.5 = 75.5 s. The "(G)" mark
  // is dropped.
  EXPECT_DOUBLE_EQ(tags.duration, 75.5);
  // Only two of the three songs have a listed length, and the list is not padded to the song
  // count.
  EXPECT_EQ(tags.lengths, (std::vector<double>{30, 75.5}));
  EXPECT_EQ(to_json(tags).dump(),
            R"({"title":"Last_Ninja","artist":"Some Composer","genre":"Commodore 64 SID",)"
            R"("codec":"PSID","duration":75.5,"year":"1987","songs":3,"lengths":[30.0,75.5]})");

  // A file that can't be read still gives a record: title from the name, the default length passed
  // in, and one song.
  const RetroTags unreadable = read_sid_tags(tools_, dir_ / "gone.sid", lengths, 200);
  EXPECT_EQ(unreadable.title, "gone");
  EXPECT_EQ(unreadable.duration, 200);
  EXPECT_EQ(unreadable.songs, 1);
}

TEST_F(TagReaders, AmigaFromTheNameOnly) {
  // The s suffix keeps the leading zero byte; as a plain C string the content would end before it
  // and be empty.
  const RetroTags tfmx = read_amiga_tags(tools_, file("mdat.Chambers", "\x00\x01"s));
  EXPECT_EQ(tfmx, record("Chambers", "Amiga MDAT"));
  const RetroTags sidmon = read_amiga_tags(tools_, file("Tune.Sid", "SIDMON"));
  EXPECT_EQ(sidmon.title, "Tune");
  EXPECT_EQ(sidmon.genre, "Amiga SIDMON");
}

TEST_F(TagReaders, GameFromPsfTagsAndTheZxtuneIndex) {
  // The stand-in reads its directives (title, author, songs) from the file's key=value lines,
  // which here are the PSF tag block itself.
  const auto psf = file("Opening.minipsf",
                        fx::make_psf("\ntitle=Opening\nartist=Composer\ngame=Big Game\nyear=1999\n"
                                     "length=1:30\nfade=10\n"));
  const RetroTags tags = read_game_tags(tools_, psf);
  EXPECT_EQ(tags.title, "Opening 1");  // first index row
  EXPECT_EQ(tags.artist, "Composer");  // the stand-in's row has no author ...
  // The index's program column wins over the PSF "game" tag, which shows up only when the tool is
  // missing, as below.
  EXPECT_EQ(tags.album, "StandIn");
  EXPECT_EQ(tags.genre, "PlayStation");
  EXPECT_EQ(tags.codec, "MINIPSF");
  // The fade is added to the length: 1:30 is 90 s, plus 10 s.
  EXPECT_DOUBLE_EQ(tags.duration, 100);
  EXPECT_EQ(tags.year, "1999");  // ... nor a date
  EXPECT_EQ(tags.songs, 1);      // one row without "#n"

  // Without zxtune123 the PSF tags alone.
  const RetroTags alone = read_game_tags(without(&ToolPaths::zxtune), psf);
  EXPECT_EQ(alone.title, "Opening");
  EXPECT_EQ(alone.artist, "Composer");
  EXPECT_EQ(alone.album, "Big Game");
  EXPECT_DOUBLE_EQ(alone.duration, 100);
  EXPECT_EQ(alone.songs, 1);
}

TEST_F(TagReaders, GameSubsongsAndLengths) {
  const auto nsf = file("Mega.nsf", "NESM\x1A\ntitle=Mega\nauthor=Composer\nsongs=3\n"s);
  const RetroTags tags = read_game_tags(tools_, nsf);
  EXPECT_EQ(tags.title, "Mega 1");
  EXPECT_EQ(tags.artist, "Composer");
  // Counts the index rows with a "#n" subpath, while the title comes from the first of them.
  EXPECT_EQ(tags.songs, 3);
  EXPECT_EQ(tags.genre, "NES");
  EXPECT_EQ(tags.duration, 0);

  const RetroTags spc = read_game_tags(without(&ToolPaths::zxtune),
                                       file("Zelda.spc", fx::make_spc_text("180", "10000")));
  EXPECT_EQ(spc.title, "Song Title") << "without zxtune123, libgme reads the ID666 title";
  EXPECT_DOUBLE_EQ(spc.duration, 190);
  EXPECT_EQ(spc.genre, "Super Nintendo");
  EXPECT_EQ(spc.codec, "SPC");
  EXPECT_EQ(spc.album, "");
  EXPECT_EQ(spc.songs, 1);

  // The same bytes are read plain, gzipped and under a ".vgz" name without compression. The genre
  // follows the extension, so the last case still gets one.
  const auto vgm = fx::make_vgm(441000, 88200);
  const auto no_zx = without(&ToolPaths::zxtune);
  EXPECT_DOUBLE_EQ(read_game_tags(no_zx, file("a.vgm", vgm)).duration, 12);
  EXPECT_DOUBLE_EQ(read_game_tags(no_zx, file("b.vgz", fx::gzip_stored(vgm))).duration, 12);
  EXPECT_EQ(read_game_tags(no_zx, file("c.vgz", vgm)).genre, "VGM (Sega, arcade\u2026)");

  // A ".vgz" that is not valid gzip: no length, but still its title from the index.
  const RetroTags broken = read_game_tags(tools_, file("d.vgz", "\x1F\x8Bxx\ntitle=Zx Song\n"s));
  EXPECT_EQ(broken.duration, 0);
  EXPECT_EQ(broken.title, "Zx Song 1");
}

TEST_F(TagReaders, ZxtuneIndexRunsInATemporaryFolderRemovedAfterwards) {
  const auto log = dir_ / "runs.jsonl";
  ::setenv("STANDIN_LOG", log.c_str(), 1);
  // The environment is process-wide and inherited by the tool, so the log variable is set around
  // this single call.
  const auto rows = _zxtune_index(tools_, file("x.ay", "title=Ay\nauthor=Me\nsongs=2\n"));
  ::unsetenv("STANDIN_LOG");
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[1], (ZxtuneRow{"#2", "Ay 2", "Me", "StandIn", ""}));
  // Parsing the log as one JSON document works only while it holds exactly one run.
  const auto run = nlohmann::json::parse(testing::read_file(log));
  const fs::path cwd = run.at("cwd").get<std::string>();
  // rfind with position 0 tests for a prefix: it yields 0 only if the name starts with that text.
  EXPECT_EQ(cwd.filename().string().rfind("corvane-zx-", 0), 0u) << cwd;
  EXPECT_FALSE(fs::exists(cwd));
  // The index name is relative, so the tool writes it into its working folder, the temporary one,
  // and it vanishes with that folder.
  EXPECT_EQ(run.at("argv"), nlohmann::json::parse(R"(["--index",
      "filename=index.csv,csv=[Subpath]|[Title]|[Author]|[Program]|[Date]", "--quiet", ")" +
                                                  (dir_ / "x.ay").string() + R"("])"));

  // A tool that fails writes no index.
  EXPECT_TRUE(_zxtune_index(tools_, dir_ / "missing.ay").empty());
  EXPECT_TRUE(_zxtune_index(without(&ToolPaths::zxtune), dir_ / "x.ay").empty());
}

TEST_F(TagReaders, StreamFromVgmstreamJson) {
  const auto path = file("bgm.brstm", "title=Field Theme\nseconds=2.5\nsongs=4\n");
  const RetroTags tags = read_stream_tags(tools_, path);
  EXPECT_EQ(tags, record("Field Theme", "Wii", "BRSTM", 2.5, 4));
  // A rejected stream keeps what the extension tells, genre and codec, and counts as one song of
  // unknown length.
  const RetroTags junk = read_stream_tags(tools_, file("junk.hca", "JUNK\n"));
  EXPECT_EQ(junk, record("junk", "CRI HCA", "HCA", 0, 1));
  const RetroTags missing = read_stream_tags(without(&ToolPaths::vgmstream), path);
  EXPECT_EQ(missing.title, "bgm");
  EXPECT_EQ(missing.songs, 1);
}

TEST_F(TagReaders, MidiFromItsEvents) {
  const std::string song = fx::midi_with_tempo_change();
  const RetroTags tags = read_midi_tags(tools_, file("song.MID", song));
  EXPECT_EQ(tags, record("Tempo Song", "MIDI", "MID", 3.75));
  // 24 bytes hold the 14-byte file header, the 8-byte track header, a delta and a lone status
  // byte. The parser's truncation error must not escape the reader, which falls back to the name.
  const RetroTags cut = read_midi_tags(tools_, file("cut.kar", song.substr(0, 24)));
  EXPECT_EQ(cut, record("cut", "MIDI", "KAR"));
  EXPECT_EQ(read_midi_tags(tools_, dir_ / "absent.mid").title, "absent");
}

TEST_F(TagReaders, DispatchByKind) {
  const auto path = file("song.mid", fx::midi_with_tempo_change());
  EXPECT_EQ(read_retro_tags(tools_, path, Kind::midi, {}, 180), read_midi_tags(tools_, path));
  const auto sid = file("t.sid", fx::make_psid({}));
  // With no song lengths known, the default passed in becomes the SID duration.
  EXPECT_EQ(read_retro_tags(tools_, sid, Kind::sid, {}, 99).duration, 99);
}

}  // namespace
}  // namespace corvane::retro
