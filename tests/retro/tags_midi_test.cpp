#include "retro/tags_midi.hpp"

#include "retro/formats.hpp"

#include "../fixtures/retro_files.hpp"

#include <gtest/gtest.h>

namespace corvane::retro {
namespace {

using namespace fixtures;
using namespace std::string_literals;

}  // namespace

TEST(MidiInfo, TitleTextsAndTempoMap) {
  const MidiInfo info = midi_info(midi_with_tempo_change());
  EXPECT_EQ(info.title, "Tempo Song");  // the second track's name is ignored
  EXPECT_EQ(info.texts, (std::vector<std::string>{"first text", "(c) 1991"}));
  EXPECT_DOUBLE_EQ(*info.duration, 3.75);
  EXPECT_DOUBLE_EQ(*midi_info(midi_with_tempo_change(false)).duration, 5);
}

TEST(MidiInfo, Durations) {
  struct Case {
    std::string name;
    std::string bytes;
    double seconds;
  };
  const std::string notes = track(note_on(0, 60) + note_on(960, 60) + end_of_track(0));
  const Case cases[] = {
      {"default tempo", midi(0, 96, {notes}), 5},
      {"division 0 counts as 1", midi(0, 0, {track(note_on(2, 1) + end_of_track(0))}), 1},
      // 25 frames/s, 40 ticks per frame: 1000 ticks a second.
      {"SMPTE 25 fps", midi(1, 0xE728, {track(note_on(0, 60) + note_on(2500, 60))}), 2.5},
      {"SMPTE divisor 0", midi(1, 0x8000, {track(note_on(7, 1))}), 7},
      // A change at the end tick is not counted (the last track ends at 970).
      {"changes from the end on",
       midi(1, 96, {track(tempo(960, 100)), track(tempo(970, 1)), notes}),
       960 * 0.5 / 96 + 10 * 100e-6 / 96},
      // Changes in another track, out of order in the file.
      {"changes across tracks",
       midi(1, 96, {track(tempo(720, 1000000)), track(tempo(240, 250000)), notes}),
       240 * 0.5 / 96 + 480 * 0.25 / 96 + 240 * 1.0 / 96},
      // Running status and a sysex event.
      {"running status and sysex",
       midi(0, 96,
            {track(note_on(0, 60) + varlen(96) + "\x3C\x00"s + varlen(0) + "\xF0\x03\x01\x02\xF7" +
                   varlen(96) + "\x3E\x40")}),
       1},
      {"no tracks", midi(0, 96, {}), 0},
      // A chunk that is not a track stops the reading.
      {"foreign chunk", midi(1, 96, {"XTRA" + be_bytes(4, 4) + "abcd", notes}), 0},
  };
  for (const auto& c : cases) {
    const MidiInfo info = midi_info(c.bytes);
    ASSERT_TRUE(info.duration) << c.name;
    EXPECT_NEAR(*info.duration, c.seconds, 1e-9) << c.name;
  }
}

TEST(MidiInfo, NotAMidiFileGivesAnEmptyRecord) {
  for (const std::string& bytes :
       {std::string(), std::string("MThd\0\0\0\x06\0\0\0\x01\0", 13), std::string(100, 'x'),
        std::string("RIFF") + std::string(40, '\0')}) {
    EXPECT_EQ(midi_info(bytes), MidiInfo{});
  }
}

TEST(MidiInfo, TruncatedFiles) {
  const std::string full = midi_with_tempo_change();
  // Cut inside the header: not a MIDI file.
  EXPECT_EQ(midi_info(full.substr(0, 13)), MidiInfo{});
  // Cut after the first track's size: that track's body is empty; reading ends without events.
  const MidiInfo empty_body = midi_info(full.substr(0, 22));
  EXPECT_EQ(empty_body.duration, 0);
  EXPECT_FALSE(empty_body.title);
  // Cut inside the chunk header of a track.
  EXPECT_THROW(midi_info(full.substr(0, 18)), MidiTruncated);
  // Cut right after the status byte of a meta event.
  EXPECT_THROW(midi_info(full.substr(0, 24)), MidiTruncated);
  // Cut inside the text of the first meta event: the text is kept as far as it goes.
  EXPECT_EQ(midi_info(full.substr(0, 31)).title, "Tem");
  // Cut inside the second track: the first is whole, the second ends early.
  const std::size_t second = full.find("MTrk", 14 + 8);
  const MidiInfo cut = midi_info(full.substr(0, second + 8 + 12));
  EXPECT_EQ(cut.title, "Tempo Song");
  EXPECT_DOUBLE_EQ(*cut.duration, 3.75);  // the tempo track alone ends at 960
}

TEST(MidiTags, RecordAndFallbacks) {
  const RetroTags tags = midi_tags_from_bytes(midi_with_tempo_change(), "name", "mid");
  EXPECT_EQ(tags.title, "Tempo Song");
  EXPECT_EQ(tags.artist, "");
  EXPECT_EQ(tags.genre, "MIDI");
  EXPECT_EQ(tags.codec, "MID");
  EXPECT_DOUBLE_EQ(tags.duration, 3.75);
  EXPECT_EQ(tags.year, "");
  EXPECT_FALSE(tags.songs);

  const std::string full = midi_with_tempo_change();
  for (std::size_t size : {0, 10, 18, 24}) {
    const RetroTags cut = midi_tags_from_bytes(full.substr(0, size), "name", "kar");
    EXPECT_EQ(cut.title, "name") << size;
    EXPECT_EQ(cut.duration, 0) << size;
    EXPECT_EQ(cut.codec, "KAR") << size;
  }
  // An empty track name is no title.
  const std::string unnamed = midi(0, 96, {track(meta(0, 3, "   ") + note_on(96, 1))});
  EXPECT_EQ(midi_tags_from_bytes(unnamed, "name", "mid").title, "name");
}

TEST(MidiInfo, HugeVariableLengthsDoNotOverflow) {
  // A delta of 20 continuation bytes and a meta length past the end of the data.
  const std::string bytes = midi(
      0, 96, {track(std::string(20, '\xFF') + '\x7F' + "\xFF\x01\xFF\xFF\xFF\xFF\x0F" + "abc")});
  const MidiInfo info = midi_info(bytes);
  ASSERT_TRUE(info.duration);
  EXPECT_DOUBLE_EQ(*info.duration, MAX_MIDI_SECONDS);
  EXPECT_EQ(info.texts, std::vector<std::string>{"abc"});
}

TEST(MidiInfo, ALongWaitIsCutAtTheLongestPiece) {
  // One note, then a wait of 2^28 - 1 ticks: 16 days at 96 ticks per quarter, 4 years at 1.
  for (const std::uint16_t division : {96, 1}) {
    const std::string bytes =
        midi(0, division, {track(note_on(0, 60) + note_on(96, 60) + end_of_track(0x0FFFFFFF))});
    ASSERT_LE(bytes.size(), 44U);
    const auto tags = midi_tags_from_bytes(bytes, "x", "mid");
    EXPECT_DOUBLE_EQ(tags.duration, MAX_MIDI_SECONDS) << division;
  }
  // A piece just under the longest keeps its own length.
  const double ticks = (MAX_MIDI_SECONDS - 1) * 2 * 96;
  const std::string long_piece =
      midi(0, 96, {track(note_on(0, 60) + end_of_track(static_cast<std::uint32_t>(ticks)))});
  EXPECT_DOUBLE_EQ(*midi_info(long_piece).duration, MAX_MIDI_SECONDS - 1);
}

}  // namespace corvane::retro
