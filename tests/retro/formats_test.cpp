/*
 * Checks the fixed vocabulary of the retro code: the names and groups of kinds, the tables that
 * map extensions to systems, and the splitting of a path into base name, extension and prefix. The
 * tests run over tables of cases and need no files on disk. Lookups return optionals, so a missing
 * entry is an expected answer here rather than an error.
 */
#include "retro/formats.hpp"

#include <gtest/gtest.h>

namespace corvane::retro {
namespace {

TEST(Kinds, NamesRoundTripAndSets) {
  const std::pair<Kind, std::string_view> names[] = {
      {Kind::audio, "audio"}, {Kind::module, "module"}, {Kind::sid, "sid"},  {Kind::amiga, "amiga"},
      {Kind::game, "game"},   {Kind::stream, "stream"}, {Kind::midi, "midi"}};
  for (auto [kind, name] : names) {
    EXPECT_EQ(kind_name(kind), name);
    EXPECT_EQ(parse_kind(name), kind);
    EXPECT_EQ(is_retro(kind), kind != Kind::audio) << name;
    EXPECT_EQ(output_ext(kind),
              kind == Kind::audio ? std::nullopt : std::optional<std::string_view>(".mp3"));
    // The groups are spelled out again here, independently of the code under test. Audio is in
    // neither, and the six other kinds are in exactly one.
    bool demo = kind == Kind::sid || kind == Kind::amiga || kind == Kind::module;
    bool tool = kind == Kind::game || kind == Kind::midi || kind == Kind::stream;
    EXPECT_EQ(is_demo(kind), demo) << name;
    EXPECT_EQ(is_tool_kind(kind), tool) << name;
  }
  // Parsing is case-sensitive, and an empty name is no kind.
  EXPECT_EQ(parse_kind("Audio"), std::nullopt);
  EXPECT_EQ(parse_kind(""), std::nullopt);
}

TEST(SystemTables, NamesOfSystems) {
  const std::tuple<std::string_view, std::optional<std::string_view>,
                   std::optional<std::string_view>>
      cases[] = {
          {"spc", "Super Nintendo", std::nullopt},
          {"minincsf", "Nintendo DS", std::nullopt},
          {"vgz", "VGM (Sega, arcade\xE2\x80\xA6)", std::nullopt},
          {"gym", "Sega Mega Drive", std::nullopt},
          {"adx", std::nullopt, "CRI ADX (Sega, GameCube, PS2\xE2\x80\xA6)"},
          {"bfstm", std::nullopt, "Wii U / Switch"},
          {"msf", std::nullopt, "PlayStation 3"},
          {"psflib", std::nullopt, std::nullopt},
          {"SPC", std::nullopt, std::nullopt},  // tables are lower case; callers lower first
      };
  // Each extension is looked up in both tables, so an entry placed in the wrong one fails.
  // "psflib" is in neither.
  for (const auto& [ext, game, stream] : cases) {
    EXPECT_EQ(system_of(GAME_SYSTEMS, ext), game) << ext;
    EXPECT_EQ(system_of(STREAM_SYSTEMS, ext), stream) << ext;
  }
  // No extension may be in both tables, or its kind would be ambiguous.
  for (const auto& [ext, name] : GAME_SYSTEMS) EXPECT_FALSE(system_of(STREAM_SYSTEMS, ext)) << ext;
  EXPECT_TRUE(contains(GAME_LIBRARIES, "psf2lib"));
  EXPECT_TRUE(contains(AMIGA_PREFIXES, "symmod"));
  EXPECT_TRUE(contains(IGNORED_EXTENSIONS, ".m3u8"));
  EXPECT_TRUE(contains(IGNORED_NAMES, ".ds_store"));
  EXPECT_EQ(SAMPLE_RATE, 44100);
  EXPECT_EQ(MAX_MODULE_SECONDS, 1800);
}

TEST(NameParts, ExtensionAndPrefix) {
  struct Case {
    std::string path, base, lower, ext, prefix;
  };
  const Case cases[] = {
      {"/music/Song.MP3", "Song.MP3", "song.mp3", ".mp3", "song"},
      {"MOD.AxelF", "MOD.AxelF", "mod.axelf", ".axelf", "mod"},
      {"/a.b/noext", "noext", "noext", "", ""},
      {".DS_Store", ".DS_Store", ".ds_store", "", ""},
      {".hidden.mod", ".hidden.mod", ".hidden.mod", ".mod", ""},
      {"a.b.c", "a.b.c", "a.b.c", ".c", "a"},
      {"trailing.", "trailing.", "trailing.", ".", "trailing"},
  };
  // The extension runs from the last dot and keeps it, while the prefix ends at the first dot:
  // "a.b.c" gives ".c" and "a". A lone leading dot starts no extension, and dots in folder names
  // do not count.
  for (const auto& c : cases) {
    auto parts = name_parts(c.path);
    EXPECT_EQ(parts.base, c.base) << c.path;
    EXPECT_EQ(parts.lower, c.lower) << c.path;
    EXPECT_EQ(parts.ext, c.ext) << c.path;
    EXPECT_EQ(parts.prefix, c.prefix) << c.path;
  }
}

}  // namespace
}  // namespace corvane::retro
