// zxtune123's index CSV of any bytes.
#include "retro/zxtune_index.hpp"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  corvane::retro::parse_zxtune_index(std::string_view(reinterpret_cast<const char*>(data), size));
  return 0;
}
