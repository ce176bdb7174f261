#pragma once
// What the media server needs of the cover service, as functions that start-up wires to it.

#include "library/cover_image.hpp"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace corvane::server {

using library::CoverImage;

struct CoverSource {
  // The album's cover, or nothing; waits at most `wait` seconds for a download that it starts.
  // Called from connection threads, several at once.
  std::function<std::optional<CoverImage>(std::int64_t album_id, double wait)> album;
  // One track's cover (its demo screenshot or its album's cover), or nothing; same wait.
  std::function<std::optional<CoverImage>(std::int64_t track_id, double wait)> track;
  // Whether demo covers are on now (retro tracks then get covers of their own).
  std::function<bool()> demo_covers;
};

}  // namespace corvane::server
