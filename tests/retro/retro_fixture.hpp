#pragma once
// Shared pieces of the retro tests: temporary folders, files, and tool sets pointing at the real
// Debian converters and at the stand-ins of tests/fixtures/tools.

#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <string_view>

#include "fixtures/temp_dir.hpp"
#include "retro/tool_paths.hpp"
#include "retro/tools.hpp"
#include "retro/uade_bridge.hpp"

namespace corvane::retro::testing {

namespace fs = std::filesystem;

inline fs::path fixture_tools() {
  return fs::path(CORVANE_SOURCE_DIR) / "tests/fixtures/tools";
}
inline fs::path standin_uade_prefix() {
  return fixture_tools() / "uade";
}

using fixtures::TempDir;

inline fs::path write_file(const fs::path& path, std::string_view bytes) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << bytes;
  return path;
}

inline std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// A clock that only moves when told.
struct FakeClock {
  std::shared_ptr<std::chrono::steady_clock::time_point> now =
      std::make_shared<std::chrono::steady_clock::time_point>(std::chrono::hours(1000));
  UadeBridge::Clock function() const {
    return [now = now] { return *now; };
  }
  void advance(std::chrono::seconds by) const { *now += by; }
};

// Settings of a bridge that finds the stand-in player under `prefix` (and nothing on the system).
inline UadeSettings standin_settings(const fs::path& prefix = standin_uade_prefix()) {
  UadeSettings settings;
  settings.prefixes = {"/nonexistent/prefix", prefix};
  settings.search_path = "/usr/bin:/bin";
  // Roomy: a stand-in answers at once, but a loaded machine may take seconds to start it. Tests
  // of a file that never ends set a short time of their own.
  settings.file_timeout = std::chrono::seconds(60);
  return settings;
}

// Real openmpt123, sidplayfp, wildmidi and patch sets; zxtune123 and vgmstream-cli stand-ins.
inline ToolPaths test_tool_paths() {
  return ToolPaths::for_system(fixture_tools(), "/usr/bin:/bin");
}

}  // namespace corvane::retro::testing
