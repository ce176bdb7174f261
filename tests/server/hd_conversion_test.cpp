/*
 * Checks the decision to convert a track (needs_compat), the choice of the output rate
 * (target_rate) and the conversion itself (to_cd_quality), which writes a 16-bit FLAC. The
 * conversion tests mostly generate a sine with sox, convert it and read the result back through
 * SoundReader. Dither adds noise to the samples, so sound is compared within tolerances, while two
 * runs on the same input must still match byte for byte. The remaining tests cover the edges:
 * input that ends on a block boundary, full-scale peaks, an empty file and paths that cannot be
 * opened.
 */
#include "server/hd_conversion.hpp"

#include "audio_files.hpp"
#include "platform/resampler.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <iterator>
#include <numbers>
#include <string>
#include <vector>

namespace corvane::server {
namespace {

using platform::SoundReader;
using testing::AudioFilesTest;

constexpr int FLAC_PCM_16 = 0x170000 | 0x0002;

TEST(NeedsCompat, OnlyHighResolutionFlacAndWav) {
  struct Case {
    std::string kind, path;
    int rate, bits;
    bool expected;
  };
  // The kind must be "audio" or empty, the last extension flac or wav in any case, and either the
  // rate above 48000 or the bits above 16. Both limits are exclusive: 48000 Hz with 16 bits stays,
  // 48001 Hz or 17 bits converts. An unknown 0 never counts as high, and "/m/flac" has no
  // extension.
  const Case cases[] = {
      {"audio", "/m/a.flac", 96000, 24, true},      {"audio", "/m/a.wav", 44100, 24, true},
      {"audio", "/m/a.flac", 48000, 16, false},     {"audio", "/m/a.mp3", 96000, 0, false},
      {"sid", "/m/a.flac", 96000, 24, false},       {"module", "/m/a.wav", 96000, 24, false},
      {"audio", "/m/A.FLAC", 192000, 0, true},      {"", "/m/a.Wav", 88200, 16, true},
      {"audio", "/m/a.m4a", 96000, 24, false},      {"audio", "/m/a.ogg", 96000, 24, false},
      {"audio", "/m/a.flac", 0, 0, false},          {"audio", "/m/flac", 96000, 24, false},
      {"audio", "/m/a.flac.mp3", 96000, 24, false}, {"audio", "/m/a.flac", 48001, 16, true},
      {"audio", "/m/a.flac", 48000, 17, true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(needs_compat(c.kind, c.path, c.rate, c.bits), c.expected)
        << c.kind << " " << c.path << " " << c.rate << " " << c.bits;
    // The overload for a Track must decide the same as the one with separate values.
    library::Track track;
    track.kind = c.kind;
    track.path = c.path;
    track.sample_rate = c.rate;
    track.bits = c.bits;
    EXPECT_EQ(needs_compat(track), c.expected) << c.kind << " " << c.path;
  }
}

TEST(TargetRate, WholeMultiplesOf44100GoTo44100) {
  // Rates up to 48000 stay as they are, so 22050 is not raised. Above that, 176400 = 4 * 44100
  // goes to 44100, while 64000 is no multiple and goes to 48000.
  const std::pair<int, int> cases[] = {{44100, 44100},  {48000, 48000},  {22050, 22050},
                                       {88200, 44100},  {176400, 44100}, {352800, 44100},
                                       {96000, 48000},  {192000, 48000}, {64000, 48000},
                                       {384000, 48000}, {48001, 48000}};
  for (const auto& [rate, expected] : cases) EXPECT_EQ(target_rate(rate), expected) << rate;
}

// The whole file as floats.
std::vector<float> read_all(const std::filesystem::path& path) {
  SoundReader reader(path);
  // The buffer is sized in samples, frames times channels, but read_float returns frames.
  std::vector<float> samples(static_cast<std::size_t>(reader.frames() * reader.channels()));
  EXPECT_EQ(reader.read_float(samples), static_cast<std::size_t>(reader.frames()));
  return samples;
}

// A file that cannot be opened gives an empty string, so callers must check the length before
// comparing two results.
std::string bytes_of(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// The largest difference of channel 0 from a 1 kHz sine of amplitude 0.5, away from the edges.
double worst_sine_error(const std::vector<float>& samples, int channels, int rate) {
  double worst = 0;
  const std::size_t frames = samples.size() / static_cast<std::size_t>(channels);
  // Skips 500 frames at each end, where a resampling filter lacks neighbours on one side. Adding
  // to i instead of subtracting from frames avoids unsigned wrap-around. With 1000 frames or fewer
  // nothing is compared and the result is 0.
  for (std::size_t i = 500; i + 500 < frames; ++i) {
    // The phase is fixed to frame 0, so a delay counts as an error: one frame at 48000 Hz shifts
    // the wave by up to about 0.065, far above the 4/32768 allowed.
    const double expected = 0.5 * std::sin(2 * std::numbers::pi * 1000 * i / rate);
    worst = std::max(worst, std::abs(samples[i * static_cast<std::size_t>(channels)] - expected));
  }
  return worst;
}

class HdConversionTest : public AudioFilesTest {
 protected:
  // A sine of 1 kHz at half scale, `frames` frames long.
  std::filesystem::path sine(const std::string& name, int rate, int bits, int channels,
                             long frames) {
    const auto path = file(name);
    // The "s" after the length makes sox count samples instead of seconds, which gives an exact
    // number of frames.
    run("sox -r " + std::to_string(rate) + " -c " + std::to_string(channels) + " -n -b " +
        std::to_string(bits) + " " + path.string() + " synth " + std::to_string(frames) +
        "s sine 1000 vol 0.5");
    return path;
  }
};

struct RateCase {
  int rate, bits, channels, expected_rate;
  const char* extension;
};

class HdConversionRates : public HdConversionTest,
                          public ::testing::WithParamInterface<RateCase> {};

TEST_P(HdConversionRates, GivesSixteenBitFlacAtTheTargetRateWithTheSameSound) {
  const auto [rate, bits, channels, expected_rate, extension] = GetParam();
  const auto src = sine(std::string("in.") + extension, rate, bits, channels, rate * 2);
  const auto dst = file("out.part.flac");
  to_cd_quality(src, dst);

  SoundReader reader(dst);
  EXPECT_EQ(reader.sample_rate(), expected_rate);
  EXPECT_EQ(reader.channels(), channels);
  EXPECT_EQ(reader.format(), FLAC_PCM_16);
  // Two seconds in must be two seconds out; the two frames of slack allow for rounding in the
  // resampler.
  EXPECT_NEAR(static_cast<double>(reader.frames()), expected_rate * 2.0, 2);
  const auto samples = read_all(dst);
  // The sine survives: within a few 16-bit steps of the ideal wave at the new rate, in phase.
  EXPECT_LT(worst_sine_error(samples, channels, expected_rate), 4.0 / 32768);
}

// Covers halving in both rate families, a 4:1 step from 16-bit mono, and a case that keeps its
// rate and only loses bits.
INSTANTIATE_TEST_SUITE_P(Rates, HdConversionRates,
                         ::testing::Values(RateCase{96000, 24, 2, 48000, "flac"},
                                           RateCase{88200, 24, 2, 44100, "flac"},
                                           RateCase{192000, 16, 1, 48000, "wav"},
                                           RateCase{48000, 24, 2, 48000, "wav"}),
                         [](const auto& info) {
                           // Test names may hold only letters, digits and underscores and must be
                           // unique, for example 24bit96000Hz2chflac.
                           const RateCase& c = info.param;
                           return std::to_string(c.bits) + "bit" + std::to_string(c.rate) + "Hz" +
                                  std::to_string(c.channels) + "ch" + c.extension;
                         });

TEST_F(HdConversionTest, WithoutResamplingOnlyDitherChangesTheSamples) {
  const auto src = sine("in.flac", 48000, 24, 2, 48000);
  const auto dst = file("out.flac");
  to_cd_quality(src, dst);
  const auto in = read_all(src);
  const auto out = read_all(dst);
  ASSERT_EQ(out.size(), in.size());
  double worst = 0;
  std::size_t differ_from_rounding = 0;
  for (std::size_t i = 0; i < in.size(); ++i) {
    // The difference in 16-bit steps, each 1/32768 of full scale.
    const double steps = out[i] * 32768.0 - in[i] * 32768.0;
    worst = std::max(worst, std::abs(steps));
    if (std::lround(in[i] * 32768.0) != std::lround(out[i] * 32768.0)) ++differ_from_rounding;
  }
  // Rounding moves a sample by up to half a step and triangular dither normally by up to one more,
  // so 2 leaves some room.
  EXPECT_LE(worst, 2.0);
  // TPDF dither moves a good share of the samples off plain rounding.
  EXPECT_GT(differ_from_rounding, in.size() / 10);
}

TEST_F(HdConversionTest, AWholeNumberOfBlocksStillFlushesTheResampler) {
  // The input ends exactly on a block edge, so no short last block marks its end.
  const long frames = 2 * static_cast<long>(BLOCK_FRAMES);
  const auto src = sine("in.flac", 96000, 24, 2, frames);
  // Without this exact length the test would miss the edge case it is meant for.
  ASSERT_EQ(SoundReader(src).frames(), frames);
  const auto dst = file("out.flac");
  to_cd_quality(src, dst);
  SoundReader reader(dst);
  EXPECT_NEAR(static_cast<double>(reader.frames()), frames / 2.0, 2);
  const auto samples = read_all(dst);
  // The sine runs to the end: the last frames came out of the flush.
  double tail = 0;
  // The last 40 stereo frames. A 1 kHz period is 48 frames at 48000 Hz, so they span more than
  // half a period and must contain a peak near 0.5.
  for (std::size_t i = samples.size() - 2 * 40; i < samples.size(); ++i)
    tail = std::max(tail, static_cast<double>(std::abs(samples[i])));
  EXPECT_GT(tail, 0.3);
}

TEST_F(HdConversionTest, TheSameInputGivesTheSameBytes) {
  // The dither has to start from the same state on each call; noise carried over from the first
  // conversion would change the second file.
  const auto src = sine("in.flac", 96000, 24, 2, 150000);
  to_cd_quality(src, file("first.flac"));
  to_cd_quality(src, file("second.flac"));
  const std::string first = bytes_of(file("first.flac"));
  // Keeps two empty or missing files from passing as equal.
  EXPECT_GT(first.size(), 10000u);
  EXPECT_EQ(first, bytes_of(file("second.flac")));
}

TEST_F(HdConversionTest, FullScaleInputIsClippedNotWrapped) {
  // A full-scale sine: at its peaks the dither pushes samples past the largest 16-bit value.
  const auto src = file("loud.flac");
  run("sox -r 48000 -c 1 -n -b 24 " + src.string() + " synth 9600s sine 100 vol 1.0");
  const auto dst = file("out.flac");
  to_cd_quality(src, dst);
  const auto in = read_all(src);
  SoundReader reader(dst);
  std::vector<std::int16_t> out(in.size());
  ASSERT_EQ(reader.read_short(out), in.size());
  int high = 0;
  for (std::size_t i = 0; i < in.size(); ++i) {
    high = std::max<int>(high, out[i]);
    // Near zero the dither may flip the sign, so only loud samples are compared. A peak that
    // wrapped would turn from 32768 into -32768 and fail here.
    if (std::abs(in[i]) > 0.5f) {
      EXPECT_EQ(in[i] > 0, out[i] > 0) << i;
    }
  }
  // Shows that the peaks really reached the limit and the clipping was exercised.
  EXPECT_EQ(high, 32767);
}

TEST_F(HdConversionTest, EmptyAndUnreadableFiles) {
  const auto empty = pattern_file("empty.wav", platform::Encoding::wav_16, 96000, 2, 0);
  to_cd_quality(empty, file("out.flac"));
  SoundReader reader(file("out.flac"));
  EXPECT_EQ(reader.frames(), 0);
  // The rate is still converted from 96000 although no sample passes through.
  EXPECT_EQ(reader.sample_rate(), 48000);

  EXPECT_THROW(to_cd_quality(file("missing.flac"), file("x.flac")), platform::SoundFileError);
  // The source is readable here, so the error can only come from the destination.
  EXPECT_THROW(to_cd_quality(empty, file("no/such/folder/x.flac")), platform::SoundFileError);
}

}  // namespace
}  // namespace corvane::server
