#pragma once
// What the bridge needs of the renderer's conversion caches, as functions that start-up sets once
// the renderer exists. An unset function means that there is no renderer: nothing is cached,
// nothing is trimmed or cleared.

#include <cstdint>
#include <functional>

namespace corvane::bridge {

struct RenderCache {
  // Bytes used by the retro and the high-resolution conversion caches.
  std::function<std::uint64_t()> legacy_bytes;
  std::function<std::uint64_t()> hd_bytes;
  // Trims the retro cache down to a new limit, in MiB.
  std::function<void(std::int64_t limit_mb)> trim_legacy;
  // Deletes the finished files of the retro cache; returns how many were deleted.
  std::function<std::int64_t()> clear_legacy;
  // Told after a retro option (clock, LED filter, stereo, loops) has changed.
  std::function<void()> options_changed;
};

}  // namespace corvane::bridge
