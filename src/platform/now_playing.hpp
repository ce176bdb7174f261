#pragma once
// What the page plays, as the desktop's media controls (platform/window/mpris.hpp) take it.

#include <cstdint>
#include <optional>
#include <string>

namespace corvane::platform {

// `active` false: nothing (the desktop shows the player stopped).
struct NowPlaying {
  bool active = false;
  std::string title;
  std::string artist;
  std::string album;
  std::optional<std::string> art_url;  // an absolute URL the desktop can fetch
  bool playing = false;
  std::int64_t position_ms = 0;
  std::int64_t duration_ms = 0;
  bool can_next = false;
  bool can_previous = false;
  bool can_seek = false;
  bool operator==(const NowPlaying&) const = default;
};

}  // namespace corvane::platform
