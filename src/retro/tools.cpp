/*
 * Answers which converter serves which kind of file. Presence is tested on disk at each call,
 * while the openmpt123 help text is read once and kept, so the extension set and the banner option
 * come from the same run. For console music and streams the dedicated tool wins, and the fallback
 * engine is considered only when that tool is absent. tools_status gathers the same answers into
 * one record.
 */
#include "retro/tools.hpp"

#include "platform/game_music.hpp"
#include "retro/formats.hpp"
#include "retro/uade_bridge.hpp"
#include "util/log.hpp"
#include "util/text.hpp"
#include "util/utf8.hpp"

namespace corvane::retro {

namespace fs = std::filesystem;

// The banner test comes first, so it holds even when the format list is missing. A list such as "
// MOD,\n xm, it" yields "mod", "xm" and "it".
OpenmptHelp parse_openmpt_help(std::string_view text) {
  OpenmptHelp help;
  help.banner = text.find("--banner") != std::string_view::npos;
  constexpr std::string_view kMarker = "Supported file formats:";
  std::size_t at = text.find(kMarker);
  if (at == std::string_view::npos) return help;
  std::string list(text.substr(at + kMarker.size()));
  for (char& c : list)
    if (c == '\n' || c == '\r') c = ' ';
  std::size_t start = 0;
  while (start <= list.size()) {
    // Without another comma find returns npos, which min cuts to the list size; start then becomes
    // size + 1 and ends the loop.
    std::size_t end = std::min(list.find(',', start), list.size());
    const std::string_view piece = util::trim(std::string_view(list).substr(start, end - start));
    if (!piece.empty()) help.extensions.insert(util::ascii_lower(piece));
    start = end + 1;
  }
  return help;
}

RetroTools::RetroTools(ToolPaths paths, UadeBridge& uade) : paths_(std::move(paths)), uade_(uade) {}

const OpenmptHelp& RetroTools::openmpt_help() const {
  // Exceptions are caught inside the callback because call_once would otherwise leave the flag
  // unset and the next caller would run the tool again. A missing tool also uses up the single
  // attempt.
  std::call_once(help_once_, [this] {
    if (!has_openmpt()) return;
    try {
      auto result = run_tool({paths_.openmpt.string(), "--help"}, std::chrono::seconds(20));
      help_ = parse_openmpt_help(util::valid_utf8(result.out));
    } catch (const std::exception& e) {
      // A start failure or a time-out leaves the set empty.
      log().warning("openmpt123 --help : {}", e.what());
    }
  });
  return help_;
}

const std::set<std::string>& RetroTools::module_extensions() const {
  return openmpt_help().extensions;
}

std::vector<std::string> RetroTools::openmpt_banner_args() const {
  if (openmpt_help().banner) return {"--banner", "0"};
  return {};
}

std::optional<fs::path> RetroTools::midi_config() const {
  if (!has_wildmidi()) return std::nullopt;
  for (const auto& patches : paths_.midi_patches)
    if (tool_present(patches)) return patches;
  return std::nullopt;
}

bool RetroTools::game_in_process(std::string_view ext) const {
  // The PSF family needs zxtune123: libgme does not read it.
  return !has_zxtune() && paths_.game_engine && platform::game_music_reads(ext);
}

bool RetroTools::stream_through_ffmpeg(std::string_view ext) const {
  return !has_vgmstream() && contains(FFMPEG_STREAMS, ext) && has_ffmpeg();
}

std::optional<std::string> RetroTools::game_engine(std::string_view ext) const {
  if (has_zxtune()) return "zxtune123";
  if (game_in_process(ext)) return "libgme";
  return std::nullopt;
}

std::optional<std::string> RetroTools::stream_engine(std::string_view ext) const {
  if (has_vgmstream()) return "vgmstream-cli";
  if (stream_through_ffmpeg(ext)) return "ffmpeg";
  return std::nullopt;
}

nlohmann::ordered_json RetroTools::tools_status(bool probe) const {
  // uade_.available() may run the UADE test and wait for it; known_state() only reads the stored
  // result and can be empty.
  std::optional<bool> amiga = probe ? std::optional<bool>(uade_.available()) : uade_.known_state();
  nlohmann::ordered_json status;
  status["modules"] = has_openmpt();
  status["sid"] = has_sidplay();
  status["amiga"] = amiga ? nlohmann::ordered_json(*amiga) : nlohmann::ordered_json(nullptr);
  status["amiga_mode"] = uade_.mode();
  // An unknown state counts as no error here, so the text is filled only after a test has failed.
  status["amiga_error"] = amiga.value_or(true) ? std::string() : uade_.last_error();
  // No extension is at hand here, so these two flags speak for the family as a whole; a given
  // format can still have no engine in game_engine or stream_engine.
  const bool game_fallback = paths_.game_engine;
  const bool stream_fallback = has_ffmpeg();
  status["game"] = has_zxtune() || game_fallback;
  status["stream"] = has_vgmstream() || stream_fallback;
  status["midi"] = midi_config().has_value();
  status["game_engine"] = has_zxtune() ? "zxtune123" : game_fallback ? "libgme" : "";
  status["stream_engine"] = has_vgmstream() ? "vgmstream-cli" : stream_fallback ? "ffmpeg" : "";
  return status;
}

}  // namespace corvane::retro
