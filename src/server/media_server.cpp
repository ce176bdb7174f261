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

std::filesystem::path utf8_path(const std::string& text) {
  return std::filesystem::path(std::u8string(text.begin(), text.end()));
}

retro::RenderError unavailable() {
  return retro::RenderError(tr("conversion indisponible"));
}

}  // namespace

MediaServer::MediaServer(library::Library& library, int port, Options options)
    : library_(library),
      token_(util::random_token(16)),
      web_(std::move(options.web)),
      covers_(std::move(options.covers)),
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

bool MediaServer::focus(std::string_view key) {
  std::string wanted;
  std::function<void()> action;
  {
    std::lock_guard lock(focus_mutex_);
    wanted = focus_key_;
    action = on_focus_;
  }
  if (wanted.empty() || !action || !util::constant_time_equal(key, wanted)) return false;
  action();
  return true;
}

std::unique_ptr<AudioSource> MediaServer::audio_source(const library::Track& track, bool) {
  // The 16-bit version and the retro conversions come from the conversion service; without it a
  // high-resolution file is served as it is and retro kinds cannot be served.
  if (!is_audio(track)) throw unavailable();
  return std::make_unique<FileSource>(utf8_path(track.path));
}

void MediaServer::warm(const library::Track&, bool) {}

std::unique_ptr<AudioSource> MediaServer::pcm_source(const library::Track& track, double seconds) {
  if (!is_audio(track)) throw unavailable();
  return open_pcm_source(utf8_path(track.path), seconds);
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
