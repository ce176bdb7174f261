#pragma once
// Standard MIDI files: title, text events and playing time from the tempo map.

#include "retro/tags_common.hpp"

#include <cstddef>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace corvane::retro {

// The most of a MIDI file that is read for its tags.
inline constexpr std::size_t MIDI_READ_LIMIT = 8 * 1024 * 1024;

// What the parser learns from a MIDI file. Every member is absent for bytes that are not a
// standard MIDI file.
struct MidiInfo {
  std::optional<std::string> title;  // first track name (UTF-8, trimmed)
  std::vector<std::string> texts;    // text and notice events, in file order
  std::optional<double> duration;    // seconds

  bool operator==(const MidiInfo&) const = default;
};

// Thrown when an event runs past the end of its track.
class MidiTruncated : public std::runtime_error {
 public:
  MidiTruncated();
};

// Parses a standard MIDI file. Returns an empty record when the bytes do not begin with a MIDI
// header; throws MidiTruncated when an event is cut by the end of the data.
MidiInfo midi_info(std::string_view bytes);

// The tag record of MIDI bytes; never throws.
RetroTags midi_tags_from_bytes(std::string_view bytes, const std::string& display_name,
                               const std::string& extension);

}  // namespace corvane::retro
