#include "app/services.hpp"

#include "app/files.hpp"
#include "bridge/explorer.hpp"
#include "library/backup.hpp"
#include "library/tag_reading.hpp"
#include "retro/tool_paths.hpp"
#include "retro/uade_bridge.hpp"
#include "util/language.hpp"
#include "util/log.hpp"

#include <mutex>
#include <new>
#include <vector>

namespace corvane::app {
namespace {

bool flag(const Config& config, std::string_view key) {
  const auto value = config.get(key);
  return value.is_boolean() && value.get<bool>();
}

// A port setting; a stored value of another type or out of the port range gives the default.
int integer(const Config& config, std::string_view key, int fallback) {
  return static_cast<int>(config.integer(key, 1, 65535, fallback));
}

std::chrono::milliseconds seconds(double wait) {
  return std::chrono::milliseconds(static_cast<long long>(wait * 1000));
}

}  // namespace

render::RendererSettings renderer_settings(const Config& config) {
  render::RendererSettings settings;
  settings.max_mb = [&config] { return integer(config, "legacy_cache_mb", 1024); };
  settings.loop_seconds = [&config] { return integer(config, "amiga_loop_seconds", 300); };
  settings.options = [&config] {
    return retro::legacy_options(nlohmann::json{{"clock", config.get("legacy_clock")},
                                                {"led", config.get("amiga_led")},
                                                {"reverse", config.get("amiga_reverse")},
                                                {"wide", config.get("legacy_3d")},
                                                {"loops", config.get("legacy_loops")}});
  };
  settings.hd_max_mb = [&config] { return integer(config, "render_cache_mb", 2048); };
  return settings;
}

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
  s.library_lock =
      platform::FileLock::lock(library::library_file(data), platform::FileLock::Mode::shared);
  s.library = std::make_unique<library::Library>(data / "library.db");
  s.library->set_hide_junk(flag(*s.config, "hide_legacy_in_music_folders"));
  s.library->set_hide_dups(flag(*s.config, "hide_duplicates"));
  s.library->set_retro_tools(s.tools.get());

  Config& config = *s.config;
  s.throttle = std::make_unique<covers::Throttle>();
  s.online = std::make_unique<covers::OnlineSource>(*s.throttle);
  s.demo = std::make_unique<covers::DemoSource>(*s.throttle);
  covers::CoverServiceOptions cover_options;
  cover_options.cache_folder = data / "covers";
  cover_options.online_covers = [&config] { return flag(config, "online_covers"); };
  cover_options.demo_covers = [&config] { return flag(config, "demo_covers"); };
  cover_options.extract_cover = &library::extract_cover;
  cover_options.demo_source = [demo = s.demo.get()](const library::Track& track) {
    return demo->find(track);
  };
  s.covers =
      std::make_unique<covers::CoverService>(*s.library, *s.online, std::move(cover_options));
  s.library->on_scan_done([covers = s.covers.get()] { covers->backfill(); });

  s.renderer =
      std::make_unique<render::Renderer>(*s.tools, data / "render", renderer_settings(config));
  s.renderer->set_on_duration([library = s.library.get()](std::int64_t id, double seconds) {
    library->set_duration(id, seconds);
  });

  server::MediaServer::Options media_options;
  media_options.render = s.renderer->media_source();
  media_options.web = executable_dir() / "web";
  media_options.covers.album = [covers = s.covers.get()](std::int64_t id, double wait) {
    return covers->get(id, seconds(wait));
  };
  media_options.covers.track = [covers = s.covers.get()](std::int64_t id, double wait) {
    return covers->get_track(id, seconds(wait));
  };
  media_options.covers.demo_covers = [covers = s.covers.get()] { return covers->demo_enabled(); };
  // Links resolved: a library row, or a link among the music, never leads the track routes out.
  media_options.inside_music_folders = [&config](const std::string& path) {
    return bridge::root_of(bridge::music_roots(config.get("music_folders")), path).has_value();
  };
  s.media = std::make_unique<server::MediaServer>(*s.library, integer(config, "port", 8765),
                                                  std::move(media_options));
  s.media->start();
  outputs::SonosManager::Options sonos_options;
  // The tracks after the one a Sonos queue starts with are converted in the background, their
  // 16-bit versions included.
  sonos_options.prefetch = [renderer = s.renderer.get()](std::vector<library::Track> tracks) {
    renderer->prefetch(tracks, true);
  };
  s.sonos = std::make_unique<outputs::SonosManager>(*s.media, std::move(sonos_options));
  s.youtube = std::make_unique<video::YouTube>(*s.media, video::sonos_speakers(*s.sonos));
  s.api = std::make_shared<bridge::Api>(*s.config, *s.library, *s.media, *s.tools, s.covers.get());
  s.lyrics = std::make_unique<covers::LyricsService>(*s.library);
  s.api->set_lyrics(s.lyrics.get());
  s.remote = std::make_unique<remote::RemoteAccess>(*s.config, *s.api, *s.media);
  s.api->set_remote(s.remote.get());
  s.api->set_sonos(s.sonos.get());
  s.api->set_video(s.youtube.get());
  bridge::RenderCache cache;
  cache.legacy_bytes = [renderer = s.renderer.get()] { return renderer->usage().legacy; };
  cache.hd_bytes = [renderer = s.renderer.get()] { return renderer->usage().hd; };
  cache.trim_legacy = [renderer = s.renderer.get()](std::int64_t limit_mb) {
    renderer->_trim(renderer->legacy_folder(), limit_mb);
  };
  cache.clear_legacy = [renderer = s.renderer.get()] {
    return static_cast<std::int64_t>(renderer->clear_legacy());
  };
  // The renderer reads its options anew at every conversion: nothing to tell it.
  s.api->set_render_cache(std::move(cache));
  return s;
}

void start_remote_if_enabled(Services& services) noexcept {
  if (!flag(*services.config, "remote_enabled")) return;
  try {
    services.remote->start();
  } catch (const std::exception&) {
    // The message stays in the service's `error`; the interface shows it.
  }
}

void shutdown(Services& services) noexcept {
  // From here on no page or phone call reaches a service.
  if (services.api) services.api->_refuse_calls();
  try {
    if (services.remote) services.remote->stop();
  } catch (const std::exception&) {
  }
  if (services.api) services.api->_shutdown();
  if (services.library) services.library->_stop_scan();
  if (services.covers) services.covers->stop();
  if (services.media) services.media->stop();
  // No conversion tool outlives the program.
  if (services.renderer) services.renderer->stop();
}

Services& shut_down_and_keep(std::unique_ptr<Services> services) noexcept {
  shutdown(*services);
  // Reachable until the process ends; never destroyed.
  static std::mutex mutex;
  static auto* kept = new std::vector<std::unique_ptr<Services>>();
  std::lock_guard lock(mutex);
  try {
    kept->push_back(std::move(services));
  } catch (const std::bad_alloc&) {
    return *services.release();  // kept all the same
  }
  return *kept->back();
}

}  // namespace corvane::app
