#pragma once
// Where the external converters live. The paths are fixed when the program starts; whether a tool
// is present is tested anew at every use, so a tool copied in while the program runs is picked up.

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/process.hpp"

namespace corvane::retro {

// The folder "tools" beside the program's executable (read from /proc/self/exe).
std::filesystem::path default_tools_dir();

// The first folder of `search_path` (a PATH-style list) holding an executable regular file `name`.
std::optional<std::filesystem::path> find_on_path(std::string_view name,
                                                  std::string_view search_path);
// The PATH of this process (empty when unset).
std::string process_search_path();

// True when `path` names an existing regular file.
bool tool_present(const std::filesystem::path& path);

struct ToolPaths {
  std::filesystem::path tools_dir;
  std::filesystem::path openmpt;
  std::filesystem::path sidplay;
  std::filesystem::path zxtune;
  std::filesystem::path vgmstream;
  std::filesystem::path wildmidi;
  // ffmpeg and ffprobe: the decoder of game audio streams when vgmstream-cli is missing.
  std::filesystem::path ffmpeg;
  std::filesystem::path ffprobe;
  // Whether console music may be rendered in-process (libgme) when zxtune123 is missing.
  bool game_engine = true;
  // General MIDI patch-set configurations, searched in this order.
  std::vector<std::filesystem::path> midi_patches;

  // The locations on this system: openmpt123, sidplayfp, wildmidi, ffmpeg and ffprobe on
  // `search_path` (else under /usr/bin), zxtune123 and vgmstream-cli under `tools_dir`.
  static ToolPaths for_system(const std::filesystem::path& tools_dir, std::string_view search_path);
};

// The file as a tool argument: absolute, so that no name can be taken for an option.
std::string tool_argument(const std::filesystem::path& path);

// Runs a converter or helper tool: standard input on the null device, both outputs captured.
// Throws platform::ProcessStartError or platform::ProcessTimeout.
platform::ProcessResult run_tool(const std::vector<std::string>& argv,
                                 std::chrono::milliseconds timeout = std::chrono::seconds(300),
                                 const std::filesystem::path& cwd = {});

}  // namespace corvane::retro
