#include "retro/legacy.hpp"
#include "util/text.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <numbers>
#include <stdexcept>
#include <string_view>

namespace corvane::retro {
namespace {

constexpr double LED_CORNER_HZ = 3275.0;
constexpr float WIDE_MONO_GAIN = 0.6f;  // comb gain of the mono widening
constexpr float WIDE_SIDE = 0.8f;       // side level of the stereo widening
constexpr float WIDE_ECHO = 0.25f;      // cross-fed echo of the stereo widening
constexpr double DELAY_STEREO_SECONDS = 0.012;
constexpr double DELAY_MONO_SECONDS = 0.015;

// A truth value as settings hold it: booleans as they are, numbers when not zero, texts unless
// empty or one of the usual words for "no" (a stored "false" must not switch a treatment on).
bool truth(const nlohmann::json& value) {
  if (value.is_boolean()) return value.get<bool>();
  if (value.is_number()) return value.get<double>() != 0.0;
  if (value.is_string()) {
    std::string text = value.get<std::string>();
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return !(text.empty() || text == "false" || text == "0" || text == "no" || text == "off");
  }
  if (value.is_array() || value.is_object()) return !value.empty();
  return false;
}

// The loop count: a number (fractions dropped) or a text holding an integer; 1 when absent,
// empty, 0 or not a number; then clamped to 1 .. MAX_LOOPS.
int loop_count(const nlohmann::json& value) {
  long long loops = 1;
  if (value.is_boolean()) {
    loops = value.get<bool>() ? 1 : 0;
  } else if (value.is_number_integer()) {
    loops = value.get<long long>();
  } else if (value.is_number_float()) {
    const double number = value.get<double>();
    if (std::isfinite(number)) loops = static_cast<long long>(std::clamp(number, -1e9, 1e9));
  } else if (value.is_string()) {
    std::string_view text = util::trim(value.get_ref<const std::string&>());
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    long long parsed = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), parsed);
    if (error == std::errc{} && end == text.data() + text.size() && !text.empty())
      loops = parsed;
    else if (error == std::errc::result_out_of_range)
      loops = text.front() == '-' ? 1 : MAX_LOOPS;
  }
  if (loops == 0) loops = 1;
  return static_cast<int>(std::clamp<long long>(loops, 1, MAX_LOOPS));
}

struct Biquad {
  double b0, b1, b2, a1, a2;
};

// The two-pole Butterworth low-pass of the LED filter, by the bilinear transform.
Biquad led_biquad(int rate) {
  if (rate <= 2 * LED_CORNER_HZ)
    throw std::invalid_argument(
        fmt::format("the LED filter needs a rate above {} Hz, not {}", 2 * LED_CORNER_HZ, rate));
  const double k = std::tan(std::numbers::pi * LED_CORNER_HZ / rate);
  const double q = 1.0 / std::numbers::sqrt2;
  const double norm = 1.0 / (1.0 + k / q + k * k);
  Biquad f{};
  f.b0 = k * k * norm;
  f.b1 = 2.0 * f.b0;
  f.b2 = f.b0;
  f.a1 = 2.0 * (k * k - 1.0) * norm;
  f.a2 = (1.0 - k / q + k * k) * norm;
  return f;
}

}  // namespace

LegacyOptions legacy_options(const nlohmann::json& raw) {
  LegacyOptions options = LEGACY_DEFAULTS;
  if (!raw.is_object()) return options;
  const auto member = [&](const char* name) -> const nlohmann::json& {
    static const nlohmann::json absent;
    const auto it = raw.find(name);
    return it == raw.end() ? absent : *it;
  };
  if (const auto& clock = member("clock"); clock.is_string()) {
    const auto& text = clock.get_ref<const std::string&>();
    if (text == "auto" || text == "pal" || text == "ntsc") options.clock = text;
  }
  if (const auto& led = member("led"); led.is_string()) {
    const auto& text = led.get_ref<const std::string&>();
    if (text == "auto" || text == "on" || text == "off") options.led = text;
  }
  options.reverse = truth(member("reverse"));
  options.wide = truth(member("wide"));
  options.loops = loop_count(member("loops"));
  return options;
}

std::vector<float> _led_kernel(int rate, int taps) {
  if (taps < 1) throw std::invalid_argument("the LED kernel needs at least one tap");
  const Biquad f = led_biquad(rate);
  std::vector<float> kernel(static_cast<std::size_t>(taps));
  double x1 = 0, x2 = 0, y1 = 0, y2 = 0;
  for (int n = 0; n < taps; ++n) {
    const double x = n == 0 ? 1.0 : 0.0;
    const double y = f.b0 * x + f.b1 * x1 + f.b2 * x2 - f.a1 * y1 - f.a2 * y2;
    x2 = x1;
    x1 = x;
    y2 = y1;
    y1 = y;
    kernel[static_cast<std::size_t>(n)] = static_cast<float>(y);
  }
  return kernel;
}

