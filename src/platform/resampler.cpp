/*
 * Turns interleaved float frames from one rate into another through a single libsoxr stream. The
 * constructor creates the stream, process() feeds it any number of times and flush() drains it
 * once, after which both throw. Both append by growing the caller's vector, letting soxr write
 * into the new space and cutting the vector back to what was produced, so earlier contents stay.
 * Counts given to soxr are frames, while the vectors count samples, hence the factor channels_.
 */
#include "platform/resampler.hpp"

#include <soxr.h>

#include <fmt/format.h>

#include <cmath>
#include <string_view>

namespace corvane::platform {

std::string soxr_version_string() {
  std::string_view version = soxr_version();
  if (version.starts_with("libsoxr-")) version.remove_prefix(8);
  return std::string(version);
}

void Resampler::Delete::operator()(soxr* resampler) const noexcept {
  soxr_delete(resampler);
}

Resampler::Resampler(double input_rate, double output_rate, unsigned channels)
    : channels_(channels) {
  // Comparisons with NaN are false, so the negated form refuses NaN along with zero and negative
  // rates.
  if (!(input_rate > 0) || !(output_rate > 0) || channels == 0)
    throw ResamplerError(fmt::format("cannot resample {} channels from {} to {} Hz", channels,
                                     input_rate, output_rate));
  const soxr_io_spec_t io = soxr_io_spec(SOXR_FLOAT32_I, SOXR_FLOAT32_I);
  const soxr_quality_spec_t quality = soxr_quality_spec(SOXR_HQ, 0);
  soxr_error_t error = nullptr;
  soxr_t resampler = soxr_create(input_rate, output_rate, channels, &error, &io, &quality, nullptr);
  if (error != nullptr || resampler == nullptr) {
    soxr_delete(resampler);
    throw ResamplerError(error != nullptr ? error : "soxr_create failed");
  }
  soxr_.reset(resampler);
  ratio_ = output_rate / input_rate;
}

Resampler::~Resampler() = default;
Resampler::Resampler(Resampler&&) noexcept = default;
Resampler& Resampler::operator=(Resampler&&) noexcept = default;

void Resampler::process(std::span<const float> input, std::vector<float>& output) {
  // A moved-from object has a null soxr_ and is refused here too.
  if (!soxr_ || flushed_) throw ResamplerError("the resampler has been flushed");
  if (input.size() % channels_ != 0)
    throw ResamplerError(fmt::format("{} samples are not whole frames", input.size()));
  const std::size_t frames = input.size() / channels_;
  std::size_t used = 0;
  while (used < frames) {
    // Room for what this input gives at the new rate, plus some of what the filter still holds.
    const auto room = static_cast<std::size_t>(std::ceil((frames - used) * ratio_)) + 1024;
    const std::size_t before = output.size();
    // From 44100 to 48000 Hz, 1000 stereo frames get 1089 + 1024 = 2113 frames of room, or 4226
    // floats.
    output.resize(before + room * channels_);
    std::size_t idone = 0;
    std::size_t odone = 0;
    const soxr_error_t error =
        soxr_process(soxr_.get(), input.data() + used * channels_, frames - used, &idone,
                     output.data() + before, room, &odone);
    output.resize(before + odone * channels_);
    if (error != nullptr) throw ResamplerError(error);
    if (idone == 0 && odone == 0) throw ResamplerError("the resampler made no progress");
    // soxr may take only part of the input; the next turn offers the rest.
    used += idone;
  }
}

void Resampler::flush(std::vector<float>& output) {
  if (!soxr_ || flushed_) throw ResamplerError("the resampler has been flushed");
  // Set before draining, so a flush that throws midway still ends the stream.
  flushed_ = true;
  constexpr std::size_t room = 16384;
  for (;;) {
    const std::size_t before = output.size();
    output.resize(before + room * channels_);
    std::size_t odone = 0;
    const soxr_error_t error =
        soxr_process(soxr_.get(), nullptr, 0, nullptr, output.data() + before, room, &odone);
    output.resize(before + odone * channels_);
    if (error != nullptr) throw ResamplerError(error);
    if (odone == 0) break;
  }
}

}  // namespace corvane::platform
