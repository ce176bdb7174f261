// SID header parsing and the SID tag record built from any bytes.
#include "retro/tags_sid.hpp"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  try {
    corvane::retro::parse_sid_header(bytes);
  } catch (const corvane::retro::SidHeaderError&) {
  }
  const corvane::retro::SongLengths lengths{{"d41d8cd98f00b204e9800998ecf8427e", {1, 2}}};
  corvane::retro::sid_tags_from_bytes(bytes, lengths, 180, "name");
  return 0;
}
