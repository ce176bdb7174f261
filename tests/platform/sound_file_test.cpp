/*
 * Round-trip and failure tests for the sound file adapter: samples written through SoundWriter
 * must come back unchanged through SoundReader, and files made by sox or put together byte by byte
 * must decode to known values. Buffers are interleaved, while read results, lengths and seek
 * positions count frames, so a stereo buffer holds twice as many samples as frames. A writer is
 * closed before its file is read. Bad paths, bad formats and calls after close must end in
 * SoundFileError.
 */
#include "platform/sound_file.hpp"

#include "fixtures/audio_fixtures.hpp"
#include "platform/resampler.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

namespace corvane::platform {
namespace {

namespace fs = std::filesystem;

class SoundFileTest : public ::testing::Test {
 protected:
  fs::path file(const std::string& name) const { return dir_ / name; }

  fixtures::TempDir dir_;
};

// A recognisable 16-bit pattern: left and right differ and change with every frame.
std::vector<std::int16_t> pattern(std::size_t frames) {
  std::vector<std::int16_t> samples;
  for (std::size_t i = 0; i < frames; ++i) {
    // The left channel climbs from -30000 to 29999 and wraps at frame 60000, the right one falls
    // from 0 to -6993 every 1000 frames, so both stay inside 16 bits.
    samples.push_back(static_cast<std::int16_t>(static_cast<int>(i % 60000) - 30000));
    samples.push_back(static_cast<std::int16_t>(-static_cast<int>(i % 1000) * 7));
  }
  return samples;
}

TEST_F(SoundFileTest, WritesAndReadsBackSixteenBitFlacAndWav) {
  for (const auto encoding : {Encoding::flac_16, Encoding::wav_16}) {
    const auto path = file(encoding == Encoding::flac_16 ? "a.flac" : "a.wav");
    const auto samples = pattern(70000);
    {
      SoundWriter writer(path, {encoding, 44100, 2});
      // The span is counted in samples: 20000 of them are 10000 stereo frames, and the second
      // write must continue at frame 10000 without a gap.
      writer.write_short(std::span(samples).first(20000));
      writer.write_short(std::span(samples).subspan(20000));
      writer.close();
    }
    SoundReader reader(path);
    EXPECT_EQ(reader.sample_rate(), 44100);
    EXPECT_EQ(reader.channels(), 2);
    EXPECT_EQ(reader.frames(), 70000);
    const int container = encoding == Encoding::flac_16 ? 0x170000 : 0x010000;
    EXPECT_EQ(reader.format(), container | 0x0002);  // SF_FORMAT_PCM_16

    std::vector<std::int16_t> back(samples.size() + 100);
    EXPECT_EQ(reader.read_short(back), 70000u);
    back.resize(samples.size());
    EXPECT_EQ(back, samples);
    EXPECT_EQ(reader.read_short(back), 0u);

    // Seeking lands on the exact frame; floats are the same samples at full scale 1.0.
    reader.seek(54321);
    std::vector<float> floats(4);
    // Room for four samples is two frames, 54321 and 54322; the left value of the first is 54321 -
    // 30000 = 24321, or about 0.742.
    ASSERT_EQ(reader.read_float(floats), 2u);
    EXPECT_FLOAT_EQ(floats[0], samples[2 * 54321] / 32768.0f);
    EXPECT_FLOAT_EQ(floats[3], samples[2 * 54322 + 1] / 32768.0f);
  }
}

TEST_F(SoundFileTest, ReadsTwentyFourBitFlacMadeBySox) {
  const auto path = file("hd.flac");
  fixtures::run_tool({"sox", "-r", "96000", "-c", "2", "-n", "-b", "24", path.string(), "synth",
                      "0.5", "sine", "1000", "vol", "0.5"});
  SoundReader reader(path);
  EXPECT_EQ(reader.sample_rate(), 96000);
  EXPECT_EQ(reader.channels(), 2);
  EXPECT_EQ(reader.frames(), 48000);
  EXPECT_EQ(reader.format(), 0x170000 | 0x0003);  // FLAC, PCM_24
  // At 96 kHz one period of 1000 Hz takes 96 frames, so this block is sure to hold the peak of the
  // sine.
  std::vector<float> block(2 * 96);
  ASSERT_EQ(reader.read_float(block), 96u);
  float peak = 0;
  for (const float sample : block) peak = std::max(peak, std::abs(sample));
  EXPECT_NEAR(peak, 0.5, 0.01);
}

TEST_F(SoundFileTest, FlacOfOpenLengthIsCounted) {
  // An empty FLAC leaves its length open (0 in the header); so does this one, patched.
  SoundWriter(file("empty.flac"), {Encoding::flac_16, 48000, 2}).close();
  EXPECT_EQ(SoundReader(file("empty.flac")).frames(), 0);

  const auto path = file("open.flac");
  const auto samples = pattern(30000);
  {
    SoundWriter writer(path, {Encoding::flac_16, 44100, 2});
    writer.write_short(samples);
    writer.close();
  }
  std::fstream stream(path, std::ios::in | std::ios::out | std::ios::binary);
  // STREAMINFO follows "fLaC" and its 4-byte block header; the 36-bit sample count ends it at
  // bytes 13 (low 4 bits) to 17.
  stream.seekg(8 + 13);
  // The high four bits of this byte belong to the bit depth and must survive; clearing them would
  // change the format, not just the length.
  const char high = static_cast<char>(stream.get() & 0xF0);
  // A file stream needs a seek between reading and writing, and get() has also moved the position
  // on by one.
  stream.seekp(8 + 13);
  stream.put(high).write("\0\0\0\0", 4);
  stream.close();

  SoundReader reader(path);
  EXPECT_EQ(reader.frames(), 30000);
  std::vector<std::int16_t> back(samples.size());
  EXPECT_EQ(reader.read_short(back), 30000u);
  EXPECT_EQ(back, samples);
}

TEST_F(SoundFileTest, SixteenBitReadsClipDecodedFloatsBeyondFullScale) {
  // A WAV of 32-bit floats (format tag 3) holding values past ±1.0.
  const auto path = file("loud.wav");
  const std::vector<float> values = {1.5f, -2.0f, 0.5f, 1.0f};
  std::string bytes = "RIFF";
  auto u32 = [&](std::uint32_t v) {
    for (int i = 0; i < 4; ++i) bytes.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
  };
  auto u16 = [&](std::uint16_t v) {
    bytes.push_back(static_cast<char>(v & 0xFF));
    bytes.push_back(static_cast<char>(v >> 8));
  };
  // The RIFF size leaves out its own first 8 bytes: 4 for WAVE, 24 for the format chunk, 8 for the
  // data header and 16 of samples make 52.
  u32(36 + 16);
  bytes += "WAVEfmt ";
  u32(16), u16(3), u16(1), u32(8000), u32(32000), u16(4), u16(32);
  bytes += "data";
  u32(16);
  bytes.append(reinterpret_cast<const char*>(values.data()), 16);
  std::ofstream(path, std::ios::binary) << bytes;

  SoundReader reader(path);
  std::vector<std::int16_t> samples(4);
  ASSERT_EQ(reader.read_short(samples), 4u);
  // Values out of range must stop at the limits, not wrap; 1.0 times 32768 is already one past the
  // top, so it reads as 32767 as well.
  EXPECT_EQ(samples[0], 32767);
  EXPECT_EQ(samples[1], -32768);
  EXPECT_NEAR(samples[2], 16384, 1);
  EXPECT_EQ(samples[3], 32767);
}

TEST_F(SoundFileTest, UnreadableFilesFailWithTheDecodersMessage) {
  const auto m4a = file("a.m4a");
  fixtures::run_tool({"ffmpeg", "-nostdin", "-y", "-loglevel", "error", "-f", "lavfi", "-i",
                      "sine=frequency=1000:duration=0.2", "-c:a", "aac", m4a.string()});
  const auto text = file("notes.flac");
  std::ofstream(text) << "not audio at all, only some words in a file named like audio";

  for (const auto& path : {m4a, text, file("missing.wav")}) {
    try {
      SoundReader reader(path);
      FAIL() << path << " opened";
    } catch (const SoundFileError& error) {
      EXPECT_GT(std::string(error.what()).size(), 10u) << path;
    }
  }
  // Reached only if the loop saw each open throw, since FAIL leaves the test, so here just the
  // wording is checked.
  try {
    SoundReader reader(file("missing.wav"));
  } catch (const SoundFileError& error) {
    EXPECT_NE(std::string(error.what()).find("No such file"), std::string::npos) << error.what();
  }
}

TEST_F(SoundFileTest, MisuseIsAReadableError) {
  EXPECT_THROW(SoundWriter(file("nowhere/a.flac"), {Encoding::flac_16, 44100, 2}), SoundFileError);
  EXPECT_THROW(SoundWriter(file("zero.flac"), {Encoding::flac_16, 44100, 0}), SoundFileError);
  // FLAC holds at most 8 channels.
  EXPECT_THROW(SoundWriter(file("wide.flac"), {Encoding::flac_16, 44100, 9}), SoundFileError);

  SoundWriter writer(file("a.wav"), {Encoding::wav_16, 8000, 2});
  const std::vector<float> odd = {0.1f, 0.2f, 0.3f};
  // Three samples make one and a half stereo frames, which is refused; the two-sample write after
  // close is a whole frame, so there the closed state must be the cause.
  EXPECT_THROW(writer.write_float(odd), SoundFileError);
  writer.close();
  EXPECT_THROW(writer.write_float(std::span(odd).first(2)), SoundFileError);

  SoundReader reader(file("a.wav"));
  EXPECT_EQ(reader.frames(), 0);
  reader.close();
  EXPECT_FALSE(reader.is_open());
  std::vector<std::int16_t> samples(2);
  EXPECT_THROW(reader.read_short(samples), SoundFileError);
  EXPECT_THROW(reader.seek(0), SoundFileError);
}

TEST(LibraryVersions, NameTheLibraries) {
  EXPECT_TRUE(std::regex_match(sndfile_version(), std::regex(R"(libsndfile-\d+\.\d+\.\d+.*)")))
      << sndfile_version();
  EXPECT_TRUE(std::regex_match(soxr_version_string(), std::regex(R"(\d+\.\d+\.\d+.*)")))
      << soxr_version_string();
}

}  // namespace
}  // namespace corvane::platform
