/*
 * Decodes a sound file into a 16-bit WAV while it is being sent. The constructor opens the
 * decoder, moves it to the start frame and fixes the frame count, from which the announced size
 * and the header both follow. Copying then sends the header, the decoded blocks and, if needed,
 * silence up to that count. The decoder is consumed by this, so one object serves one pass.
 */
#include "server/decoded_audio.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <string_view>
#include <vector>

namespace corvane::server {
namespace {

// The largest block handed to the client at once.
constexpr std::size_t MAX_WRITE = 65536;

// Low byte first, as WAV requires; bits above the lowest 16 are dropped. 0x1234 goes out as 34 12.
void put_u16(std::string& out, std::uint32_t value) {
  out.push_back(static_cast<char>(value & 0xFF));
  out.push_back(static_cast<char>((value >> 8) & 0xFF));
}

void put_u32(std::string& out, std::uint32_t value) {
  put_u16(out, value & 0xFFFF);
  put_u16(out, value >> 16);
}

// Samples as signed 16-bit little-endian bytes, whatever the machine's byte order.
std::string_view little_endian(std::vector<std::int16_t>& samples, std::size_t count) {
  // The swap happens in place, so the samples are no longer usable as numbers afterwards; copy
  // refills the block before converting it again, and zeros are unchanged by it.
  if constexpr (std::endian::native == std::endian::big) {
    for (std::size_t i = 0; i < count; ++i) {
      const auto value = static_cast<std::uint16_t>(samples[i]);
      samples[i] = static_cast<std::int16_t>((value << 8) | (value >> 8));
    }
  }
  // The view points into the vector and holds only until that is changed or resized.
  return {reinterpret_cast<const char*>(samples.data()), count * sizeof(std::int16_t)};
}

// Hands `bytes` to the client in pieces of at most MAX_WRITE.
void write_pieces(const AudioSource::Write& write, std::string_view bytes) {
  while (!bytes.empty()) {
    const std::size_t piece = std::min(bytes.size(), MAX_WRITE);
    write(bytes.substr(0, piece));
    bytes.remove_prefix(piece);
  }
}

std::int64_t start_frame(double seconds, int rate, std::int64_t total) {
  if (total <= 0) return 0;
  const double wanted = std::floor(seconds * rate);
  // NaN and negative positions start at the beginning; beyond the end, at the last frame.
  if (!(wanted > 0)) return 0;
  // Compared as doubles before the cast, because converting an infinite or huge position to an
  // integer would be undefined.
  if (wanted >= static_cast<double>(total - 1)) return total - 1;
  return static_cast<std::int64_t>(wanted);
}

}  // namespace

PcmFrom::PcmFrom(const std::filesystem::path& path, double seconds, std::uint64_t max_data)
    : decoder_(path), sample_rate_(decoder_.sample_rate()), channels_(decoder_.channels()) {
  const std::uint64_t frame_bytes = static_cast<std::uint64_t>(channels_) * 2;
  // The header stores bytes per frame in 16 bits and bytes per second in 32, so 32767 channels is
  // the most that fits. The product is formed in 64 bits and cannot wrap before the test.
  if (channels_ > 0xFFFF / 2 || frame_bytes * static_cast<std::uint64_t>(sample_rate_) > 0xFFFFFFFF)
    throw platform::SoundFileError(
        fmt::format("{} channels at {} Hz do not fit a WAV header", channels_, sample_rate_));
  const std::int64_t total = decoder_.frames();
  const std::int64_t start = start_frame(seconds, sample_rate_, total);
  if (start > 0) decoder_.seek(start);
  // The division rounds down to whole frames: 10 bytes of stereo room give 2 frames, not 2.5. An
  // empty file gives 0 frames and a size of 44.
  frames_ = std::min(static_cast<std::uint64_t>(total - start), max_data / frame_bytes);
  size_ = 44 + frames_ * frame_bytes;
}

std::string PcmFrom::header() const {
  const auto channels = static_cast<std::uint32_t>(channels_);
  const auto rate = static_cast<std::uint32_t>(sample_rate_);
  const auto data = static_cast<std::uint32_t>(frames_ * channels * 2);
  std::string out = "RIFF";
  out.reserve(44);
  // The RIFF size leaves out its own first 8 bytes, hence 44 - 8 = 36 plus the data.
  put_u32(out, 36 + data);
  out += "WAVEfmt ";
  put_u32(out, 16);
  put_u16(out, 1);
  put_u16(out, channels);
  put_u32(out, rate);
  put_u32(out, rate * channels * 2);
  put_u16(out, channels * 2);
  put_u16(out, 16);
  out += "data";
  put_u32(out, data);
  return out;
}

void PcmFrom::copy(const Write& write, std::uint64_t /*start*/, std::uint64_t /*length*/) {
  if (!decoder_.is_open()) throw platform::SoundFileError("the decoded stream was already sent");
  // A destructor does the closing so that it also happens when write throws.
  struct CloseAtEnd {
    platform::SoundReader& decoder;
    ~CloseAtEnd() { decoder.close(); }
  } close_at_end{decoder_};

  write(header());
  const auto channels = static_cast<std::size_t>(channels_);
  std::vector<std::int16_t> block(PCM_BLOCK_FRAMES * channels);
  std::uint64_t sent = 0;
  while (sent < frames_) {
    const auto wanted =
        static_cast<std::size_t>(std::min<std::uint64_t>(PCM_BLOCK_FRAMES, frames_ - sent));
    // The span is counted in samples but the result in frames, hence the factor of channels here
    // and in the write below.
    const std::size_t got = decoder_.read_short(std::span(block.data(), wanted * channels));
    if (got == 0) break;
    write_pieces(write, little_endian(block, got * channels));
    sent += got;
  }
  // The decoder ended before the announced length: complete the promised size with silence.
  std::fill(block.begin(), block.end(), std::int16_t{0});
  while (sent < frames_) {
    const auto count =
        static_cast<std::size_t>(std::min<std::uint64_t>(PCM_BLOCK_FRAMES, frames_ - sent));
    write_pieces(write, little_endian(block, count * channels));
    sent += count;
  }
}

}  // namespace corvane::server
