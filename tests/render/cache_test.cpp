/*
 * Checks how cached conversions are named, trimmed, recognised and cleaned up. The name tests pin
 * exact strings, because a changed name would no longer find the file converted earlier. The trim
 * tests build folders with chosen sizes and ages, then look at what survives. The last two start
 * real renderers on a prepared cache folder, so what matters there is which files exist before
 * each renderer is built.
 */
#include "render/cache_names.hpp"

#include <gtest/gtest.h>

#include "render_fixture.hpp"

namespace corvane::render::testing {
namespace {

TEST(OptionsKey, OnlyTheOptionsThatChangeTheKind) {
  retro::LegacyOptions o;
  o.led = "auto";
  o.wide = true;
  o.loops = 3;
  o.clock = "ntsc";
  EXPECT_EQ(_opts_key("module", o), "auto|0|1|x3");
  EXPECT_EQ(_opts_key("sid", o), "ntsc|1|x3");
  EXPECT_EQ(_opts_key("midi", o), "1|x3");
  EXPECT_EQ(_opts_key("amiga", o), "ntsc|auto|0|1|x3");
  // A single loop adds no suffix: the key ends with the wide flag, where three loops gave "|x3".
  o.loops = 1;
  EXPECT_EQ(_opts_key("stream", o), "1");
}

TEST(CacheNames, WideChangesEveryKindLedOnlyModulesAndAmiga) {
  library::Track t;
  t.path = "/m/a.mod";
  t.mtime = 1700000000;
  const retro::LegacyOptions base;
  retro::LegacyOptions wide = base, led = base;
  wide.wide = true;
  led.led = "on";
  for (const char* kind : {"module", "sid", "amiga", "game", "stream", "midi"}) {
    t.kind = kind;
    const auto name = output_name_text(t, base);
    EXPECT_NE(name, output_name_text(t, wide)) << kind;
    const bool led_counts = t.kind == "module" || t.kind == "amiga";
    // Compares two booleans, so it fails both when the LED option is ignored for a module and when
    // it changes the name of a sid.
    EXPECT_EQ(name != output_name_text(t, led), led_counts) << kind;
  }
  t.kind = "module";
  EXPECT_EQ(output_name_text(t, base), "mp3v1|/m/a.mod|none|1700000000.0||auto|0|0");
  t.kind = "sid";
  t.subsong = 3;
  // The offset is added to the subsong: 3 - 1 gives the 2 in the name below. With no subsong set,
  // that field reads "none", and an unset duration leaves its field empty.
  t.sub_offset = -1;
  t.duration = 12.5;
  EXPECT_EQ(output_name_text(t, base), "mp3v1|/m/a.mod|2|1700000000.0|12.5|pal|0");
  EXPECT_EQ(digest_name("compat|/x.flac|1.0").size(), 40u);
}

TEST(CacheNames, NumbersReadBackToTheSameValue) {
  EXPECT_EQ(number_text(0), "0.0");
  EXPECT_EQ(number_text(1700000000.25), "1700000000.25");
  EXPECT_EQ(number_text(0.1), "0.1");
}

// Files of `size` bytes touched at increasing times, oldest first.
void make_files(const fs::path& folder,
                const std::vector<std::pair<std::string, std::size_t>>& files) {
  // Ten hours back and a minute apart keeps every time in the past and distinct, so a later
  // touch() makes a file the newest.
  auto when = fs::file_time_type::clock::now() - std::chrono::hours(10);
  for (const auto& [name, size] : files) {
    write_file(folder / name, std::string(size, 'x'));
    // Set after the write, which would itself reset the time to now.
    fs::last_write_time(folder / name, when);
    when += std::chrono::minutes(1);
  }
}

TEST(Trim, RemovesTheLeastRecentlyTouchedFinishedFilesOnly) {
  TempDir dir;
  constexpr std::size_t kb = 1024;
  // 1410 kB in all against a limit of 1024. Once old.mp3 is touched, mid.mp3 is the oldest
  // finished file; removing it leaves 1010 kB, so new.mp3 stays. The older a.part.wav and b.raw
  // are passed over as unfinished.
  make_files(dir.path(), {{"a.part.wav", 100 * kb},
                          {"old.mp3", 400 * kb},
                          {"b.raw", 100 * kb},
                          {"mid.mp3", 400 * kb},
                          {"c.part.mp3", 10 * kb},
                          {"new.mp3", 400 * kb}});
  touch(dir / "old.mp3");  // played again: now the most recent
  trim_folder(dir.path(), 1);
  EXPECT_FALSE(fs::exists(dir / "mid.mp3"));
  for (const char* kept : {"old.mp3", "new.mp3", "a.part.wav", "b.raw", "c.part.mp3"})
    EXPECT_TRUE(fs::exists(dir / kept)) << kept;

  // The two are old.mp3 and new.mp3; the three unfinished files stay, 100 + 100 + 10 kB.
  EXPECT_EQ(clear_folder(dir.path()), 2);
  EXPECT_EQ(temporaries(dir.path()).size(), 3u);
  EXPECT_EQ(folder_bytes(dir.path()), 210 * kb);
}

TEST(Trim, FilesBeingWrittenCountAgainstTheLimit) {
  // A conversion cut by a kill leaves a large WAV: the finished files make room for it.
  TempDir dir;
  constexpr std::size_t kb = 1024;
  // The finished files alone, 600 kB, would fit. With the WAV the total is 1300 kB, so a.mp3 goes
  // and 1000 kB remain.
  make_files(dir.path(), {{"a.mp3", 300 * kb}, {"b.mp3", 300 * kb}, {"c.part.wav", 700 * kb}});
  trim_folder(dir.path(), 1);
  EXPECT_FALSE(fs::exists(dir / "a.mp3"));
  EXPECT_TRUE(fs::exists(dir / "b.mp3"));
  EXPECT_TRUE(fs::exists(dir / "c.part.wav"));
  EXPECT_LE(folder_bytes(dir.path()), 1024 * kb);
}

TEST(MidiSignature, TheHeadersWildmidiReads) {
  TempDir dir;
  using namespace std::string_literals;
  // The `s` suffix keeps the zero bytes; a plain literal would be cut at the first one. RIFF and
  // FORM are containers, so the type after the four size bytes decides: RMID passes, WAVE and AIFF
  // do not.
  const std::vector<std::pair<std::string, bool>> cases{
      {"MThd\0\0\0\6"s, true},         {"RIFF\0\0\0\0RMIDdata"s, true},
      {"HMI-MIDISONG061595"s, true},   {"HMIMIDIP013195"s, true},
      {"FORM\0\0\0\0XDIRINFO"s, true}, {"FORM\0\0\0\0XMIDx"s, true},
      {"FORM\0\0\0\0AIFF"s, false},    {"RIFF\0\0\0\0WAVEfmt "s, false},
      {"not a midi file"s, false},     {""s, false},
  };
  for (const auto& [bytes, ok] : cases) {
    const auto file = write_file(dir / "x.mid", bytes);
    EXPECT_EQ(has_midi_signature(file), ok) << bytes;
  }
}

TEST_F(RenderTest, StartUpRemovesLeftoversUnlessAnotherProgramConverts) {
  // What a killed program leaves: a WAV, an MP3 and raw PCM being written, a staging folder, a
  // FLAC being written; and a finished MP3, which stays.
  const auto legacy_dir = dir_ / "render" / "legacy";
  const auto hd_dir = dir_ / "render" / "hd";
  const std::vector<fs::path> leftovers{legacy_dir / "a.part.wav", legacy_dir / "b.part.mp3",
                                        legacy_dir / "c.raw", legacy_dir / "d.staging" / "mdat.x",
                                        hd_dir / "e.part.flac"};
  auto leave_leftovers = [&] {
    for (const auto& file : leftovers) write_file(file, std::string(4096, 'x'));
  };
  write_file(legacy_dir / "f.mp3", "finished");
  auto& running = renderer();
  // Written once the first renderer is up, or its own start-up would have removed them.
  leave_leftovers();
  // A second program starting on the same cache: the first one's files are being written.
  {
    Renderer second(*tools_, dir_ / "render", settings_);
    for (const auto& file : leftovers) EXPECT_TRUE(fs::exists(file)) << file;
  }
  // The first renderer must be gone before the next is built, or the leftovers would again count
  // as files in use.
  running.stop();
  renderer_.reset();
  renderer();
  for (const auto& file : leftovers) EXPECT_FALSE(fs::exists(file)) << file;
  EXPECT_FALSE(fs::exists(legacy_dir / "d.staging"));
  EXPECT_TRUE(fs::exists(legacy_dir / "f.mp3"));
}

TEST_F(RenderTest, StartUpClearsOldLayoutFilesAndOptionsAreValidated) {
  write_file(dir_ / "render" / "old.flac", "x");
  // Set before renderer() is called, so the renderer starts with these values. Out of range, 25
  // loops come back as 10 and the unknown clock as "pal".
  settings_.options = [] {
    retro::LegacyOptions o;
    o.loops = 25;
    o.clock = "secam";
    return o;
  };
  auto& r = renderer();
  EXPECT_FALSE(fs::exists(dir_ / "render" / "old.flac"));
  EXPECT_TRUE(fs::is_directory(dir_ / "render" / "hd"));
  EXPECT_EQ(r.options().loops, 10);
  EXPECT_EQ(r.options().clock, "pal");
}

}  // namespace
}  // namespace corvane::render::testing
