#pragma once
// A track decoded to 16-bit PCM WAV from a given second, for outputs that can only start a fresh
// stream instead of seeking (the pcm route). Decoded while it is sent, block by block.

#include "platform/sound_file.hpp"
#include "util/audio_source.hpp"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace corvane::server {

// Frames decoded and sent at once.
inline constexpr std::size_t PCM_BLOCK_FRAMES = 16384;

// The most sample bytes a WAV header can describe: its RIFF size field holds 36 + the data size in
// 32 bits. Longer audio (about 93 minutes of 192 kHz stereo) is cut to the whole frames that fit,
// so the header, `size` and the bytes sent always agree.
inline constexpr std::uint64_t MAX_WAV_DATA = 0xFFFF'FFFFull - 36;

class PcmFrom final : public AudioSource {
 public:
  // Opens `path` and positions it at `seconds` (truncated to a frame, clamped to the last frame, so
  // a position beyond the end still gives one frame). Throws platform::SoundFileError with the
  // decoder's message when the file cannot be opened (missing, or a format such as MP4/AAC that
  // cannot be decoded) or positioned. `max_data` lowers the data size limit (for tests).
  PcmFrom(const std::filesystem::path& path, double seconds, std::uint64_t max_data = MAX_WAV_DATA);

  std::string content_type() const override { return "audio/wav"; }
  // The whole WAV: 44 + frames × channels × 2 bytes.
  std::optional<std::uint64_t> size() const override { return size_; }

  int sample_rate() const noexcept { return sample_rate_; }
  int channels() const noexcept { return channels_; }
  // Frames that will be sent, from the start position to the end (or to the data size limit).
  std::uint64_t frames() const noexcept { return frames_; }

  // The 44-byte header: PCM, 16 bits, the file's own rate and channel count, `frames` of data.
  std::string header() const;

  // Sends the whole WAV from its first byte, whatever `start` and `length` say: the header, then
  // the samples in blocks of at most 64 KiB; frames the decoder fails to deliver (an estimated
  // length) are sent as silence, so exactly `size` bytes go out unless `write` throws. The decoder
  // is closed at the end, also when `write` throws (the exception is passed on). Runs once.
  void copy(const Write& write, std::uint64_t start = 0, std::uint64_t length = 0) override;

  // Releases the decoder without sending anything (a HEAD request).
  void close() noexcept { decoder_.close(); }
  bool is_open() const noexcept { return decoder_.is_open(); }

 private:
  platform::SoundReader decoder_;
  int sample_rate_ = 0;
  int channels_ = 0;
  std::uint64_t frames_ = 0;
  std::uint64_t size_ = 0;
};

}  // namespace corvane::server
