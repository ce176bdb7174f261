/*
 * Composes the absolute addresses that request_handler.cpp takes apart again, so the path words,
 * the number formats and the ".flac" and ".wav" endings must stay in step with its route table.
 * Media addresses share one prefix made of host, port and token, and differ in what follows. Two
 * optional callbacks decide whether a 16-bit address exists and whether a retro track shows its
 * own cover.
 */
#include "server/media_urls.hpp"

#include "retro/formats.hpp"
#include "util/utf8.hpp"

#include <algorithm>
#include <cmath>
#include <filesystem>

namespace corvane::server {
namespace {

bool is_audio(const library::Track& track) {
  return track.kind.empty() || track.kind == "audio";
}

}  // namespace

// The kind is asked first, and the path only when the kind gives no extension: an audio file
// "Song.FLAC" yields ".flac", and a path without an extension yields an empty text.
std::string served_extension(const library::Track& track) {
  if (const auto kind = retro::parse_kind(track.kind)) {
    if (const auto extension = retro::output_ext(*kind)) return std::string(*extension);
  }
  const auto u8 = std::filesystem::path(std::u8string(track.path.begin(), track.path.end()))
                      .extension()
                      .u8string();
  return util::ascii_lower(std::string_view(reinterpret_cast<const char*>(u8.data()), u8.size()));
}

MediaUrls::MediaUrls(int port, std::string token,
                     std::function<bool(const library::Track&)> needs_compat,
                     std::function<bool()> demo_covers)
    : port_(port),
      token_(std::move(token)),
      needs_compat_(std::move(needs_compat)),
      demo_covers_(std::move(demo_covers)) {}

std::string MediaUrls::base_url(std::string_view host) const {
  return "http://" + std::string(host) + ":" + std::to_string(port_);
}

std::string MediaUrls::media(std::string_view host) const {
  return base_url(host) + "/m/" + token_ + "/";
}

std::string MediaUrls::track_url(const library::Track& track, std::string_view host) const {
  // Track 42 with a FLAC file ends in "track/42.flac". The route drops the extension before it
  // reads the id.
  return media(host) + "track/" + std::to_string(track.id) + served_extension(track);
}

std::optional<std::string> MediaUrls::compat_url(const library::Track& track,
                                                 std::string_view host) const {
  if (!needs_compat_ || !needs_compat_(track)) return std::nullopt;
  return media(host) + "compat/" + std::to_string(track.id) + ".flac";
}

std::string MediaUrls::pcm_url(const library::Track& track, double seconds,
                               std::string_view host) const {
  // Clamped far below the 64-bit limit: no route takes more than six digits anyway.
  const auto whole = std::isfinite(seconds) && seconds > 0
                         ? static_cast<std::int64_t>(std::min(seconds, 1e12))
                         : 0;
  return media(host) + "pcm/" + std::to_string(track.id) + "/" + std::to_string(whole) + ".wav";
}

std::string MediaUrls::cover_url(std::int64_t album_id, std::string_view host) const {
  return media(host) + "cover/" + std::to_string(album_id);
}

std::optional<std::string> MediaUrls::track_cover_url(const library::Track& track,
                                                      std::optional<std::int64_t> album_id,
                                                      std::string_view host) const {
  // The address carries the track's id here, but the album's id in the fallback below; the two
  // route words, "tcover" and "cover", keep them apart.
  if (!is_audio(track) && demo_covers_ && demo_covers_()) {
    return media(host) + "tcover/" + std::to_string(track.id);
  }
  if (!album_id) return std::nullopt;
  return cover_url(*album_id, host);
}

}  // namespace corvane::server
