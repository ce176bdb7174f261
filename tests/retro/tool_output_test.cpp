/*
 * Checks the parsers that turn the printed output of openmpt123 and vgmstream into tags, with no
 * program started: the output is given as text. Module output is first split into name and value
 * pairs, for one file or for a batch, and the tags are then built from those pairs. Stream output
 * is searched for its JSON object and read straight into tags. In both cases a missing or unusable
 * value must lead to a fallback, not to an error.
 */
#include "retro/formats.hpp"
#include "retro/tags_module.hpp"
#include "retro/tags_stream.hpp"

#include <gtest/gtest.h>

namespace corvane::retro {

// What openmpt123 0.6.9 prints for "--info": banner lines first, fields padded with dots.
constexpr const char* kOpenmptInfo =
    "openmpt123 v0.6.9, libopenmpt 0.6.9+release (OpenMPT 1.30.10.00 ...)\n"
    "Copyright (c) 2013-2023 OpenMPT Project Developers and Contributors "
    "<https://lib.openmpt.org/>\n"
    "  playing: none\n"
    "\n"
    "Filename...: test.mod\n"
    "Type.......: mod (ProTracker MOD (M.K.))\n"
    "Tracker....: Generic ProTracker or compatible\n"
    "Title......: Retro Test Tune   \n"
    "Duration...: 00:15.359\n"
    "Subsongs...: 1\n"
    "Instruments: 0\n";

TEST(ModuleInfo, FieldsOfTheRealOutput) {
  const ModuleFields fields = parse_module_info(kOpenmptInfo);
  // Six, though seven lines look like fields: a name counts only when dots stand before its colon.
  // "Instruments:" fills the column and has none, and the same rule keeps "playing: none" and the
  // banner out.
  ASSERT_EQ(fields.size(), 6u);
  EXPECT_EQ(fields[0], (std::pair<std::string, std::string>{"filename", "test.mod"}));
  // Names are lowered in case and lose their dots; values lose the spaces around them.
  EXPECT_EQ(fields[3], (std::pair<std::string, std::string>{"title", "Retro Test Tune"}));

  const RetroTags tags = module_tags_from_fields(fields, "test");
  EXPECT_EQ(tags.title, "Retro Test Tune");
  EXPECT_EQ(tags.artist, "");
  EXPECT_EQ(tags.genre, "ProTracker MOD (M.K.)");
  // 00:15.359 is zero minutes and 15.359 seconds.
  EXPECT_DOUBLE_EQ(tags.duration, 15.359);
  EXPECT_EQ(tags.year, "");
  EXPECT_FALSE(tags.codec);
  // The output has a Subsongs field, but the module tags leave the count unset.
  EXPECT_FALSE(tags.songs);
}

TEST(ModuleInfo, BatchOutputSplitsPerFile) {
  // The shape openmpt123 0.6.9 prints for several files: a block per loaded file, error lines for
  // the others, blank lines between.
  const std::string output =
      "openmpt123 v0.6.9 ...\n\n"
      "Playlist...: 1/3\r\nFilename...: a.mod\r\nTitle......: First\r\n\r\n"
      "errors loading '/m/b.mod'\nerror playing '/m/b.mod': error loading file\n\n"
      "Playlist...: 3/3\nFilename...: c.mod\nTitle......: Third\nDuration...: 00:01.000\n";
  // The 3 is the number of files asked for. The result has a slot for each, so callers can match
  // it to their list by index.
  const auto files = parse_module_info_batch(output, 3);
  ASSERT_EQ(files.size(), 3u);
  // Both slots are dereferenced below, so the test has to stop here if one is empty.
  ASSERT_TRUE(files[0] && files[2]);
  // b.mod got error lines but no playlist line, so slot 1 stays empty while "3/3" still lands in
  // slot 2.
  EXPECT_FALSE(files[1]);
  EXPECT_EQ(module_tags_from_fields(*files[0], "a").title, "First");
  EXPECT_EQ(files[0]->size(), 2u);  // playlist line excluded, the error lines not taken in
  EXPECT_EQ(module_tags_from_fields(*files[2], "c").duration, 1.0);

  struct Case {
    const char* name;
    const char* output;
  };
  // A block is taken only if its total equals the requested 3 and its index lies from 1 to 3;
  // otherwise its fields could be given to the wrong file.
  const Case refused[] = {
      {"another total", "Playlist...: 1/4\nTitle......: X\n"},
      {"index past the total", "Playlist...: 4/3\nTitle......: X\n"},
      {"index zero", "Playlist...: 0/3\nTitle......: X\n"},
      {"not a number", "Playlist...: one/3\nTitle......: X\n"},
      {"fields before any playlist line", "Title......: X\n"},
  };
  for (const auto& c : refused) {
    SCOPED_TRACE(c.name);
    for (const auto& file : parse_module_info_batch(c.output, 3)) EXPECT_FALSE(file);
  }
}

TEST(ModuleInfo, FallbacksWhenFieldsAreMissing) {
  // FF FE is not valid UTF-8 and must pass through without an exception.
  const RetroTags none = module_tags_from_fields(parse_module_info("garbage\n\xFF\xFE"), "axelf");
  EXPECT_EQ(none.title, "axelf");
  EXPECT_EQ(none.genre, "");
  EXPECT_EQ(none.duration, 0);
  const RetroTags artist = module_tags_from_fields(
      parse_module_info("Title......:   \nArtist.....: Someone\nDuration...: x\n"), "name");
  // A title made of spaces is empty after trimming and counts as missing.
  EXPECT_EQ(artist.title, "name");
  EXPECT_EQ(artist.artist, "Someone");
  EXPECT_EQ(artist.duration, 0);
}

TEST(ModuleInfo, GenreFromType) {
  struct Case {
    std::string type, genre;
  };
  // The text in the outer brackets is taken only when a single word stands before them and the
  // last character closes them. So "mod (ProTracker MOD (M.K.))" keeps its inner pair, while
  // "(x)", "two words (x)" and the unclosed one are returned whole. Empty brackets give an empty
  // genre.
  const Case cases[] = {
      {"it (Impulse Tracker)", "Impulse Tracker"},
      {"xm(FastTracker 2)", "FastTracker 2"},
      {"mod (ProTracker MOD (M.K.))", "ProTracker MOD (M.K.)"},
      {"Impulse Tracker", "Impulse Tracker"},
      {"(x)", "(x)"},
      {"it (unclosed", "it (unclosed"},
      {"two words (x)", "two words (x)"},
      {"it ()", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(module_genre(c.type), c.genre) << c.type;
}

TEST(StreamInfo, JsonAfterText) {
  // The reader has to find the object after a line of plain text. 1600000 samples at 32000 per
  // second give 50 seconds.
  const RetroTags tags = stream_tags_from_output(
      "decoding x.brstm\n{\"sampleRate\": 32000, \"playSamples\": 1600000, \"streamInfo\": "
      "{\"index\": 0, \"name\": \"BGM_01\", \"total\": 3}}\n",
      "x");
  EXPECT_EQ(tags.title, "BGM_01");
  EXPECT_DOUBLE_EQ(tags.duration, 50);
  EXPECT_EQ(tags.songs, 3);
  EXPECT_EQ(tags.artist, "");
  EXPECT_EQ(tags.year, "");
}

TEST(StreamInfo, Fallbacks) {
  struct Case {
    std::string output;
    double duration;
    int songs;
  };
  // A zero rate, or one written as a string, gives duration 0 instead of a division, and 250
  // samples at 100 give 2.5. A total of 2.9 is cut to 2, while 0 and 1e300 fall back to 1.
  const Case cases[] = {
      {"", 0, 1},
      {"no json here", 0, 1},
      {"{broken", 0, 1},
      {"{\"sampleRate\": 0, \"playSamples\": 100}", 0, 1},
      {"{\"sampleRate\": \"44100\", \"playSamples\": 100}", 0, 1},
      {"{\"sampleRate\": 100, \"playSamples\": 250, \"streamInfo\": {\"total\": 0}}", 2.5, 1},
      {"{\"sampleRate\": 100, \"streamInfo\": {\"total\": 2.9, \"name\": 5}}", 0, 2},
      {"{\"streamInfo\": [1, 2]}", 0, 1},
      {"[1, {\"streamInfo\": {}}]", 0, 1},
      {"{\"streamInfo\": {\"total\": 1e300}}", 0, 1},
      // A play length of years is cut at the longest a stream is taken to last.
      {"{\"sampleRate\": 1, \"playSamples\": 4294967295}", MAX_STREAM_SECONDS, 1},
  };
  for (const auto& c : cases) {
    const RetroTags tags = stream_tags_from_output(c.output, "display");
    // Holds for each case: the only name present is the number 5, and a name that is not a string
    // is ignored.
    EXPECT_EQ(tags.title, "display") << c.output;
    EXPECT_DOUBLE_EQ(tags.duration, c.duration) << c.output;
    EXPECT_EQ(tags.songs, c.songs) << c.output;
  }
}

}  // namespace corvane::retro
