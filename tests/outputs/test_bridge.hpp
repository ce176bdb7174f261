#pragma once
// The interface bridge over a test's library and media server, with no converters and no UADE.

#include "bridge/api.hpp"
#include "retro/tool_paths.hpp"
#include "retro/tools.hpp"
#include "retro/uade_bridge.hpp"
#include "util/config.hpp"

#include <filesystem>

namespace corvane::outputs::testing {

struct TestBridge {
  TestBridge(const std::filesystem::path& dir, library::Library& library,
             server::MediaServer& media)
      : uade(settings()),
        tools(retro::ToolPaths::for_system(dir / "no-tools", "/nonexistent"), uade),
        config(dir / "config.json"),
        api(config, library, media, tools) {}

  static retro::UadeSettings settings() {
    retro::UadeSettings s;
    s.search_path = "/nonexistent";
    return s;
  }

  retro::UadeBridge uade;
  retro::RetroTools tools;
  Config config;
  bridge::Api api;  // last: goes first
};

}  // namespace corvane::outputs::testing
