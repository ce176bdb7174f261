/*
 * Ties the routes to the library, the conversion service and the cover service. The HTTP server
 * hands each request to the handler, which calls back here for a source of bytes or an image. The
 * services are optional functions, so methods test them before use and then throw, return nothing
 * or do nothing. Requests run on several threads; what changes after construction, the focus key
 * with its action and the live relay, is kept behind two mutexes and read as copies.
 */
#include "server/media_server.hpp"

#include "retro/render_error.hpp"
#include "server/file_source.hpp"
#include "server/pcm_source.hpp"
#include "util/digest.hpp"
#include "util/language.hpp"
#include "util/random.hpp"

#include <utility>

namespace corvane::server {
namespace {

bool is_audio(const library::Track& track) {
  return track.kind.empty() || track.kind == "audio";
}

// Reads the text as UTF-8 whatever the platform. A path built straight from a std::string would be
// taken in the native narrow encoding, which on Windows is a code page.
std::filesystem::path utf8_path(const std::string& text) {
  return std::filesystem::path(std::u8string(text.begin(), text.end()));
}

retro::RenderError unavailable() {
  return retro::RenderError(tr("conversion indisponible"));
}

}  // namespace

// Members are built in the order the class declares them, and that order matters: `urls_` reads
// `token_`, `covers_` and the port of `http_`, which may differ from the `port` asked for. The
// handler's `false` keeps the interface pages to loopback clients.
MediaServer::MediaServer(library::Library& library, int port, Options options)
    : library_(library),
      token_(util::random_token(16)),
      web_(std::move(options.web)),
      covers_(std::move(options.covers)),
      render_(std::move(options.render)),
      inside_music_folders_(std::move(options.inside_music_folders)),
      handler_(*this, false),
      http_(
          options.address, port,
          [this](const HttpRequest& request, HttpResponder& responder) {
            handler_.handle(request, responder);
          },
          true, options.limits),
      urls_(http_.port(), token_, needs_compat_version, covers_.demo_covers) {}

void MediaServer::set_focus_key(std::string key) {
  std::lock_guard lock(focus_mutex_);
  focus_key_ = std::move(key);
}

void MediaServer::set_on_focus(std::function<void()> action) {
  std::lock_guard lock(focus_mutex_);
  on_focus_ = std::move(action);
}

void MediaServer::set_live(LiveSource live) {
  // Wrapped before the lock is taken, to keep the lock short. A request that already holds the
  // previous pointer goes on using that object.
  auto shared = std::make_shared<const LiveSource>(std::move(live));
  std::lock_guard lock(live_mutex_);
  live_ = std::move(shared);
}

void MediaServer::clear_live() {
  std::lock_guard lock(live_mutex_);
  live_.reset();
}

std::shared_ptr<const LiveSource> MediaServer::live() const {
  std::lock_guard lock(live_mutex_);
  return live_;
}

bool MediaServer::focus(std::string_view key) {
  std::string wanted;
  std::function<void()> action;
  {
    // Copied under the lock and run after it is released, so the action may take its time or call
    // the setters without blocking them.
    std::lock_guard lock(focus_mutex_);
    wanted = focus_key_;
    action = on_focus_;
  }
  // An unset key is refused before the comparison, so it never matches whatever the request
  // carries.
  if (wanted.empty() || !action || !util::constant_time_equal(key, wanted)) return false;
  action();
  return true;
}

bool MediaServer::may_serve(const library::Track& track) const {
  // A negative id marks an ephemeral track.
  if (track.id < 0 || !inside_music_folders_) return true;
  return inside_music_folders_(track.path);
}

std::unique_ptr<AudioSource> MediaServer::audio_source(const library::Track& track, bool compat,
                                                       bool early) {
  if (is_audio(track)) {
    // When any of these conditions fails, the track's own file is served, even if `compat` was
    // asked for.
    if (compat && render_.compat && needs_compat_version(track))
      return std::make_unique<FileSource>(render_.compat(track));
    return std::make_unique<FileSource>(utf8_path(track.path));
  }
  // `source` decides whether conversion exists at all; `early` is only a variant of it and falls
  // back to it when unset.
  if (!render_.source) throw unavailable();
  auto converted = early && render_.early ? render_.early(track) : render_.source(track);
  if (auto* path = std::get_if<std::filesystem::path>(&converted))
    return std::make_unique<FileSource>(*path);
  // A conversion still running: ownership of its source moves out of the variant to the caller.
  return std::move(std::get<std::unique_ptr<AudioSource>>(converted));
}

void MediaServer::warm(const library::Track& track, bool for_sonos) {
  if (!render_.warm) return;
  if (!is_audio(track)) return render_.warm(track, for_sonos);
  // The result is dropped: the call is made so that the 16-bit version exists by the time the
  // speaker asks.
  if (for_sonos && render_.compat && needs_compat_version(track)) render_.compat(track);
}

void MediaServer::prefetch(const std::vector<library::Track>& tracks, bool compat) {
  if (render_.prefetch) render_.prefetch(tracks, compat);
}

std::unique_ptr<AudioSource> MediaServer::pcm_source(const library::Track& track, double seconds) {
  if (is_audio(track)) return open_pcm_source(utf8_path(track.path), seconds);
  if (!render_.source) throw unavailable();
  // Decoding from a position needs the whole file: the conversion is waited for.
  render_.warm(track, true);
  auto converted = render_.source(track);
  const auto* path = std::get_if<std::filesystem::path>(&converted);
  // A source over a running conversion cannot be opened at a position, so only a path is accepted
  // here.
  if (!path) throw unavailable();
  return open_pcm_source(*path, seconds);
}

std::optional<CoverImage> MediaServer::cover_for_album(std::int64_t album_id) {
  if (!covers_.album) return std::nullopt;
  return covers_.album(album_id, COVER_WAIT);
}

std::optional<CoverImage> MediaServer::cover_for_track(std::int64_t track_id) {
  if (!covers_.track) return std::nullopt;
  return covers_.track(track_id, COVER_WAIT);
}

}  // namespace corvane::server
