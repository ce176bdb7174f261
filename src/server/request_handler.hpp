#pragma once
// The routes of the media server, for GET and HEAD: interface files, focus, live stream, decoded
// audio, tracks and covers. The remote server reuses it with the interface made public.

#include "server/http_exchange.hpp"
#include "util/audio_source.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace corvane::server {

class MediaServer;

// How path_segments treats "%xx" escapes.
enum class PathDecoding {
  percent_decoded,  // decoded before the split (an invalid escape stays as it is): file names
  as_sent,          // left as they are: fixed words that never need an escape
};

// The request path with its query removed, split on "/" with empty segments dropped.
std::vector<std::string> path_segments(std::string_view target, PathDecoding decoding);

// An optional "-" and one to twelve digits, as a number; nothing for anything else.
std::optional<std::int64_t> parse_id(std::string_view text);

// Sends an audio source as the answer to a track request: whole or the asked byte range (200 or
// 206, 416 for a refused range) when its size is known, chunked otherwise. A conversion that fails
// during the copy, or a source that ends short, closes the connection.
void send_source(const HttpRequest& request, HttpResponder& responder, AudioSource& source);

// The query parameter by which the interface pages ask for a retro track's early form (its rendered
// WAV while the MP3 is encoded); speakers never send it and get the finished MP3.
inline constexpr std::string_view EARLY_QUERY = "early=1";
// Whether the request target's query holds EARLY_QUERY as one of its parameters.
bool asks_early(std::string_view target);

class RequestHandler {
 public:
  // `ui_public` false: the interface files go to the computer itself only; true (the remote
  // server): to every allowed client.
  RequestHandler(MediaServer& server, bool ui_public);

  // Answers one request; runs on the connection's thread. Never logs. May throw ClientGone.
  void handle(const HttpRequest& request, HttpResponder& responder) const;
  void operator()(const HttpRequest& request, HttpResponder& responder) const {
    handle(request, responder);
  }

 private:
  // One route of the table: the path's segments ("*" stands for any one segment, a last "**" for
  // any rest, none included) and what answers a match. `answer` returns false to pass the request
  // on to the routes below (404 after the last).
  struct Route {
    std::vector<std::string_view> pattern;
    bool (*answer)(const RequestHandler& self, const HttpRequest& request, HttpResponder& responder,
                   const std::vector<std::string>& segments);
  };
  static const std::vector<Route>& routes();
  // The file route of an "m/<token>/<kind>/<id>[.ext]" path: a track, its compatible form, an
  // album's or a track's cover. False for another kind or a wrong token.
  static bool media_file(const RequestHandler& self, const HttpRequest& request,
                         HttpResponder& responder, const std::vector<std::string>& segments);

  void ui(const HttpRequest& request, HttpResponder& responder,
          const std::vector<std::string>& segments) const;
  void track(const HttpRequest& request, HttpResponder& responder, std::int64_t id, bool compat,
             bool early = false) const;
  void pcm(const HttpRequest& request, HttpResponder& responder, std::int64_t id,
           std::int64_t seconds) const;
  void cover(const HttpRequest& request, HttpResponder& responder, std::int64_t id,
             bool of_track) const;
  void live(const HttpRequest& request, HttpResponder& responder, std::int64_t generation) const;
  bool token_matches(std::string_view token) const;

  MediaServer& server_;
  bool ui_public_;
};

}  // namespace corvane::server
