#include "retro/tools.hpp"

#include "retro/uade_bridge.hpp"
#include "util/log.hpp"
#include "util/utf8.hpp"

namespace corvane::retro {

namespace fs = std::filesystem;

OpenmptHelp parse_openmpt_help(std::string_view text) {
  OpenmptHelp help;
  help.banner = text.find("--banner") != std::string_view::npos;
  constexpr std::string_view kMarker = "Supported file formats:";
  std::size_t at = text.find(kMarker);
  if (at == std::string_view::npos) return help;
  std::string list(text.substr(at + kMarker.size()));
  for (char& c : list)
    if (c == '\n' || c == '\r') c = ' ';
  constexpr std::string_view kSpace = " \t\v\f";
  std::size_t start = 0;
  while (start <= list.size()) {
    std::size_t end = std::min(list.find(',', start), list.size());
    std::string_view piece = std::string_view(list).substr(start, end - start);
    std::size_t first = piece.find_first_not_of(kSpace);
    if (first != std::string_view::npos) {
      piece = piece.substr(first, piece.find_last_not_of(kSpace) - first + 1);
      help.extensions.insert(util::ascii_lower(piece));
    }
    start = end + 1;
  }
  return help;
}

RetroTools::RetroTools(ToolPaths paths, UadeBridge& uade) : paths_(std::move(paths)), uade_(uade) {}

const OpenmptHelp& RetroTools::openmpt_help() const {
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

nlohmann::ordered_json RetroTools::tools_status(bool probe) const {
  std::optional<bool> amiga = probe ? std::optional<bool>(uade_.available()) : uade_.known_state();
  nlohmann::ordered_json status;
  status["modules"] = has_openmpt();
  status["sid"] = has_sidplay();
  status["amiga"] = amiga ? nlohmann::ordered_json(*amiga) : nlohmann::ordered_json(nullptr);
  status["amiga_mode"] = uade_.mode();
  status["amiga_error"] = amiga.value_or(true) ? std::string() : uade_.last_error();
  status["game"] = has_zxtune();
  status["stream"] = has_vgmstream();
  status["midi"] = midi_config().has_value();
  return status;
}

}  // namespace corvane::retro
