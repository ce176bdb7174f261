#pragma once
// The program's local HTTP server: the interface pages for the window, the audio and covers for
// the window and the network speakers, and the focus request of a second instance.

#include "library/library.hpp"
#include "server/cover_source.hpp"
#include "server/http_server.hpp"
#include "server/live_source.hpp"
#include "server/media_urls.hpp"
#include "server/render_source.hpp"
#include "server/request_handler.hpp"
#include "util/audio_source.hpp"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace corvane::server {

class MediaServer {
 public:
  // Seconds that a cover request may wait for a cover being downloaded.
  static constexpr double COVER_WAIT = 8;

  struct Options {
    std::filesystem::path web;  // the interface folder ("web" beside the program)
    CoverSource covers;         // without it, cover routes answer 404
    RenderSource render;        // without it, retro tracks and 16-bit versions are unavailable
    // Whether a path lies inside the music folders (read afresh at every request, so that a
    // changed setting counts at once). With it, the track routes serve a library track only when
    // its file does; without it (tests of the routes alone), every library track.
    std::function<bool(const std::string& path)> inside_music_folders;
    std::string address = "0.0.0.0";
    HttpServer::Limits limits = {};
  };

  // Draws the media token and binds `address` at `port`, or at a port chosen by the system when
  // that fails (silently; port() tells). Throws std::runtime_error when no port can be bound.
  MediaServer(library::Library& library, int port, Options options);

  // Accepts connections on a background thread from now on.
  void start() { http_.start(); }
  // Ends the accept loop; connections being served run on until the process exits.
  void stop() { http_.stop(); }

  int port() const noexcept { return http_.port(); }
  // 16 random bytes as URL-safe Base64 (22 characters), new at every start.
  const std::string& token() const noexcept { return token_; }
  const std::filesystem::path& web_folder() const noexcept { return web_; }
  library::Library& library() noexcept { return library_; }

  // The key a focus request must carry and what it does; both unset until start-up sets them.
  void set_focus_key(std::string key);
  void set_on_focus(std::function<void()> action);
  // When a key and an action are set and `key` equals the key (constant time), runs the action on
  // the calling thread and returns true.
  bool focus(std::string_view key);

  // The live relay that the live route serves, set once by start-up; until then (and in a build
  // without it) every live address is unknown. Returns a copy, safe on any thread.
  void set_live(LiveSource live);
  // Takes the relay back (its owner is going away); connections already streaming run on.
  void clear_live();
  std::shared_ptr<const LiveSource> live() const;

  // ---- Addresses (host "127.0.0.1" unless the address facing a device is given) ----
  const MediaUrls& urls() const noexcept { return urls_; }
  std::string base_url(std::string_view host = LOOPBACK) const { return urls_.base_url(host); }
  std::string track_url(const library::Track& t, std::string_view host = LOOPBACK) const {
    return urls_.track_url(t, host);
  }
  std::optional<std::string> compat_url(const library::Track& t,
                                        std::string_view host = LOOPBACK) const {
    return urls_.compat_url(t, host);
  }
  std::string pcm_url(const library::Track& t, double seconds,
                      std::string_view host = LOOPBACK) const {
    return urls_.pcm_url(t, seconds, host);
  }
  std::string cover_url(std::int64_t album_id, std::string_view host = LOOPBACK) const {
    return urls_.cover_url(album_id, host);
  }
  std::optional<std::string> track_cover_url(const library::Track& t,
                                             std::optional<std::int64_t> album_id,
                                             std::string_view host = LOOPBACK) const {
    return urls_.track_cover_url(t, album_id, host);
  }

  // ---- What the routes serve (called on connection threads, several at once) ----

  // Whether the track routes may serve this track's file: a library track only inside the music
  // folders (a restored or edited database may name any file); an ephemeral track was made from a
  // file of a recognised kind that the user opened or that a list names, and is served as it is.
  bool may_serve(const library::Track& track) const;

  // The bytes of a track: its own file for kind "audio" (with `compat`, the 16-bit version when it
  // needs one); the conversion for a retro kind. With `early` (asked by the interface pages only)
  // a retro track may come as its rendered WAV before its MP3 is finished. Throws
  // retro::RenderError (no conversion service: "conversion indisponible", or the conversion's
  // message) or std::filesystem::filesystem_error (missing or unreadable file).
  std::unique_ptr<AudioSource> audio_source(const library::Track& track, bool compat,
                                            bool early = false);
  // Prepares a track before a speaker asks for it: a retro conversion (waited for with
  // `for_sonos`), or with `for_sonos` the 16-bit version of a high-resolution file. Nothing
  // without the conversion service.
  void warm(const library::Track& track, bool for_sonos);
  // Replaces the conversion service's background list; nothing without it.
  void prefetch(const std::vector<library::Track>& tracks, bool compat);
  // Whether retro tracks can be converted at all.
  bool has_renderer() const noexcept { return static_cast<bool>(render_.source); }
  // The track decoded to WAV from `seconds` on. Throws retro::RenderError (no conversion service
  // for retro kinds, or the decoder's message).
  std::unique_ptr<AudioSource> pcm_source(const library::Track& track, double seconds);
  // The cover service's image for an album or a track, waiting up to COVER_WAIT seconds.
  std::optional<CoverImage> cover_for_album(std::int64_t album_id);
  std::optional<CoverImage> cover_for_track(std::int64_t track_id);

 private:
  library::Library& library_;
  const std::string token_;
  const std::filesystem::path web_;
  const CoverSource covers_;
  const RenderSource render_;
  const std::function<bool(const std::string&)> inside_music_folders_;
  RequestHandler handler_;
  HttpServer http_;
  MediaUrls urls_;

  std::mutex focus_mutex_;  // focus_key_ and on_focus_ are set once at start-up, read by requests
  std::string focus_key_;
  std::function<void()> on_focus_;
  mutable std::mutex live_mutex_;  // live_ is set once at start-up, read by requests
  std::shared_ptr<const LiveSource> live_;
};

}  // namespace corvane::server
