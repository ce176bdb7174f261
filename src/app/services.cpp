#include "app/services.hpp"

#include "retro/tool_paths.hpp"
#include "retro/uade_bridge.hpp"
#include "util/language.hpp"
#include "util/log.hpp"

namespace corvane::app {
namespace {

bool flag(const Config& config, std::string_view key) {
  const auto value = config.get(key);
  return value.is_boolean() && value.get<bool>();
}

}  // namespace

Services build_services(const std::filesystem::path& data) {
  Services s;
  s.data = data;
  // UADE's availability test runs in the background while the rest starts.
  retro::uade().warm_up();
  s.tools = std::make_unique<retro::RetroTools>(
      retro::ToolPaths::for_system(retro::default_tools_dir(), retro::process_search_path()),
      retro::uade());
  s.config = std::make_unique<Config>(data / "config.json");
  const auto language = s.config->get("language");
  set_language(language.is_string() ? language.get<std::string>() : std::string());
  try {
    log().configure(data / "debug.log", flag(*s.config, "debug_log") && flag(*s.config, "elite"));
  } catch (const std::exception&) {
    // A log file that cannot be opened leaves the log off; the program runs on without it.
  }
  s.library = std::make_unique<library::Library>(data / "library.db");
  s.library->set_hide_junk(flag(*s.config, "hide_legacy_in_music_folders"));
  s.library->set_hide_dups(flag(*s.config, "hide_duplicates"));
  return s;
}

void shutdown(Services&) noexcept {}

}  // namespace corvane::app
