#pragma once
// The long-lived services of one run, built once in a fixed order and stopped in reverse.

#include "bridge/api.hpp"
#include "covers/cover_service.hpp"
#include "covers/demo_source.hpp"
#include "covers/online_source.hpp"
#include "covers/throttle.hpp"
#include "library/library.hpp"
#include "remote/remote_access.hpp"
#include "retro/tools.hpp"
#include "server/media_server.hpp"
#include "util/config.hpp"

#include <filesystem>
#include <memory>

namespace corvane::app {

struct Services {
  std::filesystem::path data;
  std::unique_ptr<retro::RetroTools> tools;
  std::unique_ptr<Config> config;
  std::unique_ptr<library::Library> library;
  std::unique_ptr<covers::Throttle> throttle;  // shared by every online cover look-up
  std::unique_ptr<covers::OnlineSource> online;
  std::unique_ptr<covers::DemoSource> demo;  // screenshots for retro covers (setting `demo_covers`)
  std::unique_ptr<covers::CoverService> covers;
  std::unique_ptr<server::MediaServer> media;
  std::unique_ptr<bridge::Api> api;              // the interface bridge
  std::unique_ptr<remote::RemoteAccess> remote;  // built after the bridge, destroyed first
};

// Builds every service in start-up order. Throws on any failure; what was built is released by
// the caller's `Services` going out of scope.
Services build_services(const std::filesystem::path& data);

// Starts the remote service when the setting `remote_enabled` is on. A start that fails is only
// kept in the service's `error`, for the interface to show.
void start_remote_if_enabled(Services& services) noexcept;

// Stops the services in shutdown order. Never throws.
void shutdown(Services& services) noexcept;

}  // namespace corvane::app
