// The PSF tag block of any bytes.
#include "retro/tags_game.hpp"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  corvane::retro::_psf_tags(std::string_view(reinterpret_cast<const char*>(data), size));
  return 0;
}
