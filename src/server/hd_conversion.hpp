#pragma once
// The 16-bit version of high-resolution files: speakers that play FLAC only up to 48 kHz and
// 16 bits get a converted copy, made once and cached by the renderer.

#include "library/track.hpp"

#include <filesystem>
#include <string_view>

namespace corvane::server {

// The highest sample rate a speaker is sent.
inline constexpr int MAX_RATE = 48000;
// Frames read, resampled and written at once by to_cd_quality.
inline constexpr std::size_t BLOCK_FRAMES = 65536;

// True for an "audio" track (an empty kind counts as "audio") whose path ends in ".flac" or ".wav"
// (any case) with a rate above MAX_RATE or more than 16 bits (0 stands for unknown). Other formats
// are never converted.
bool needs_compat(std::string_view kind, std::string_view path, int sample_rate, int bits);
bool needs_compat(const library::Track& track);

// The rate a file of `rate` is converted to: itself up to MAX_RATE; above it, 44100 for whole
// multiples of 44100 and 48000 for every other rate.
int target_rate(int rate);

// Converts `src` into a 16-bit FLAC file `dst` at target_rate of its rate, same channels: streaming
// high-quality resampling when the rate changes, then TPDF dither from a generator with a fixed
// seed, so the same input always gives the same bytes. Writes `dst` in place (the caller chooses
// a temporary name and deletes it on failure). Blocking. Throws platform::SoundFileError or
// platform::ResamplerError with the library's message.
void to_cd_quality(const std::filesystem::path& src, const std::filesystem::path& dst);

}  // namespace corvane::server
