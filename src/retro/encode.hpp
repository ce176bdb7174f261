#pragma once
// The end of every retro conversion: the PCM file a tool wrote (a WAV, or UADE's headerless raw
// PCM) read in blocks, possibly several times in a row, passed through the treatment chain and
// encoded to the MP3 that the conversion cache keeps.
//
// Everything here runs on the caller's thread and shares nothing; errors of the files are thrown
// as platform::SoundFileError carrying libsndfile's text.

#include "platform/sound_file.hpp"
#include "retro/legacy.hpp"

#include <cstddef>
#include <filesystem>
#include <functional>
#include <span>
#include <vector>

namespace corvane::retro {

// libsndfile's MP3 compression level that gives 192 kbit/s at a constant bit rate.
inline constexpr double MP3_LEVEL = 0.4;
// Frames per block read from a file.
inline constexpr std::size_t BLOCK_FRAMES = 65536;
// UADE's raw output: 16-bit little-endian stereo at 44100 Hz (4 bytes a frame).
inline constexpr platform::RawPcm RAW_PCM{44100, 2};

// The blocks of one PCM file, read `repeat` times in a row (at least once) without any gap.
class FileBlocks {
 public:
  // Opens `source` (a WAV or any file libsndfile reads, or raw PCM when `raw`). Throws
  // platform::SoundFileError when it cannot be opened, std::invalid_argument when block is 0.
  FileBlocks(const std::filesystem::path& source, std::size_t block = BLOCK_FRAMES,
             bool raw = false, int repeat = 1);

  int sample_rate() const noexcept { return reader_.sample_rate(); }
  int channels() const noexcept { return reader_.channels(); }

  // The next block: interleaved frames x channels() floats at full scale 1.0, at most `block`
  // frames (shorter at the end of each pass); empty once every pass is read. The view stays valid
  // until the next call. Throws platform::SoundFileError when the file cannot be read again for
  // the next pass.
  std::span<const float> next();

 private:
  platform::SoundReader reader_;
  std::size_t block_;
  int passes_left_;
  std::vector<float> buffer_;
};

// The blocks of `source` read `repeat` times (values below 1 count as 1).
FileBlocks _file_blocks(const std::filesystem::path& source, std::size_t block = BLOCK_FRAMES,
                        bool raw = false, int repeat = 1);
// The blocks of `source` read once.
FileBlocks _read_blocks(const std::filesystem::path& source, std::size_t block = BLOCK_FRAMES,
                        bool raw = false);

// A sequence of interleaved blocks; an empty block ends it.
using NextBlock = std::function<std::span<const float>()>;
// Makes the chain of one conversion from the input's rate and channel count.
using DspFactory = std::function<LegacyDsp(int rate, int channels)>;

// Creates `destination` as an MP3 at `rate` Hz with the chain's out_channels() (constant 192
// kbit/s) and writes every block after passing it through `dsp`. A partial destination is removed
// when anything fails. Throws platform::SoundFileError (or what `blocks` throws).
void encode_mp3(const NextBlock& blocks, int rate, const std::filesystem::path& destination,
                LegacyDsp& dsp);

// Encodes the WAV `source` (raw PCM at 44100 Hz stereo when `raw`), read `repeat` times in a row,
// to the MP3 `destination` through the chain `dsp_factory` makes for the input's rate and
// channels; the one chain runs on across the seams. A partial destination is removed on failure.
// Throws platform::SoundFileError, or what `dsp_factory` throws.
void audio_to_mp3(const std::filesystem::path& source, const std::filesystem::path& destination,
                  const DspFactory& dsp_factory, bool raw = false, int repeat = 1);

}  // namespace corvane::retro
