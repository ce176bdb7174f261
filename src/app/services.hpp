#pragma once
// The long-lived services of one run, built once in a fixed order, stopped in shutdown order and
// then kept until the process ends: threads that outlive shutdown (a page call, a phone request, a
// connection waiting for a cover, a scan running its callbacks) still find what they use.

#include "bridge/api.hpp"
#include "covers/cover_service.hpp"
#include "covers/demo_source.hpp"
#include "covers/lyrics.hpp"
#include "covers/online_source.hpp"
#include "covers/throttle.hpp"
#include "library/library.hpp"
#include "outputs/sonos_manager.hpp"
#include "platform/file_lock.hpp"
#include "remote/remote_access.hpp"
#include "render/renderer.hpp"
#include "retro/tools.hpp"
#include "server/media_server.hpp"
#include "util/config.hpp"
#include "video/youtube.hpp"

#include <filesystem>
#include <memory>
#include <optional>

namespace corvane::app {

struct Services {
  std::filesystem::path data;
  std::unique_ptr<retro::RetroTools> tools;
  std::unique_ptr<Config> config;
  // Held (shared) while the library may be open, so that a restore waits for this process.
  std::optional<platform::FileLock> library_lock;
  std::unique_ptr<library::Library> library;
  std::unique_ptr<covers::Throttle> throttle;  // shared by every online cover look-up
  std::unique_ptr<covers::OnlineSource> online;
  std::unique_ptr<covers::DemoSource> demo;  // screenshots for retro covers (setting `demo_covers`)
  std::unique_ptr<covers::CoverService> covers;
  std::unique_ptr<render::Renderer> renderer;  // the conversion cache "render"
  std::unique_ptr<server::MediaServer> media;
  std::unique_ptr<outputs::SonosManager> sonos;
  // The video window of the elite mode and its live relay (the media server's live route).
  std::unique_ptr<video::YouTube> youtube;
  // Lyrics look-ups, their LRCLIB answers cached in the library; outlives the bridge.
  std::unique_ptr<covers::LyricsService> lyrics;
  std::shared_ptr<bridge::Api> api;              // the interface bridge, shared with the window
  std::unique_ptr<remote::RemoteAccess> remote;  // built after the bridge, destroyed first
};

// The renderer's readers of the settings legacy_cache_mb, amiga_loop_seconds, the legacy options
// (legacy_clock, amiga_led, amiga_reverse, legacy_3d, legacy_loops) and render_cache_mb.
render::RendererSettings renderer_settings(const Config& config);

// Builds every service in start-up order. Throws on any failure; what was built is released by
// the caller's `Services` going out of scope.
Services build_services(const std::filesystem::path& data);

// Starts the remote service when the setting `remote_enabled` is on. A start that fails is only
// kept in the service's `error`, for the interface to show.
void start_remote_if_enabled(Services& services) noexcept;

// Stops the services in shutdown order: the remote service, the bridge's step (no page or phone
// call is accepted from then on), the scan (asked to stop), the cover worker and backfill (callers
// waiting for a download are woken), the media server, the renderer. Returns without waiting for
// work in flight. Never throws.
void shutdown(Services& services) noexcept;

// Runs `shutdown` and keeps the services for the rest of the process, never destroying them; the
// process ends right after (main). Returns the services, still valid. Never throws.
Services& shut_down_and_keep(std::unique_ptr<Services> services) noexcept;

}  // namespace corvane::app
