#pragma once
// Streaming sample-rate conversion through libsoxr, high quality, on interleaved 32-bit floats.

#include <memory>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

struct soxr;  // libsoxr's resampler

namespace corvane::platform {

class ResamplerError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// "0.1.3": libsoxr's version, for the diagnostic.
std::string soxr_version_string();

// Converts a stream of interleaved frames from one rate to another, block by block, with libsoxr's
// "HQ" quality. The output is delay-compensated: after flush() it holds the whole input's length at
// the new rate (within a frame or so). One thread at a time.
class Resampler {
 public:
  // Throws ResamplerError for rates or a channel count that libsoxr refuses.
  Resampler(double input_rate, double output_rate, unsigned channels);
  ~Resampler();
  Resampler(Resampler&&) noexcept;
  Resampler& operator=(Resampler&&) noexcept;

  unsigned channels() const noexcept { return channels_; }

  // Feeds interleaved frames (`input.size()` a multiple of channels()) and appends whatever output
  // is ready to `output`. Throws ResamplerError.
  void process(std::span<const float> input, std::vector<float>& output);

  // Marks the end of the input and appends everything the resampler still holds to `output`.
  // Nothing may be fed afterwards.
  void flush(std::vector<float>& output);

 private:
  struct Delete {
    void operator()(soxr* resampler) const noexcept;
  };

  std::unique_ptr<soxr, Delete> soxr_;
  double ratio_ = 1;
  unsigned channels_ = 0;
  bool flushed_ = false;
};

}  // namespace corvane::platform
