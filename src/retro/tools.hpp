#pragma once
// The external converters as one service: their paths, whether each is present, what openmpt123
// declares, the MIDI patch set and the status shown on the settings page.
//
// Thread-safety: every member may be called from any thread. The openmpt123 help text is read once
// per object, by the first caller, while the others wait for it.

#include <filesystem>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "retro/tool_paths.hpp"

namespace corvane::retro {

class UadeBridge;

// What openmpt123's "--help" tells: its module extensions and whether it knows "--banner".
struct OpenmptHelp {
  std::set<std::string> extensions;
  bool banner = false;
};
// The lower-case extensions listed after "Supported file formats:" (comma-separated, line ends
// taken as spaces); none without that marker.
OpenmptHelp parse_openmpt_help(std::string_view text);

class RetroTools {
 public:
  RetroTools(ToolPaths paths, UadeBridge& uade);

  const ToolPaths& paths() const noexcept { return paths_; }
  UadeBridge& uade() const noexcept { return uade_; }

  bool has_openmpt() const { return tool_present(paths_.openmpt); }
  bool has_sidplay() const { return tool_present(paths_.sidplay); }
  bool has_zxtune() const { return tool_present(paths_.zxtune); }
  bool has_vgmstream() const { return tool_present(paths_.vgmstream); }
  bool has_wildmidi() const { return tool_present(paths_.wildmidi); }
  bool has_ffmpeg() const { return tool_present(paths_.ffmpeg) && tool_present(paths_.ffprobe); }

  // The engine that plays console music with this extension (lower case, without dot):
  // "zxtune123" when it is installed, else "libgme" for the formats libgme reads, else none.
  std::optional<std::string> game_engine(std::string_view ext) const;
  // The engine that decodes a game stream with this extension: "vgmstream-cli" when installed,
  // else "ffmpeg" for the formats ffmpeg reads, else none.
  std::optional<std::string> stream_engine(std::string_view ext) const;
  // Whether console music goes through libgme (zxtune123 missing, format known to libgme).
  bool game_in_process(std::string_view ext) const;
  // Whether a game stream goes through ffmpeg (vgmstream-cli missing, format known to ffmpeg).
  bool stream_through_ffmpeg(std::string_view ext) const;

  // The extensions (lower case, without dot) that openmpt123 declares; empty when the tool is
  // missing or fails. Computed on first use and kept, also when empty.
  const std::set<std::string>& module_extensions() const;
  // {"--banner", "0"} when this openmpt123 knows the option (older versions fail on it), else {}.
  std::vector<std::string> openmpt_banner_args() const;

  // The patch-set configuration for wildmidi: nothing when wildmidi or every patch set is missing.
  std::optional<std::filesystem::path> midi_config() const;

  // The record of the settings page: modules, sid, amiga, amiga_mode, amiga_error, game, stream,
  // midi, then game_engine and stream_engine (which engine serves each family: "zxtune123" or
  // "libgme", "vgmstream-cli" or "ffmpeg", empty when none). `game` and `stream` are true when
  // either engine is there. With `probe` false it never waits (amiga is null until UADE's first
  // test has started).
  nlohmann::ordered_json tools_status(bool probe = true) const;

 private:
  const OpenmptHelp& openmpt_help() const;

  ToolPaths paths_;
  UadeBridge& uade_;
  mutable std::once_flag help_once_;
  mutable OpenmptHelp help_;
};

}  // namespace corvane::retro
