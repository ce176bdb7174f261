#pragma once
// The "legacy" sound treatments that a retro conversion may apply before encoding: swapped stereo,
// a "3D" stereo widening and the Amiga's LED low-pass filter, with the user options that choose
// them.

#include <nlohmann/json.hpp>

#include <cstddef>
#include <span>
#include <string>
#include <vector>

namespace corvane::retro {

// The largest number of times a song is played in a row.
inline constexpr int MAX_LOOPS = 10;

// The user's choices (settings legacy_clock, amiga_led, amiga_reverse, legacy_3d, legacy_loops).
struct LegacyOptions {
  std::string clock = "pal";  // "auto", "pal" or "ntsc": video clock of the emulated machine
  std::string led = "auto";   // "auto", "on" or "off": the Amiga LED filter
  bool reverse = false;       // left and right swapped (Amiga formats and modules)
  bool wide = false;          // "3D" stereo (every retro kind)
  int loops = 1;              // 1 .. MAX_LOOPS plays in a row

  bool operator==(const LegacyOptions&) const = default;
};

inline const LegacyOptions LEGACY_DEFAULTS{};

// Validates a record of raw values (members "clock", "led", "reverse", "wide", "loops"); null or a
// value that is not an object gives the defaults. Never throws: a value out of range or of the
// wrong type is replaced (an unknown clock or LED mode keeps the default; loops is clamped to
// 1 .. MAX_LOOPS, and 1 when absent, 0 or not a number). An ordered_json record converts.
LegacyOptions legacy_options(const nlohmann::json& raw = nullptr);

// The LED filter's impulse response at `rate` Hz: a two-pole Butterworth low-pass with its corner
// at 3275 Hz, `taps` samples long (sums to 1). Throws std::invalid_argument for a rate at or
// below 6550 Hz (the corner would lie above half the rate) or taps < 1.
std::vector<float> _led_kernel(int rate, int taps = 256);

// The treatment chain of one conversion: swap, widening, LED filter, then clipping to -1 .. 1, in
// that order. Keeps its delay line and filter state from block to block, so a file gives the same
// samples whether it is fed in one block or in many. One chain per conversion, used by one thread
// at a time; movable.
class LegacyDsp {
 public:
  // `channels` of the input (1 or 2; with more, only the LED filter and the clipping act). The swap
  // needs 2 channels; widening turns mono into stereo. Throws std::invalid_argument when channels
  // < 1, rate <= 0, or `led` with a rate at which the filter cannot be built (<= 6550 Hz).
  LegacyDsp(int rate, int channels, bool reverse, bool wide, bool led);

  int channels() const noexcept { return channels_; }
  int out_channels() const noexcept { return out_channels_; }
  bool reverse() const noexcept { return reverse_; }
  bool wide() const noexcept { return wide_; }
  bool led() const noexcept { return led_; }
  // Frames of the widening's delay line: rate x 0.012 for stereo input, x 0.015 for mono.
  std::size_t delay_length() const noexcept { return delay_; }
  // True when the swap, the widening or the LED filter is in use (otherwise `process` only clips).
  bool active() const noexcept { return reverse_ || wide_ || led_; }

  // Treats the next block: interleaved frames x channels() floats at full scale 1.0 (a trailing
  // partial frame is ignored). Returns interleaved frames x out_channels() floats, each within
  // -1 .. 1; the view stays valid until the next call or the chain's destruction.
  std::span<const float> process(std::span<const float> block);

 private:
  void widen(std::size_t frames);
  void filter(std::size_t frames);

  int rate_ = 0;
  int channels_ = 0;
  int out_channels_ = 0;
  bool reverse_ = false;
  bool wide_ = false;
  bool led_ = false;
  std::size_t delay_ = 0;
  // The last delay_ input frames (after the swap), as a ring starting at history_pos_.
  std::vector<float> history_;
  std::size_t history_pos_ = 0;
  // LED filter: the coefficients of the recursion whose impulse response is the kernel, and per
  // output channel its last two inputs and outputs (double precision).
  double b0_ = 0, b1_ = 0, b2_ = 0, a1_ = 0, a2_ = 0;
  std::vector<double> filter_state_;
  std::vector<float> in_;   // the block after the swap
  std::vector<float> out_;  // the block handed back
};

}  // namespace corvane::retro
