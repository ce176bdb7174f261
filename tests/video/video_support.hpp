#pragma once
// Helpers of the video tests: PCM as the page pushes it, and what an MP3 stream decodes to.

#include "platform/sound_file.hpp"

#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <numbers>
#include <string>
#include <vector>

namespace corvane::video::testing {

// `frames` frames of a stereo sine at `frequency` Hz and 48 kHz, half scale, from frame `first`
// on, as signed 16-bit little-endian interleaved samples.
inline std::vector<std::uint8_t> tone_pcm(int frames, double frequency, long long first) {
  std::vector<std::uint8_t> bytes;
  bytes.reserve(static_cast<std::size_t>(frames) * 4);
  for (int i = 0; i < frames; ++i) {
    const double t = static_cast<double>(first + i) / 48000.0;
    const auto value =
        static_cast<std::int16_t>(16000 * std::sin(2 * std::numbers::pi * frequency * t));
    const auto bits = static_cast<std::uint16_t>(value);
    for (int channel = 0; channel < 2; ++channel) {
      bytes.push_back(static_cast<std::uint8_t>(bits & 0xff));
      bytes.push_back(static_cast<std::uint8_t>(bits >> 8));
    }
  }
  return bytes;
}

struct Tone {
  int sample_rate = 0;
  int channels = 0;
  double frequency = 0;  // from the rising crossings of the left channel
  double peak = 0;
  long long frames = 0;
};

// Writes `mp3` to `file` and decodes it.
inline Tone measure_mp3(const std::filesystem::path& file, const std::string& mp3) {
  std::ofstream(file, std::ios::binary) << mp3;
  platform::SoundReader reader(file);
  Tone tone;
  tone.sample_rate = reader.sample_rate();
  tone.channels = reader.channels();
  std::vector<float> block(4096 * static_cast<std::size_t>(reader.channels()));
  long long rises = 0;  // from below -0.1 to above 0.1: noise around zero is no crossing
  bool low = false;
  for (;;) {
    const auto got = reader.read_float(block);
    if (got == 0) break;
    for (std::size_t i = 0; i < got; ++i) {
      const float left = block[i * static_cast<std::size_t>(reader.channels())];
      tone.peak = std::max<double>(tone.peak, std::fabs(left));
      if (left < -0.1f) {
        low = true;
      } else if (left > 0.1f && low) {
        low = false;
        ++rises;
      }
    }
    tone.frames += static_cast<long long>(got);
  }
  if (tone.frames > 0 && tone.sample_rate > 0)
    tone.frequency =
        static_cast<double>(rises) / (static_cast<double>(tone.frames) / tone.sample_rate);
  return tone;
}

}  // namespace corvane::video::testing
