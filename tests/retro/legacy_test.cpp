#include "retro/legacy.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cmath>
#include <numeric>
#include <random>
#include <vector>

namespace corvane::retro {
namespace {

using nlohmann::json;

// Interleaved noise at up to 1.2 x full scale, so the clipping has work too.
std::vector<float> noise(std::size_t frames, int channels, unsigned seed = 7) {
  std::mt19937 random(seed);
  std::uniform_real_distribution<float> value(-1.2f, 1.2f);
  std::vector<float> out(frames * static_cast<std::size_t>(channels));
  for (float& sample : out) sample = value(random);
  return out;
}

// Feeds `input` to a fresh chain in blocks of the given sizes, cycling through them.
std::vector<float> run(LegacyDsp dsp, const std::vector<float>& input,
                       const std::vector<std::size_t>& block_frames) {
  const auto channels = static_cast<std::size_t>(dsp.channels());
  std::vector<float> out;
  std::size_t at = 0;
  for (std::size_t i = 0; at < input.size(); ++i) {
    const std::size_t n =
        std::min(block_frames[i % block_frames.size()] * channels, input.size() - at);
    const auto got = dsp.process(std::span(input).subspan(at, n));
    out.insert(out.end(), got.begin(), got.end());
    at += n;
  }
  return out;
}

TEST(LegacyOptionsTest, ValidatesEveryMember) {
  struct Case {
    json raw;
    LegacyOptions expected;
  };
  const std::vector<Case> cases = {
      {nullptr, LEGACY_DEFAULTS},
      {json::array({1, 2}), LEGACY_DEFAULTS},
      {json::object(), LEGACY_DEFAULTS},
      {{{"loops", 25}}, {"pal", "auto", false, false, 10}},
      {{{"loops", 0}}, {"pal", "auto", false, false, 1}},
      {{{"loops", "abc"}}, {"pal", "auto", false, false, 1}},
      {{{"loops", ""}}, {"pal", "auto", false, false, 1}},
      {{{"loops", " 3 "}}, {"pal", "auto", false, false, 3}},
      {{{"loops", 4.9}}, {"pal", "auto", false, false, 4}},
      {{{"loops", -5}}, {"pal", "auto", false, false, 1}},
      {{{"loops", "99999999999999999999999"}}, {"pal", "auto", false, false, 10}},
      {{{"clock", "secam"}, {"led", "dim"}}, LEGACY_DEFAULTS},
      {{{"clock", "ntsc"}, {"led", "on"}}, {"ntsc", "on", false, false, 1}},
      {{{"clock", "auto"}, {"led", "off"}}, {"auto", "off", false, false, 1}},
      {{{"reverse", true}, {"wide", 1}}, {"pal", "auto", true, true, 1}},
      // A truth value stored as text: "false" does not switch the treatment on.
      {{{"reverse", "false"}, {"wide", "true"}}, {"pal", "auto", false, true, 1}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(legacy_options(c.raw), c.expected) << c.raw.dump();
  }
  // The settings store's ordered records are taken as they are.
  const nlohmann::ordered_json ordered = {{"loops", 2}, {"clock", "ntsc"}};
  EXPECT_EQ(legacy_options(ordered).loops, 2);
  EXPECT_EQ(legacy_options().clock, "pal");
}

TEST(LedKernelTest, ButterworthResponseAt44100) {
  const auto kernel = _led_kernel(44100);
  ASSERT_EQ(kernel.size(), 256u);
  const float first[] = {0.04055f, 0.13605f, 0.20394f, 0.20599f, 0.17363f};
  for (int i = 0; i < 5; ++i) EXPECT_NEAR(kernel[static_cast<std::size_t>(i)], first[i], 1e-5) << i;
  EXPECT_NEAR(std::accumulate(kernel.begin(), kernel.end(), 0.0), 1.0, 1e-5);
  EXPECT_EQ(_led_kernel(48000, 16).size(), 16u);
  EXPECT_THROW(_led_kernel(6000), std::invalid_argument);
}

TEST(LegacyDspTest, ChannelsDelaysAndActivity) {
  const LegacyDsp mono_wide(44100, 1, true, true, false);
  EXPECT_EQ(mono_wide.out_channels(), 2);  // a SID tune with widening becomes stereo
  EXPECT_EQ(mono_wide.delay_length(), 661u);
  EXPECT_FALSE(mono_wide.reverse());  // nothing to swap in mono

  const LegacyDsp mono(44100, 1, true, false, false);
  EXPECT_EQ(mono.out_channels(), 1);
  EXPECT_FALSE(mono.active());

  const LegacyDsp stereo_wide(44100, 2, false, true, false);
  EXPECT_EQ(stereo_wide.out_channels(), 2);
  EXPECT_EQ(stereo_wide.delay_length(), 529u);
  EXPECT_TRUE(LegacyDsp(44100, 2, false, false, true).active());

  EXPECT_THROW(LegacyDsp(44100, 0, false, false, false), std::invalid_argument);
  EXPECT_THROW(LegacyDsp(0, 2, false, false, false), std::invalid_argument);
}

TEST(LegacyDspTest, WithNothingActiveOutputIsTheClippedInput) {
  const std::vector<float> input = {0.25f, -0.5f, 1.5f, -2.0f, 1.0f, -1.0f, 0.0f, 0.999f};
  LegacyDsp dsp(44100, 2, false, false, false);
  const auto out = dsp.process(input);
  EXPECT_EQ(std::vector<float>(out.begin(), out.end()),
            (std::vector<float>{0.25f, -0.5f, 1.0f, -1.0f, 1.0f, -1.0f, 0.0f, 0.999f}));

  // A swap on mono input leaves it alone; on stereo it exchanges the channels.
  LegacyDsp mono(44100, 1, true, false, false);
  const auto same = mono.process(std::vector<float>{0.1f, 0.2f, 0.3f});
  EXPECT_EQ(std::vector<float>(same.begin(), same.end()), (std::vector<float>{0.1f, 0.2f, 0.3f}));
  LegacyDsp swap(44100, 2, true, false, false);
  const auto swapped = swap.process(std::vector<float>{0.1f, 0.2f, 0.3f, 0.4f});
  EXPECT_EQ(std::vector<float>(swapped.begin(), swapped.end()),
            (std::vector<float>{0.2f, 0.1f, 0.4f, 0.3f}));
}

TEST(LegacyDspTest, WideningCombsMonoAndCrossFeedsStereo) {
  // Mono impulse: both sides at once, then the delayed copy added left and taken away right.
  std::vector<float> mono(700, 0.0f);
  mono[0] = 1.0f;
  const auto m = run(LegacyDsp(44100, 1, false, true, false), mono, {100});
  ASSERT_EQ(m.size(), 1400u);
  EXPECT_FLOAT_EQ(m[0], 1.0f / 1.6f);
  EXPECT_FLOAT_EQ(m[1], 1.0f / 1.6f);
  EXPECT_FLOAT_EQ(m[2 * 661], 0.6f / 1.6f);
  EXPECT_FLOAT_EQ(m[2 * 661 + 1], -0.6f / 1.6f);
  EXPECT_FLOAT_EQ(m[2 * 660], 0.0f);

  // Stereo impulse on the left: the softened mix now, the 12 ms echo on the right later.
  std::vector<float> stereo(1200, 0.0f);
  stereo[0] = 1.0f;
  const auto s = run(LegacyDsp(44100, 2, false, true, false), stereo, {64});
  EXPECT_FLOAT_EQ(s[0], (0.5f + 0.4f) / 1.25f);
  EXPECT_FLOAT_EQ(s[1], (0.5f - 0.4f) / 1.25f);
  EXPECT_FLOAT_EQ(s[2 * 529], 0.0f);
  EXPECT_FLOAT_EQ(s[2 * 529 + 1], 0.25f / 1.25f);
}

TEST(LegacyDspTest, LedFilterIsTheKernelsConvolution) {
  const auto kernel = _led_kernel(44100);
  // Its impulse response is the kernel, across block edges.
  std::vector<float> impulse(600, 0.0f);
  impulse[0] = 1.0f;
  const auto response = run(LegacyDsp(44100, 1, false, false, true), impulse, {37});
  for (std::size_t i = 0; i < kernel.size(); ++i) EXPECT_NEAR(response[i], kernel[i], 1e-6) << i;

  // A signal within full scale comes out as its convolution with the kernel, on each channel.
  auto input = noise(3000, 2);
  for (float& sample : input) sample *= 0.3f;
  const auto out = run(LegacyDsp(44100, 2, false, false, true), input, {1000});
  for (std::size_t n = 0; n < 3000; n += 97) {
    for (std::size_t c = 0; c < 2; ++c) {
      double expected = 0;
      for (std::size_t k = 0; k < kernel.size() && k <= n; ++k)
        expected += double(kernel[k]) * input[2 * (n - k) + c];
      EXPECT_NEAR(out[2 * n + c], expected, 1e-5) << n << "/" << c;
    }
  }
}

TEST(LegacyDspTest, OneBlockOrManyGiveTheSameSamples) {
  struct Case {
    int channels;
    bool reverse, wide, led;
  };
  for (const auto c : {Case{1, false, true, true}, Case{2, true, true, true},
                       Case{2, false, false, true}, Case{1, false, true, false}}) {
    const auto input = noise(20000, c.channels);
    const LegacyDsp dsp(44100, c.channels, c.reverse, c.wide, c.led);
    const auto whole = run(dsp, input, {20000});
    EXPECT_EQ(whole.size(), 20000u * static_cast<std::size_t>(dsp.out_channels()));
    EXPECT_EQ(run(dsp, input, {1, 7, 300, 529, 661, 4096}), whole)
        << c.channels << c.reverse << c.wide << c.led;
    for (const float sample : whole) ASSERT_LE(std::abs(sample), 1.0f);
  }
}

}  // namespace
}  // namespace corvane::retro
