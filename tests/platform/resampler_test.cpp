/*
 * Converts a generated sine between sample rates and compares the result with the same sine
 * generated directly at the target rate. Samples are interleaved floats, input is fed in whole
 * frames, and flush must come last because it releases what the filter still holds and ends the
 * stream. Further tests cover misuse, which is reported as ResamplerError.
 */
#include "platform/resampler.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <vector>

namespace corvane::platform {
namespace {

// Odd channels carry the negated signal, so swapped or mixed channels would show up in the
// comparison.
std::vector<float> sine(double rate, double frequency, std::size_t frames, unsigned channels) {
  std::vector<float> samples;
  for (std::size_t i = 0; i < frames; ++i) {
    const auto value =
        static_cast<float>(0.5 * std::sin(2 * std::numbers::pi * frequency * i / rate));
    for (unsigned c = 0; c < channels; ++c) samples.push_back(c % 2 == 0 ? value : -value);
  }
  return samples;
}

struct Case {
  double from, to;
  unsigned channels;
};

class ResamplerRates : public ::testing::TestWithParam<Case> {};

// Fed in uneven pieces and flushed, the output has the input's length at the new rate and the same
// sine, in phase (the resampler compensates its own delay).
TEST_P(ResamplerRates, KeepsLengthAndContent) {
  const auto [from, to, channels] = GetParam();
  const auto frames = static_cast<std::size_t>(from);  // one second
  const auto input = sine(from, 1000, frames, channels);
  Resampler resampler(from, to, channels);
  std::vector<float> output;
  std::size_t fed = 0;
  // The pieces grow as 1, 10, 37, 118 frames and so on, with the last cut to what is left, so
  // their edges fall at uneven places.
  for (std::size_t piece = 1; fed < frames; piece = piece * 3 + 7) {
    const std::size_t count = std::min(piece, frames - fed);
    resampler.process(std::span(input).subspan(fed * channels, count * channels), output);
    fed += count;
  }
  resampler.flush(output);

  ASSERT_EQ(output.size() % channels, 0u);
  const std::size_t out_frames = output.size() / channels;
  // Rounding and the filter's ends may shift the length by up to two frames.
  EXPECT_NEAR(static_cast<double>(out_frames), to, 2);
  const auto expected = sine(to, 1000, out_frames, channels);
  double worst = 0;
  // Away from the edges, where the filter sees the start and end of the signal.
  for (std::size_t i = 200 * channels; i + 200 * channels < output.size(); ++i)
    worst = std::max(worst, std::abs(static_cast<double>(output[i] - expected[i])));
  // The limit also guards the phase: at 48000 Hz a delay of one frame moves a 1000 Hz sine of
  // amplitude 0.5 by up to about 0.065.
  EXPECT_LT(worst, 1e-3);
}

INSTANTIATE_TEST_SUITE_P(Rates, ResamplerRates,
                         ::testing::Values(Case{96000, 48000, 2}, Case{88200, 44100, 2},
                                           Case{192000, 48000, 1}, Case{44100, 48000, 2}),
                         [](const auto& info) {
                           // Gives names such as 96000to48000x2. GoogleTest accepts only letters,
                           // digits and underscores here.
                           return std::to_string(static_cast<int>(info.param.from)) + "to" +
                                  std::to_string(static_cast<int>(info.param.to)) + "x" +
                                  std::to_string(info.param.channels);
                         });

TEST(Resampler, FlushWithoutInputGivesNothingAndEndsTheStream) {
  Resampler resampler(96000, 48000, 2);
  std::vector<float> output;
  // Even an empty stream is ended by its flush, so both calls below must throw.
  resampler.flush(output);
  EXPECT_TRUE(output.empty());
  const std::vector<float> frame = {0.1f, 0.1f};
  EXPECT_THROW(resampler.process(frame, output), ResamplerError);
  EXPECT_THROW(resampler.flush(output), ResamplerError);
}

TEST(Resampler, RefusesBadArguments) {
  EXPECT_THROW(Resampler(0, 48000, 2), ResamplerError);
  EXPECT_THROW(Resampler(96000, 48000, 0), ResamplerError);
  Resampler resampler(96000, 48000, 2);
  std::vector<float> output;
  // Three samples are one and a half stereo frames; a partial frame is refused.
  const std::vector<float> odd = {0.1f, 0.2f, 0.3f};
  EXPECT_THROW(resampler.process(odd, output), ResamplerError);
}

}  // namespace
}  // namespace corvane::platform
