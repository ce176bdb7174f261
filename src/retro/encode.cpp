/*
 * Pulls PCM from a file block by block, passes each block through the treatment chain and writes
 * the result as an MP3. audio_to_mp3 ties the parts together: the file is opened first, because
 * its rate and channel count decide which chain is made, and encode_mp3 then draws blocks until an
 * empty one arrives. Repeats are handled inside FileBlocks, so the encoder sees one continuous
 * sequence.
 */
#include "retro/encode.hpp"

#include <algorithm>
#include <exception>
#include <stdexcept>
#include <system_error>

namespace corvane::retro {
namespace {

platform::SoundReader open_reader(const std::filesystem::path& source, bool raw) {
  return raw ? platform::SoundReader(source, RAW_PCM) : platform::SoundReader(source);
}

// Removes a partial file left by a failed encoding, errors ignored.
void remove_partial(const std::filesystem::path& path) noexcept {
  // The error_code overload keeps this from throwing, so the encoding error being handled is the
  // one that reaches the caller.
  std::error_code ignored;
  std::filesystem::remove(path, ignored);
}

}  // namespace

FileBlocks::FileBlocks(const std::filesystem::path& source, std::size_t block, bool raw, int repeat)
    : reader_(open_reader(source, raw)), block_(block), passes_left_(std::max(repeat, 1)) {
  if (block == 0) throw std::invalid_argument("blocks of 0 frames");
  // Sized in samples, not frames: 65536 stereo frames need 131072 floats.
  buffer_.resize(block_ * static_cast<std::size_t>(reader_.channels()));
}

std::span<const float> FileBlocks::next() {
  // With repeat 2, the first end of file lowers the count to 1 and rewinds; the second lowers it
  // to 0, and every later call returns an empty block without reading.
  while (passes_left_ > 0) {
    const std::size_t frames = reader_.read_float(buffer_);
    if (frames > 0)
      return std::span<const float>(buffer_).first(frames *
                                                   static_cast<std::size_t>(reader_.channels()));
    // The end of one pass: the next one starts at once from the first frame, so the seam has no
    // gap; an empty file ends every pass at once.
    if (--passes_left_ > 0) reader_.seek(0);
  }
  return {};
}

FileBlocks _file_blocks(const std::filesystem::path& source, std::size_t block, bool raw,
                        int repeat) {
  return FileBlocks(source, block, raw, repeat);
}

FileBlocks _read_blocks(const std::filesystem::path& source, std::size_t block, bool raw) {
  return FileBlocks(source, block, raw, 1);
}

void encode_mp3(const NextBlock& blocks, int rate, const std::filesystem::path& destination,
                LegacyDsp& dsp) {
  // The writer lives inside the try block, so it is destroyed before the handler deletes its file,
  // and an exception from close() also leads to the removal.
  try {
    platform::SoundWriter writer(
        destination, {platform::Encoding::mp3_cbr, rate, dsp.out_channels(), MP3_LEVEL});
    for (auto block = blocks(); !block.empty(); block = blocks())
      writer.write_float(dsp.process(block));
    writer.close();
  } catch (...) {
    remove_partial(destination);
    throw;
  }
}

void audio_to_mp3(const std::filesystem::path& source, const std::filesystem::path& destination,
                  const DspFactory& dsp_factory, bool raw, int repeat) {
  FileBlocks blocks(source, BLOCK_FRAMES, raw, repeat);
  LegacyDsp dsp = dsp_factory(blocks.sample_rate(), blocks.channels());
  // Checked before the destination is created: blocks are interleaved, so a chain expecting
  // another channel count would assign samples to the wrong channels.
  if (dsp.channels() != blocks.channels())
    throw std::invalid_argument("the treatment chain does not match the file's channels");
  encode_mp3([&blocks] { return blocks.next(); }, blocks.sample_rate(), destination, dsp);
}

}  // namespace corvane::retro