LegacyDsp::LegacyDsp(int rate, int channels, bool reverse, bool wide, bool led)
    : rate_(rate), channels_(channels) {
  if (rate <= 0 || channels < 1)
    throw std::invalid_argument(
        fmt::format("no treatment for {} channels at {} Hz", channels, rate));
  reverse_ = reverse && channels == 2;
  wide_ = wide && channels <= 2;
  led_ = led;
  out_channels_ = wide_ ? 2 : channels;
  if (wide_) {
    const double seconds = channels == 2 ? DELAY_STEREO_SECONDS : DELAY_MONO_SECONDS;
    delay_ = static_cast<std::size_t>(std::floor(rate * seconds));
    history_.assign(delay_ * static_cast<std::size_t>(channels), 0.0f);
  }
  if (led_) {
    const Biquad f = led_biquad(rate);
    b0_ = f.b0;
    b1_ = f.b1;
    b2_ = f.b2;
    a1_ = f.a1;
    a2_ = f.a2;
    filter_state_.assign(4 * static_cast<std::size_t>(out_channels_), 0.0);
  }
}

std::span<const float> LegacyDsp::process(std::span<const float> block) {
  const auto channels = static_cast<std::size_t>(channels_);
  const std::size_t frames = block.size() / channels;
  in_.assign(block.begin(), block.begin() + static_cast<std::ptrdiff_t>(frames * channels));
  if (reverse_) {
    for (std::size_t i = 0; i < frames; ++i) std::swap(in_[2 * i], in_[2 * i + 1]);
  }
  if (wide_) {
    widen(frames);
  } else {
    out_.swap(in_);
  }
  if (led_) filter(frames);
  for (float& sample : out_) {
    // NaN becomes silence rather than reaching the encoder.
    sample = std::isnan(sample) ? 0.0f : std::clamp(sample, -1.0f, 1.0f);
  }
  return out_;
}

// The delayed signal d is the input delay_ frames earlier (zero before the start), read from the
// ring of the last delay_ frames just before the current frame takes its place.
void LegacyDsp::widen(std::size_t frames) {
  out_.resize(frames * 2);
  const float* in = in_.data();
  float* out = out_.data();
  if (channels_ == 1) {
    const float g = WIDE_MONO_GAIN;
    for (std::size_t i = 0; i < frames; ++i) {
      const float m = in[i];
      float d = 0.0f;
      if (delay_ > 0) {
        d = history_[history_pos_];
        history_[history_pos_] = m;
        if (++history_pos_ == delay_) history_pos_ = 0;
      } else {
        d = m;
      }
      out[2 * i] = (m + g * d) / (1.0f + g);
      out[2 * i + 1] = (m - g * d) / (1.0f + g);
    }
    return;
  }
  for (std::size_t i = 0; i < frames; ++i) {
    const float left = in[2 * i];
    const float right = in[2 * i + 1];
    float d_left = left;
    float d_right = right;
    if (delay_ > 0) {
      float* slot = &history_[2 * history_pos_];
      d_left = slot[0];
      d_right = slot[1];
      slot[0] = left;
      slot[1] = right;
      if (++history_pos_ == delay_) history_pos_ = 0;
    }
    const float mid = (left + right) / 2.0f;
    const float side = (left - right) / 2.0f * WIDE_SIDE;
    out[2 * i] = (mid + side + WIDE_ECHO * d_right) / 1.25f;
    out[2 * i + 1] = (mid - side + WIDE_ECHO * d_left) / 1.25f;
  }
}

// The LED filter runs as the recursion whose impulse response _led_kernel records. Its poles lie
// at a radius of about 0.72 at 44100 Hz, so the response has fallen below 1e-36 after the
// kernel's 256 taps: the recursion gives the kernel's convolution to float precision, at a few
// operations a sample instead of 256, and its four values per channel carry it exactly across
// blocks.
void LegacyDsp::filter(std::size_t frames) {
  const auto channels = static_cast<std::size_t>(out_channels_);
  for (std::size_t c = 0; c < channels; ++c) {
    double* state = &filter_state_[4 * c];
    double x1 = state[0], x2 = state[1], y1 = state[2], y2 = state[3];
    float* sample = out_.data() + c;
    for (std::size_t i = 0; i < frames; ++i, sample += channels) {
      const double x = *sample;
      const double y = b0_ * x + b1_ * x1 + b2_ * x2 - a1_ * y1 - a2_ * y2;
      x2 = x1;
      x1 = x;
      y2 = y1;
      y1 = y;
      *sample = static_cast<float>(y);
    }
    state[0] = x1;
    state[1] = x2;
    state[2] = y1;
    state[3] = y2;
  }
}

}  // namespace corvane::retro
