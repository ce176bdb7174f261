#pragma once
// The tag readers of the retro kinds: one entry point per kind, each returning the tag record.
//
// The readers never throw: an unreadable file, a missing tool, a time-out or output that cannot be
// parsed each give the fallbacks (display-name title, empty texts, duration 0, one subsong). They
// share no state and may run on many threads at once; each external tool call is limited to
// TAG_TOOL_TIMEOUT.

#include "retro/formats.hpp"
#include "retro/songlengths.hpp"
#include "retro/tags_common.hpp"
#include "retro/tags_module.hpp"
#include "retro/zxtune_index.hpp"

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace corvane::retro {

class RetroTools;

inline constexpr std::chrono::seconds TAG_TOOL_TIMEOUT{60};

// Tracker modules, from "openmpt123 --info".
RetroTags read_module_tags(const RetroTools& tools, const std::filesystem::path& path);
// The "--info" fields of several modules from one openmpt123 call (starting the tool costs far
// more than reading a small module): element i for paths[i], nothing for a file the tool could
// not load. When the call itself fails (tool missing, time-out), every element is nothing.
std::vector<std::optional<ModuleFields>> read_module_info(
    const RetroTools& tools, const std::vector<std::filesystem::path>& paths);
// C64 SID tunes, from the header and the HVSC song lengths; `default_length` (seconds) is the
// duration of a song whose length is not known.
RetroTags read_sid_tags(const RetroTools& tools, const std::filesystem::path& path,
                        const SongLengths& songlengths, double default_length);
// Amiga custom formats: nothing is read from the file; the length comes later from UADE.
RetroTags read_amiga_tags(const RetroTools& tools, const std::filesystem::path& path);
// Console music: PSF tags, SPC and VGM lengths, and zxtune123's index of the file.
RetroTags read_game_tags(const RetroTools& tools, const std::filesystem::path& path);
// Game audio streams, from "vgmstream-cli -m -I".
RetroTags read_stream_tags(const RetroTools& tools, const std::filesystem::path& path);
// MIDI files, from their own events.
RetroTags read_midi_tags(const RetroTools& tools, const std::filesystem::path& path);

// The reader of `kind`; "audio" is not a retro kind and gives the display name only.
// `module_info`, for a module, is its "--info" fields already read by `read_module_info`.
RetroTags read_retro_tags(const RetroTools& tools, const std::filesystem::path& path, Kind kind,
                          const SongLengths& songlengths, double sid_length,
                          const ModuleFields* module_info = nullptr);

// The rows of zxtune123's index of the file; none when the tool cannot be run, times out or
// writes no index. Runs in a temporary folder "corvane-zx-..." removed afterwards.
std::vector<ZxtuneRow> _zxtune_index(const RetroTools& tools, const std::filesystem::path& path);

// The system name of the file's extension in a table (GAME_SYSTEMS or STREAM_SYSTEMS), or empty.
template <std::size_t N>
std::string _system(const std::filesystem::path& path,
                    const std::array<std::pair<std::string_view, std::string_view>, N>& table) {
  return std::string(system_of(table, extension_of(path)).value_or(std::string_view()));
}

}  // namespace corvane::retro
