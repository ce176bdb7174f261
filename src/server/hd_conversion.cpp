#include "server/hd_conversion.hpp"

#include "platform/resampler.hpp"
#include "platform/sound_file.hpp"
#include "util/utf8.hpp"

#include <cmath>
#include <cstdint>
#include <optional>
#include <random>
#include <span>
#include <vector>

namespace corvane::server {
namespace {

// One least significant bit of 16-bit audio, at full scale 1.0.
constexpr double LSB = 1.0 / 32768;
// The highest sample written: the largest value 16 bits hold.
constexpr double CEILING = 1.0 - LSB;

// Triangular (TPDF) dither of ±1 LSB: the difference of two uniform numbers in [0, 1). The engine
// is seeded with 0 and its raw output turned into the uniform numbers here, so the sequence is the
// same with every standard library.
class Dither {
 public:
  // Dithers, clips to -1.0 .. CEILING and converts to 16-bit integers at 32768 per 1.0, so the
  // clip range is exactly the range of 16 bits.
  void apply(std::span<const float> samples, std::vector<std::int16_t>& out) {
    out.resize(samples.size());
    for (std::size_t i = 0; i < samples.size(); ++i) {
      const double first = uniform();
      const double second = uniform();
      double value = samples[i] + (first - second) * LSB;
      if (std::isnan(value)) value = 0;
      value = value < -1.0 ? -1.0 : value > CEILING ? CEILING : value;
      out[i] = static_cast<std::int16_t>(std::lrint(value * 32768));
    }
  }

 private:
  double uniform() { return static_cast<double>(engine_()) / 4294967296.0; }

  std::mt19937 engine_{0};
};

}  // namespace

bool needs_compat(std::string_view kind, std::string_view path, int sample_rate, int bits) {
  if (!kind.empty() && kind != "audio") return false;
  const std::string lower = util::ascii_lower(path);
  if (!lower.ends_with(".flac") && !lower.ends_with(".wav")) return false;
  return sample_rate > MAX_RATE || bits > 16;
}

bool needs_compat(const library::Track& track) {
  return needs_compat(track.kind, track.path, track.sample_rate, track.bits);
}

int target_rate(int rate) {
  if (rate <= MAX_RATE) return rate;
  return rate % 44100 == 0 ? 44100 : 48000;
}

void to_cd_quality(const std::filesystem::path& src, const std::filesystem::path& dst) {
  platform::SoundReader reader(src);
  const int rate = reader.sample_rate();
  const int channels = reader.channels();
  const int output_rate = target_rate(rate);
  std::optional<platform::Resampler> resampler;
  if (output_rate != rate) resampler.emplace(rate, output_rate, static_cast<unsigned>(channels));
  platform::SoundWriter writer(dst, {platform::Encoding::flac_16, output_rate, channels});

  Dither dither;
  std::vector<float> block(BLOCK_FRAMES * static_cast<std::size_t>(channels));
  std::vector<float> resampled;
  std::vector<std::int16_t> output;
  for (;;) {
    const std::size_t got = reader.read_float(block);
    // A short block, possibly empty, is the last one.
    const bool last = got < BLOCK_FRAMES;
    std::span<float> samples(block.data(), got * static_cast<std::size_t>(channels));
    if (resampler) {
      resampled.clear();
      resampler->process(samples, resampled);
      if (last) resampler->flush(resampled);
      samples = resampled;
    }
    if (!samples.empty()) {
      dither.apply(samples, output);
      writer.write_short(output);
    }
    if (last) break;
  }
  writer.close();
}

}  // namespace corvane::server
