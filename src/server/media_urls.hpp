#pragma once
// The addresses of the media routes: "/m/<token>/..." under "http://<host>:<port>".

#include "library/track.hpp"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace corvane::server {

inline constexpr std::string_view LOOPBACK = "127.0.0.1";

// The extension under which a track is served: ".mp3" for the retro kinds (their conversions),
// otherwise the lower-case extension of the track's path. An empty kind counts as "audio".
std::string served_extension(const library::Track& track);

class MediaUrls {
 public:
  // `needs_compat` tells whether a track gets a 16-bit version; `demo_covers` whether demo covers
  // are on (both may be empty: false).
  MediaUrls(int port, std::string token, std::function<bool(const library::Track&)> needs_compat,
            std::function<bool()> demo_covers);

  // "http://<host>:<port>"; with the default host exactly "http://127.0.0.1:<port>".
  std::string base_url(std::string_view host = LOOPBACK) const;
  std::string track_url(const library::Track& track, std::string_view host = LOOPBACK) const;
  // Nothing unless the track needs the 16-bit version.
  std::optional<std::string> compat_url(const library::Track& track,
                                        std::string_view host = LOOPBACK) const;
  // `seconds` truncated to a whole number, never below 0.
  std::string pcm_url(const library::Track& track, double seconds,
                      std::string_view host = LOOPBACK) const;
  std::string cover_url(std::int64_t album_id, std::string_view host = LOOPBACK) const;
  // The track's own cover for a retro track while demo covers are on, else its album's cover;
  // nothing when that is needed and the album is unknown.
  std::optional<std::string> track_cover_url(const library::Track& track,
                                             std::optional<std::int64_t> album_id,
                                             std::string_view host = LOOPBACK) const;

 private:
  std::string media(std::string_view host) const;

  int port_;
  std::string token_;
  std::function<bool(const library::Track&)> needs_compat_;
  std::function<bool()> demo_covers_;
};

}  // namespace corvane::server
