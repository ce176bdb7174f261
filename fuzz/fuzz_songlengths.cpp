// HVSC song-length text of any bytes.
#include "retro/songlengths.hpp"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // Built anew for each input, so no entries carry over and a failing input can be replayed alone.
  corvane::retro::SongLengths lengths;
  corvane::retro::parse_songlengths(std::string_view(reinterpret_cast<const char*>(data), size),
                                    lengths);
  return 0;
}
