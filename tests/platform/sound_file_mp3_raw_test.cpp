// Constant bit-rate MP3 writing and headerless PCM reading of the sound file adapter.
#include "platform/sound_file.hpp"

#include "fixtures/audio_fixtures.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <vector>

namespace corvane::platform {
namespace {

namespace fs = std::filesystem;

// Two different tones, left and right, at half scale.
std::vector<float> tones(std::size_t frames, int channels) {
  std::vector<float> out;
  for (std::size_t i = 0; i < frames; ++i) {
    for (int c = 0; c < channels; ++c) {
      const double hz = c == 0 ? 440.0 : 1000.0;
      out.push_back(
          static_cast<float>(0.5 * std::sin(2 * std::numbers::pi * hz * double(i) / 44100)));
    }
  }
  return out;
}

double rms_difference(const std::vector<float>& a, const std::vector<float>& b, std::size_t from,
                      std::size_t to) {
  double sum = 0;
  for (std::size_t i = from; i < to; ++i) sum += (a[i] - b[i]) * (a[i] - b[i]);
  return std::sqrt(sum / double(to - from));
}

TEST(SoundFileMp3Test, WritesGaplessMp3ThatDecodesToTheSameSound) {
  fixtures::TempDir dir;
  for (const int channels : {1, 2}) {
    const auto path = dir / (channels == 1 ? "mono.mp3" : "stereo.mp3");
    const auto samples = tones(3 * 44100, channels);
    {
      SoundWriter writer(path, {Encoding::mp3_cbr, 44100, channels, 0.4});
      writer.write_float(std::span(samples).first(10000 * std::size_t(channels)));
      writer.write_float(std::span(samples).subspan(10000 * std::size_t(channels)));
      writer.close();
    }
    // 192 kbit/s: 24000 bytes a second.
    EXPECT_NEAR(double(fs::file_size(path)), 3 * 24000.0, 3 * 24000.0 * 0.03);
    SoundReader reader(path);
    EXPECT_EQ(reader.channels(), channels);
    EXPECT_EQ(reader.sample_rate(), 44100);
    EXPECT_EQ(reader.frames(), 3 * 44100);
    std::vector<float> back(samples.size());
    EXPECT_EQ(reader.read_float(back), std::size_t(3 * 44100));
    // The encoder's loss is small, and each channel keeps its own tone (no stereo corruption).
    EXPECT_LT(rms_difference(samples, back, 2000, samples.size() - 2000), 0.02) << channels;
  }
}

TEST(SoundFileRawTest, ReadsHeaderlessSixteenBitPcm) {
  fixtures::TempDir dir;
  // Frames (1000, -2), (-32768, 32767), then a lone trailing byte.
  fixtures::write_bytes(dir / "a.raw", {0xE8, 0x03, 0xFE, 0xFF, 0x00, 0x80, 0xFF, 0x7F, 0x11});
  SoundReader reader(dir / "a.raw", RawPcm{44100, 2});
  EXPECT_EQ(reader.sample_rate(), 44100);
  EXPECT_EQ(reader.channels(), 2);
  EXPECT_EQ(reader.frames(), 2);
  std::vector<std::int16_t> shorts(8);
  EXPECT_EQ(reader.read_short(shorts), 2u);
  EXPECT_EQ(std::vector<std::int16_t>(shorts.begin(), shorts.begin() + 4),
            (std::vector<std::int16_t>{1000, -2, -32768, 32767}));
  reader.seek(1);
  std::vector<float> floats(4);
  EXPECT_EQ(reader.read_float(floats), 1u);
  EXPECT_FLOAT_EQ(floats[0], -1.0f);

  // The same bytes as mono at another rate.
  SoundReader mono(dir / "a.raw", RawPcm{8000, 1});
  EXPECT_EQ(mono.frames(), 4);

  EXPECT_THROW(SoundReader(dir / "missing.raw", RawPcm{}), SoundFileError);
  EXPECT_THROW(SoundReader(dir / "a.raw", RawPcm{44100, 0}), SoundFileError);
}

}  // namespace
}  // namespace corvane::platform
