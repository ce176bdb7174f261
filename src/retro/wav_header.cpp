/*
 * Builds the fixed RIFF layout byte by byte in a string. The two public functions only choose the
 * sizes; `header` checks the format and writes the fields, so a bad format throws from there.
 */
#include "retro/wav_header.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <stdexcept>

namespace corvane::retro {
namespace {

constexpr std::uint64_t MAX_RIFF_SIZE = 0xFFFFFFFFu;
// The RIFF size counts the data plus the header less its first 8 bytes, so 36 is kept free.
constexpr std::uint64_t MAX_DATA_SIZE = MAX_RIFF_SIZE - 36;

void put_u32(std::string& out, std::uint64_t value) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
}

void put_u16(std::string& out, std::uint64_t value) {
  out.push_back(static_cast<char>(value & 0xFF));
  out.push_back(static_cast<char>((value >> 8) & 0xFF));
}

std::string header(std::uint64_t riff_size, std::uint64_t data_size, int channels, int rate,
                   int bits) {
  if (channels <= 0 || rate <= 0 || bits <= 0 || bits % 8 != 0 || channels > 0xFFFF ||
      bits > 0xFFFF)
    throw std::invalid_argument(
        fmt::format("no WAV header for {} channels of {} bits at {} Hz", channels, bits, rate));
  // Bytes of one frame over all channels: 2 channels of 16 bits give 4, hence 176400 bytes a
  // second at 44100 Hz.
  const std::uint64_t block_align = static_cast<std::uint64_t>(channels) * (bits / 8);
  std::string out;
  out.reserve(WAV_HEADER_SIZE);
  out += "RIFF";
  put_u32(out, riff_size);
  out += "WAVEfmt ";
  put_u32(out, 16);
  put_u16(out, 1);
  put_u16(out, static_cast<std::uint64_t>(channels));
  put_u32(out, static_cast<std::uint64_t>(rate));
  put_u32(out, static_cast<std::uint64_t>(rate) * block_align);
  put_u16(out, block_align);
  put_u16(out, static_cast<std::uint64_t>(bits));
  out += "data";
  put_u32(out, data_size);
  return out;
}

}  // namespace

std::string wav_header(std::uint64_t frames, int channels, int rate, int bits) {
  // Clamping at 0 stops a negative value from becoming a huge unsigned one. A zero frame size
  // skips the division, and `header` then throws.
  const auto per_frame = static_cast<std::uint64_t>(std::max(channels, 0)) *
                         static_cast<std::uint64_t>(std::max(bits, 0) / 8);
  // Dividing first avoids overflow and caps at whole frames: 4294967258 bytes for 16-bit mono.
  const std::uint64_t data =
      per_frame == 0 ? 0 : std::min(frames, MAX_DATA_SIZE / per_frame) * per_frame;
  return header(36 + data, data, channels, rate, bits);
}

std::string stream_wav_header(int rate, int channels, int bits) {
  return header(MAX_RIFF_SIZE, MAX_DATA_SIZE, channels, rate, bits);
}

}  // namespace corvane::retro
