#pragma once
// The two WAV headers put in front of growing conversions: the canonical 44-byte header of a file
// whose length is announced in advance, and the header of an open-ended stream.

#include <cstddef>
#include <cstdint>
#include <string>

namespace corvane::retro {

inline constexpr std::size_t WAV_HEADER_SIZE = 44;

// The canonical 44-byte header (integer PCM, little-endian) of `frames` frames. A data size that
// would not fit the header's 32-bit fields is capped at 4294967259 bytes, the most it can
// announce. Throws std::invalid_argument when channels, rate or bits is not positive or bits is
// not a multiple of 8.
std::string wav_header(std::uint64_t frames, int channels = 1, int rate = 44100, int bits = 16);

// The same layout with the RIFF size 4294967295 and the data size 4294967259, which players read
// as an open-ended length. Throws as wav_header.
std::string stream_wav_header(int rate = 44100, int channels = 2, int bits = 16);

}  // namespace corvane::retro
