#include "retro/classify.hpp"

#include <gtest/gtest.h>

#include "retro_fixture.hpp"

namespace corvane::retro {
namespace {

using namespace testing;

class Classify : public ::testing::Test {
 protected:
  // Creates `name` with `content` in the test folder (no file when content is nullopt).
  fs::path file(const std::string& name, std::optional<std::string_view> content) {
    // With nullopt the path is returned but nothing is written, so a byte test on it finds no file
    // to open.
    fs::path path = dir_ / name;
    if (content) write_file(path, *content);
    return path;
  }

  TempDir dir_;
  // Must stay declared before tools_, whose initialiser uses it.
  UadeBridge uade_{standin_settings()};
  RetroTools tools_{test_tool_paths(), uade_};
};

TEST_F(Classify, KindOfFollowsTheRulesInOrder) {
  struct Case {
    std::string name;
    std::optional<std::string_view> content;
    // An empty value means that the file belongs to no playable kind.
    std::optional<Kind> kind;
  };
  // The cases pin the order of the tests. "Song.MP3" is audio despite its PSID bytes, so that
  // extension wins over content. "data.dat" is a SID by its bytes alone, and "sidmon.sid", which
  // lacks the magic, falls through to the name tests and becomes amiga.
  const Case cases[] = {
      {"Song.MP3", "PSID whatever", Kind::audio},
      {"cover.jpg", std::nullopt, std::nullopt},
      {"Thumbs.db", std::nullopt, std::nullopt},
      {"read.me.TXT", std::nullopt, std::nullopt},
      {"tune.sid", "PSID\x00\x02", Kind::sid},
      {"tune.psid", "RSID", Kind::sid},
      {"sidmon.sid", "SIDM", Kind::amiga},  // UADE declares "sid"
      {"short.sid", "PS", Kind::amiga},     // shorter than the magic
      {"data.dat", "RSID\x00\x02", Kind::sid},
      {"other.dat", "DATA", std::nullopt},  // "dat" is too generic for UADE
      {"track.dsf", "PSF\x12", Kind::game},
      {"dsd.dsf", "DSD \x1c", std::nullopt},  // DSD audio shares the extension
      {"tiny.minidsf", "PS", std::nullopt},
      {"Zelda.SPC", std::nullopt, Kind::game},
      {"set.psflib", std::nullopt, std::nullopt},
      {"voice.BRSTM", std::nullopt, Kind::stream},
      {"canyon.mid", std::nullopt, Kind::midi},
      {"axelf.mod", std::nullopt, Kind::module},
      {"MOD.axelf", std::nullopt, Kind::module},
      {"tune.XM", std::nullopt, Kind::module},
      {"mdat.title", std::nullopt, Kind::amiga},
      {"song.SA", std::nullopt, Kind::amiga},
      {"cus.thing", std::nullopt, Kind::amiga},
      {"noextension", std::nullopt, std::nullopt},
      {"plain.unknown", std::nullopt, std::nullopt},
      {"x.pp", std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(kind_of(tools_, file(c.name, c.content)), c.kind) << c.name;
}

TEST_F(Classify, UnreadableFilesFailTheByteTests) {
  // Two ways for a read to fail: a link whose target does not exist, and a directory that carries
  // a file's extension.
  fs::path dangling = dir_ / "gone.sid";
  fs::create_symlink(dir_ / "missing", dangling);
  fs::path folder = dir_ / "folder.dsf";
  fs::create_directory(folder);
  EXPECT_FALSE(is_c64_sid(dangling));
  EXPECT_FALSE(starts_with(folder, "PSF"));
  EXPECT_EQ(kind_of(tools_, dangling), Kind::amiga) << "goes on to the name tests";
  EXPECT_EQ(kind_of(tools_, folder), std::nullopt);
}

TEST_F(Classify, MissingToolsMakeTheirKindsUnplayable) {
  ToolPaths paths = test_tool_paths();
  // Game files can be played by zxtune or by the built-in engine, and streams by vgmstream or
  // ffmpeg, so both players of each kind have to go before the kind becomes unplayable.
  paths.sidplay = paths.zxtune = paths.vgmstream = paths.ffmpeg = "/nonexistent/tool";
  paths.game_engine = false;
  RetroTools missing(paths, uade_);
  const std::pair<std::string, std::optional<std::string_view>> files[] = {
      {"tune.sid", "PSID"}, {"x.spc", std::nullopt}, {"x.vag", std::nullopt}};
  for (const auto& [name, content] : files)
    EXPECT_EQ(kind_of(missing, file(name, content)), std::nullopt) << name;
  // MIDI survives here because its tool was left in place; the checks below take away one
  // requirement at a time.
  EXPECT_EQ(kind_of(missing, file("m.mid", std::nullopt)), Kind::midi);

  paths = test_tool_paths();
  // Playing MIDI needs a patch configuration as well as wildmidi, and the only one listed here
  // does not exist.
  paths.midi_patches = {dir_ / "none.cfg"};
  EXPECT_EQ(kind_of(RetroTools(paths, uade_), file("m.mid", std::nullopt)), std::nullopt);
  paths = test_tool_paths();
  paths.wildmidi = "/nonexistent/wildmidi";
  EXPECT_EQ(kind_of(RetroTools(paths, uade_), file("m.mid", std::nullopt)), std::nullopt);
}

TEST_F(Classify, WithoutUadeNothingIsAmiga) {
  UadeSettings settings = standin_settings();
  settings.disabled = true;
  // A second bridge is needed because the fixture's own is enabled.
  UadeBridge off(settings);
  RetroTools tools(test_tool_paths(), off);
  EXPECT_EQ(kind_of(tools, file("sidmon.sid", "SIDM")), std::nullopt);
  EXPECT_EQ(kind_of(tools, file("mdat.title", std::nullopt)), std::nullopt);
  // Modules do not depend on UADE, even when the format is written as a prefix.
  EXPECT_EQ(kind_of(tools, file("MOD.axelf", std::nullopt)), Kind::module);
}

TEST_F(Classify, CodecAndDisplayNames) {
  struct Case {
    std::string name;
    Kind kind;
    std::string codec, display;
  };
  // The format may stand before or after the title. "Mod.Two.Parts" loses only its prefix and
  // keeps "Two.Parts", and "a.b.brstm" loses only its last extension. A name without a dot gives
  // an empty codec for a game but "NOEXT" for a module.
  const Case cases[] = {
      {"MOD.axelf", Kind::module, "MOD", "axelf"},
      {"axelf.mod", Kind::module, "MOD", "axelf"},
      {"Mod.Two.Parts", Kind::module, "MOD", "Two.Parts"},
      {"mdat.Title", Kind::amiga, "MDAT", "Title"},
      {"Song.SA", Kind::amiga, "SA", "Song"},
      {"Tune.Sid", Kind::amiga, "SIDMON", "Tune"},
      {"Zelda.spc", Kind::game, "SPC", "Zelda"},
      {"a.b.brstm", Kind::stream, "BRSTM", "a.b"},
      {"Noext", Kind::game, "", "Noext"},
      {"Noext", Kind::module, "NOEXT", "Noext"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(codec_of(tools_, dir_ / c.name, c.kind), c.codec) << c.name;
    EXPECT_EQ(display_name(tools_, dir_ / c.name, c.kind), c.display) << c.name;
  }
  // Whether a prefix counts depends on the kind: "mod." is none for a game file.
  EXPECT_FALSE(prefixed(tools_, "mod.axelf", Kind::game));
  EXPECT_TRUE(prefixed(tools_, "mdat.title", Kind::amiga));
  EXPECT_FALSE(prefixed(tools_, "title.mdat", Kind::amiga));
}

TEST(Magic, StartsWithReadsOnlyTheFirstBytes) {
  TempDir dir;
  struct Case {
    std::string content, magic;
    bool starts, sid;
  };
  // Content shorter than the magic, such as "PSI" against "PSID", does not match, and the
  // comparison is case-sensitive. "PSF\x01" matches its own magic without being a SID.
  const Case cases[] = {
      {"PSID\x00\x02", "PSID", true, true}, {"RSID", "RSID", true, true},
      {"PSI", "PSID", false, false},        {"", "PSF", false, false},
      {"psid", "PSID", false, false},       {"PSF\x01", "PSF", true, false},
  };
  for (const auto& c : cases) {
    // The cases share one file, so each write has to replace the previous content entirely.
    fs::path path = write_file(dir / "f", c.content);
    EXPECT_EQ(starts_with(path, c.magic), c.starts) << c.content;
    EXPECT_EQ(is_c64_sid(path), c.sid) << c.content;
  }
  EXPECT_FALSE(starts_with(dir / "missing", "PSID"));
  EXPECT_FALSE(is_c64_sid(dir / "missing"));
}

TEST(RealSubsong, AddsTheOffset) {
  // Subsong 0 means that none is chosen, so the result stays empty whatever the offset; other
  // numbers have the offset added, as in 3 + -1 = 2.
  EXPECT_EQ(real_subsong(0), std::nullopt);
  EXPECT_EQ(real_subsong(0, 5), std::nullopt);
  EXPECT_EQ(real_subsong(3, -1), 2);
  EXPECT_EQ(real_subsong(1), 1);
  EXPECT_EQ(real_subsong(2, 1), 3);
}

}  // namespace
}  // namespace corvane::retro
