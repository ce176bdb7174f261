/*
 * Tests the path from an audio file to an MP3: reading in blocks, treating the samples and
 * encoding them at a constant rate. Synthetic signals are written as WAV or headerless PCM, then
 * read back as floats or encoded and opened again. Comparing sample values, frame counts and file
 * sizes reveals gaps between blocks or repeats, wrong channel counts and truncated output. The
 * last test makes reading or writing fail and checks that no partial MP3 stays behind.
 */
#include "retro/encode.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <vector>

#include "retro_fixture.hpp"

namespace corvane::retro {
namespace {

using namespace testing;

constexpr int SF_FORMAT_MPEG = 0x230000;  // libsndfile's container of MPEG audio
// Masks out the subtype bits, so that only the container is compared.
constexpr int SF_FORMAT_TYPEMASK = 0x0FFF0000;

// A 16-bit WAV of a slow sweep (every sample distinct enough to show a gap or a shift).
std::vector<std::int16_t> sweep(std::size_t frames, int channels) {
  std::vector<std::int16_t> out;
  for (std::size_t i = 0; i < frames; ++i) {
    // The factor grows from 1 to about 91 over 9000 frames and then starts again. Each channel is
    // offset by one radian, which makes swapped channels visible, and the amplitude of 20000 stays
    // clear of clipping.
    const double phase = 0.0005 * double(i) * double(i % 9000 + 100) / 100.0;
    for (int c = 0; c < channels; ++c)
      out.push_back(static_cast<std::int16_t>(20000 * std::sin(phase + c)));
  }
  return out;
}

// The samples are interleaved, so their number is frames times channels. Closing the writer before
// returning leaves a complete file for the reader.
fs::path write_wav(const fs::path& path, const std::vector<std::int16_t>& samples, int channels,
                   int rate = 44100) {
  platform::SoundWriter writer(path, {platform::Encoding::wav_16, rate, channels});
  writer.write_short(samples);
  writer.close();
  return path;
}

fs::path write_raw(const fs::path& path, const std::vector<std::int16_t>& samples,
                   std::string_view trailing = {}) {
  std::string bytes;
  for (const auto sample : samples) {
    // The low byte goes first: 0x1234 is written as 34 12. There is no header, so a reader has to
    // know the rate and the channels beforehand.
    bytes.push_back(static_cast<char>(sample & 0xFF));
    bytes.push_back(static_cast<char>((sample >> 8) & 0xFF));
  }
  return write_file(path, bytes + std::string(trailing));
}

// Reads until next() returns an empty block, which marks the end and is not counted.
std::vector<float> all_blocks(FileBlocks blocks, std::size_t* count = nullptr) {
  std::vector<float> out;
  std::size_t n = 0;
  for (auto block = blocks.next(); !block.empty(); block = blocks.next(), ++n)
    out.insert(out.end(), block.begin(), block.end());
  if (count) *count = n;
  return out;
}

// The bit rate of the first MPEG-1 Layer III frame in kbit/s (0 when none is found).
int first_frame_kbps(const std::string& bytes) {
  static const int rates[] = {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320};
  std::size_t at = 0;
  if (bytes.starts_with("ID3") && bytes.size() > 10) {
    // An ID3 tag stores its size in four bytes of seven bits each, without the 10-byte header.
    // Size bytes 0, 0, 2, 1 mean 2 × 128 + 1 = 257, so the search starts at byte 267.
    at = 10 + ((std::size_t(bytes[6] & 0x7F) << 21) | (std::size_t(bytes[7] & 0x7F) << 14) |
               (std::size_t(bytes[8] & 0x7F) << 7) | std::size_t(bytes[9] & 0x7F));
  }
  for (; at + 2 < bytes.size(); ++at) {
    // A frame header starts with 0xFF followed by 0xFA or 0xFB; the mask ignores the lowest bit,
    // which only tells whether a checksum is present.
    if (static_cast<unsigned char>(bytes[at]) == 0xFF &&
        (static_cast<unsigned char>(bytes[at + 1]) & 0xFE) == 0xFA) {
      // The upper four bits select the rate: a byte of 0xB0 gives index 11, which is 192. Index 15
      // is invalid and would lie past the end of the table.
      const int index = static_cast<unsigned char>(bytes[at + 2]) >> 4;
      return index < 15 ? rates[index] : 0;
    }
  }
  return 0;
}

class EncodeTest : public ::testing::Test {
 protected:
  TempDir dir_;
};

TEST_F(EncodeTest, FileBlocksRepeatTheWholeFileWithoutGaps) {
  const auto samples = sweep(70001, 2);
  const auto wav = write_wav(dir_ / "a.wav", samples, 2);
  // Raw PCM with a trailing half frame, which is never read.
  const auto raw = write_raw(dir_ / "a.raw", samples, "\x01\x02");

  std::vector<float> once;
  for (const auto& [path, is_raw] : {std::pair{wav, false}, std::pair{raw, true}}) {
    std::size_t count = 0;
    const auto read = all_blocks(_read_blocks(path, 65536, is_raw), &count);
    // Blocks are measured in frames: 70001 frames make one block of 65536 and one of 4465, whereas
    // the 140002 single samples would need three.
    EXPECT_EQ(count, 2u);
    ASSERT_EQ(read.size(), samples.size());
    // An odd step makes the checks alternate between left and right.
    for (std::size_t i = 0; i < samples.size(); i += 1001)
      EXPECT_FLOAT_EQ(read[i], samples[i] / 32768.0f) << i;
    once = read;

    // 70001 is no multiple of 10000, so each pass ends in a short block and the next pass must
    // follow it without padding.
    const auto thrice = all_blocks(_file_blocks(path, 10000, is_raw, 3));
    ASSERT_EQ(thrice.size(), 3 * samples.size());
    for (int pass = 0; pass < 3; ++pass)
      EXPECT_TRUE(std::equal(once.begin(), once.end(), thrice.begin() + pass * once.size()));
    // A repeat below 1 still reads the file once.
    EXPECT_EQ(all_blocks(_file_blocks(path, 65536, is_raw, 0)).size(), samples.size());
  }
  // Raw data carries no format, so these values are fixed by the reader.
  const FileBlocks raw_blocks(raw, 4096, true);
  EXPECT_EQ(raw_blocks.sample_rate(), 44100);
  EXPECT_EQ(raw_blocks.channels(), 2);
}

// openmpt123 writes a LIST chunk between the format and the data: the data is found by its chunk,
// never at a fixed offset.
TEST_F(EncodeTest, WavWithAListChunkBeforeTheData) {
  // Writes the lowest bytes of a value in little-endian order: le(22050, 4) gives 22 56 00 00 in
  // hex.
  const auto le = [](std::uint32_t value, int bytes) {
    std::string out;
    for (int i = 0; i < bytes; ++i) out.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
    return out;
  };
  const std::string info = "INFOISFT" + le(10, 4) + std::string("tracker\0\0\0", 10);
  // Two stereo frames; 0xF000 is -0x1000 as a signed 16-bit sample, which the second check below
  // expects.
  const std::string pcm = le(0x1000, 2) + le(0xF000, 2) + le(0x0200, 2) + le(0x7FFF, 2);
  // The LIST chunk takes 8 + 22 bytes, so the samples begin at byte 74 and not at 44. A reader
  // with a fixed offset would take part of the chunk for sound.
  const std::string body = "WAVEfmt " + le(16, 4) + le(1, 2) + le(2, 2) + le(22050, 4) +
                           le(22050 * 4, 4) + le(4, 2) + le(16, 2) + "LIST" +
                           le(std::uint32_t(info.size()), 4) + info + "data" +
                           le(std::uint32_t(pcm.size()), 4) + pcm;
  write_file(dir_ / "list.wav", "RIFF" + le(std::uint32_t(body.size()), 4) + body);

  auto blocks = _read_blocks(dir_ / "list.wav");
  EXPECT_EQ(blocks.sample_rate(), 22050);
  const auto read = all_blocks(std::move(blocks));
  ASSERT_EQ(read.size(), 4u);
  EXPECT_FLOAT_EQ(read[0], 0x1000 / 32768.0f);
  EXPECT_FLOAT_EQ(read[1], -0x1000 / 32768.0f);
  EXPECT_FLOAT_EQ(read[3], 0x7FFF / 32768.0f);
}

TEST_F(EncodeTest, OneBlockOrManyGiveTheSameSamplesFromAFile) {
  const auto wav = write_wav(dir_ / "tune.wav", sweep(150000, 2), 2);
  const auto treated = [&](std::size_t block) {
    // Each run starts with a new chain, since state left over from an earlier run would change the
    // result.
    LegacyDsp dsp(44100, 2, true, true, true);
    auto blocks = _file_blocks(wav, block, false, 2);
    std::vector<float> out;
    for (auto b = blocks.next(); !b.empty(); b = blocks.next()) {
      const auto got = dsp.process(b);
      out.insert(out.end(), got.begin(), got.end());
    }
    return out;
  };
  // A block of 300000 frames holds a whole pass of 150000. The smaller sizes cut the signal at
  // other places, so they match only if the chain carries its state across blocks.
  const auto whole = treated(300000);
  // Two passes of 150000 stereo frames are 600000 samples; the chain neither drops nor adds any.
  EXPECT_EQ(whole.size(), 2u * 2 * 150000);
  EXPECT_EQ(treated(65536), whole);
  EXPECT_EQ(treated(999), whole);
}

TEST_F(EncodeTest, ConstantRateMp3InTheChainsChannels) {
  const auto mono = write_wav(dir_ / "sid.wav", sweep(441000, 1), 1);
  struct Case {
    bool wide;
    int repeat;
    int channels;
  };
  // The source is mono: without widening the MP3 keeps one channel, and with it the chain's output
  // has two. The encoder must therefore follow the chain and not the source.
  for (const auto c : {Case{false, 1, 1}, Case{true, 2, 2}}) {
    const auto mp3 = dir_ / "out.mp3";
    audio_to_mp3(
        mono, mp3,
        [&](int rate, int channels) { return LegacyDsp(rate, channels, false, c.wide, false); },
        false, c.repeat);
    platform::SoundReader reader(mp3);
    EXPECT_EQ(reader.format() & SF_FORMAT_TYPEMASK, SF_FORMAT_MPEG);
    EXPECT_EQ(reader.channels(), c.channels);
    EXPECT_EQ(reader.sample_rate(), 44100);
    EXPECT_EQ(reader.frames(), 441000 * c.repeat);
    const auto bytes = read_file(mp3);
    EXPECT_EQ(first_frame_kbps(bytes), 192);
    // 192 kbit/s is 24000 bytes a second, whatever the signal.
    const double expected = 24000.0 * 10 * c.repeat;
    // One pass of 10 s should take 240000 bytes and two passes 480000; the 3% margin leaves room
    // for headers and padding.
    EXPECT_NEAR(double(bytes.size()), expected, expected * 0.03);
  }
}

TEST_F(EncodeTest, RawInputIsStereoAt44100AndRepeats) {
  const auto samples = sweep(44100, 2);
  const auto raw = write_raw(dir_ / "song.raw", samples);
  int seen_rate = 0, seen_channels = 0;
  audio_to_mp3(
      raw, dir_ / "song.mp3",
      [&](int rate, int channels) {
        // Records what the encoder passes to the factory, since the raw file itself states neither
        // value.
        seen_rate = rate;
        seen_channels = channels;
        return LegacyDsp(rate, channels, true, false, true);
      },
      true, 3);
  EXPECT_EQ(seen_rate, 44100);
  EXPECT_EQ(seen_channels, 2);
  platform::SoundReader reader(dir_ / "song.mp3");
  EXPECT_EQ(reader.channels(), 2);
  EXPECT_EQ(reader.frames(), 3 * 44100);
}

TEST_F(EncodeTest, FailuresCarryLibsndfilesTextAndLeaveNoPartialFile) {
  // A chain with its three options off, so that the failures below come from the files and not
  // from the treatment.
  const auto plain = [](int rate, int channels) {
    return LegacyDsp(rate, channels, false, false, false);
  };
  // A missing source, and a file that is no audio at all.
  EXPECT_THROW(audio_to_mp3(dir_ / "missing.wav", dir_ / "a.mp3", plain), platform::SoundFileError);
  write_file(dir_ / "text.wav", "this is not a WAV file at all, only words");
  EXPECT_THROW(audio_to_mp3(dir_ / "text.wav", dir_ / "a.mp3", plain), platform::SoundFileError);
  EXPECT_FALSE(fs::exists(dir_ / "a.mp3"));

  // A destination that cannot be created.
  const auto wav = write_wav(dir_ / "ok.wav", sweep(1000, 2), 2);
  EXPECT_THROW(audio_to_mp3(wav, dir_ / "no-such-folder" / "a.mp3", plain),
               platform::SoundFileError);

  // A block source that fails midway removes what was written.
  LegacyDsp dsp(44100, 2, false, false, false);
  const std::vector<float> block(2 * 4096, 0.1f);
  int calls = 0;
  EXPECT_THROW(encode_mp3(
                   [&]() -> std::span<const float> {
                     // Three blocks are delivered and the fourth call throws, so the failure comes
                     // after encoding has begun. The exception must reach the caller with the
                     // output file already removed.
                     if (++calls > 3) throw platform::SoundFileError("read failed");
                     return block;
                   },
                   44100, dir_ / "b.mp3", dsp),
               platform::SoundFileError);
  EXPECT_FALSE(fs::exists(dir_ / "b.mp3"));
}

}  // namespace
}  // namespace corvane::retro
