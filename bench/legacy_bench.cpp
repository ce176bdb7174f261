// Retro sound treatments against MP3 encoding: the widening and the LED filter of a module
// conversion should cost a small share (at most 5 %) of the encoding of the same audio.
#include "retro/encode.hpp"
#include "retro/legacy.hpp"

#include <benchmark/benchmark.h>

#include <cmath>
#include <filesystem>
#include <numbers>
#include <random>
#include <span>
#include <vector>

namespace {

constexpr int RATE = 44100;
constexpr std::size_t SECONDS = 30;

// 30 s of stereo music-like signal: two detuned tones with a little noise.
const std::vector<float>& stereo_signal() {
  static const std::vector<float> signal = [] {
    std::mt19937 random(1);
    std::uniform_real_distribution<float> noise(-0.05f, 0.05f);
    std::vector<float> out(SECONDS * RATE * 2);
    for (std::size_t i = 0; i < SECONDS * RATE; ++i) {
      const double t = double(i) / RATE;
      out[2 * i] = float(0.4 * std::sin(2 * std::numbers::pi * 220 * t)) + noise(random);
      out[2 * i + 1] = float(0.4 * std::sin(2 * std::numbers::pi * 331 * t)) + noise(random);
    }
    return out;
  }();
  return signal;
}

// The signal in blocks of BLOCK_FRAMES, as a file would give it.
corvane::retro::NextBlock blocks_of(const std::vector<float>& signal) {
  return [&signal, at = std::size_t{0}]() mutable -> std::span<const float> {
    const std::size_t n = std::min(corvane::retro::BLOCK_FRAMES * 2, signal.size() - at);
    const auto block = std::span(signal).subspan(at, n);
    at += n;
    return block;
  };
}

// MP3 encoding at 192 kbit/s with no treatment active (the chain only clips).
void mp3_encoding_30s_stereo(benchmark::State& state) {
  const auto& signal = stereo_signal();
  const auto out = std::filesystem::temp_directory_path() / "corvane-bench-legacy.mp3";
  for (auto _ : state) {
    corvane::retro::LegacyDsp dsp(RATE, 2, false, false, false);
    corvane::retro::encode_mp3(blocks_of(signal), RATE, out, dsp);
  }
  std::filesystem::remove(out);
  state.SetLabel("30 s of audio");
}
BENCHMARK(mp3_encoding_30s_stereo)->Unit(benchmark::kMillisecond);

// The treatments of a module with every option on: swap, widening and the LED filter.
void legacy_dsp_wide_led_30s_stereo(benchmark::State& state) {
  const auto& signal = stereo_signal();
  for (auto _ : state) {
    corvane::retro::LegacyDsp dsp(RATE, 2, true, true, true);
    auto next = blocks_of(signal);
    for (auto block = next(); !block.empty(); block = next())
      benchmark::DoNotOptimize(dsp.process(block).data());
  }
  state.SetLabel("30 s of audio");
}
BENCHMARK(legacy_dsp_wide_led_30s_stereo)->Unit(benchmark::kMillisecond);

// For comparison: the LED filter as a direct 256-tap convolution of the same audio.
void led_direct_convolution_30s_stereo(benchmark::State& state) {
  const auto& signal = stereo_signal();
  const auto kernel = corvane::retro::_led_kernel(RATE);
  std::vector<float> out(signal.size());
  for (auto _ : state) {
    for (std::size_t c = 0; c < 2; ++c) {
      for (std::size_t n = 0; n < signal.size() / 2; ++n) {
        float sum = 0;
        const std::size_t taps = std::min(kernel.size(), n + 1);
        for (std::size_t k = 0; k < taps; ++k) sum += kernel[k] * signal[2 * (n - k) + c];
        out[2 * n + c] = sum;
      }
    }
    benchmark::DoNotOptimize(out.data());
  }
  state.SetLabel("30 s of audio");
}
BENCHMARK(led_direct_convolution_30s_stereo)->Unit(benchmark::kMillisecond);

}  // namespace
BENCHMARK_MAIN();
