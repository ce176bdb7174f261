// Standard MIDI file parsing of any bytes; truncation is the one error it may report.
#include "retro/tags_midi.hpp"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  try {
    corvane::retro::midi_info(bytes);
  } catch (const corvane::retro::MidiTruncated&) {
  }
  corvane::retro::midi_tags_from_bytes(bytes, "name", "mid");
  return 0;
}
