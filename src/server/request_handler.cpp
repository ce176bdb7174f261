/*
 * Answers GET and HEAD requests. The client's address and the method are checked first, then the
 * path is split and the route table is tried in order; a route that returns true has answered, and
 * false lets the search go on, ending in 404. Media routes look up the record, ask the media
 * server for a source and turn its exceptions into status codes. That has to happen before the
 * header is sent: afterwards a failure can only be shown by closing the connection.
 */
#include "server/request_handler.hpp"

#include "platform/network.hpp"
#include "retro/render_error.hpp"
#include "server/file_source.hpp"
#include "server/media_server.hpp"
#include "server/range.hpp"
#include "server/ui_files.hpp"
#include "util/digest.hpp"
#include "util/text.hpp"
#include "util/url_text.hpp"

#include <filesystem>
#include <utility>

namespace corvane::server {
namespace {

// True for an empty text too, so callers test for emptiness themselves.
bool all_digits(std::string_view text) {
  for (const char c : text) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

// The last form is an IPv4 loopback address as an IPv6 socket reports it.
bool is_loopback(std::string_view ip) {
  return ip.starts_with("127.") || ip == "::1" || ip.starts_with("::ffff:127.");
}

// A name of one to `digits` digits followed by `suffix`; its number.
std::optional<std::int64_t> numbered(std::string_view name, std::size_t digits,
                                     std::string_view suffix) {
  if (!name.ends_with(suffix)) return std::nullopt;
  name.remove_suffix(suffix.size());
  // The digit limit also keeps std::stoll in range; the callers allow 9 and 6 digits. Leading
  // zeros pass, so "007.wav" is 7.
  if (name.empty() || name.size() > digits || !all_digits(name)) return std::nullopt;
  return std::stoll(std::string(name));
}

// Whether `segments` fit `pattern` (see RequestHandler::Route).
bool matches(const std::vector<std::string_view>& pattern,
             const std::vector<std::string>& segments) {
  // "**" stands for zero or more remaining segments, hence the minus one: {"ui", "**"} also fits
  // "ui" alone.
  if (!pattern.empty() && pattern.back() == "**") {
    if (segments.size() < pattern.size() - 1) return false;
  } else if (segments.size() != pattern.size()) {
    return false;
  }
  for (std::size_t i = 0; i < pattern.size() && pattern[i] != "**"; ++i)
    if (pattern[i] != "*" && pattern[i] != segments[i]) return false;
  return true;
}

}  // namespace

std::vector<std::string> path_segments(std::string_view target, PathDecoding decoding) {
  // The query is cut off before decoding, so an encoded "?" stays part of the path. An encoded "/"
  // is decoded before the split and does separate segments.
  const auto sent = target.substr(0, target.find('?'));
  const std::string path =
      decoding == PathDecoding::percent_decoded ? util::percent_decode(sent) : std::string(sent);
  std::vector<std::string> segments;
  for (const std::string_view segment : util::split(path, '/')) segments.emplace_back(segment);
  return segments;
}

// Accepts a minus sign because ephemeral tracks have negative ids: "-17" gives -17. Twelve digits
// at most, which keeps std::stoll from overflowing.
std::optional<std::int64_t> parse_id(std::string_view text) {
  const bool negative = text.starts_with('-');
  if (negative) text.remove_prefix(1);
  if (text.empty() || text.size() > 12 || !all_digits(text)) return std::nullopt;
  const auto value = std::stoll(std::string(text));
  return negative ? -value : value;
}

void send_source(const HttpRequest& request, HttpResponder& responder, AudioSource& source) {
  const auto type = source.content_type();
  const auto size = source.size();
  // Without a known size there is nothing to measure a range against, so the Range header is
  // ignored and the body goes out in chunks.
  if (!size) {
    responder.start_chunked(200, {{"Content-Type", type}, {"Cache-Control", "no-store"}});
    if (request.is_head()) return;
    try {
      source.copy([&](std::string_view bytes) { responder.write(bytes); }, 0, 0);
    } catch (const retro::RenderError&) {
      return responder.close_after();  // no last chunk: the client sees the stream broken
    }
    return responder.finish();
  }

  const auto range = parse_range(request.header("Range").value_or(""), *size);
  if (range.kind == RangeRequest::Kind::refused) {
    return responder.start(
        416, {{"Content-Range", "bytes */" + std::to_string(*size)}, {"Cache-Control", "no-store"}},
        0);
  }
  std::uint64_t first = 0;
  std::uint64_t length = *size;
  HttpHeaders headers{{"Content-Type", type}, {"Accept-Ranges", "bytes"}};
  int status = 200;
  if (range.kind == RangeRequest::Kind::partial) {
    status = 206;
    first = range.first;
    // Both ends are inclusive, hence the plus one: 0 to 99 is 100 bytes.
    length = range.last - range.first + 1;
    headers.emplace_back("Content-Range", "bytes " + std::to_string(range.first) + "-" +
                                              std::to_string(range.last) + "/" +
                                              std::to_string(*size));
  }
  auto* file = dynamic_cast<FileSource*>(&source);
  if (file) responder.hold_header();  // its body follows at once
  responder.start(status, headers, length);
  // A HEAD answer keeps the status and length that GET would have. `length` is 0 only for an empty
  // source sent whole, as a partial range holds at least one byte.
  if (request.is_head() || length == 0) return;
  if (file) {
    file->send(responder, first, length);  // one that shrank meanwhile ends short
    return;
  }
  try {
    source.copy([&](std::string_view bytes) { responder.write(bytes); }, first, length);
  } catch (const retro::RenderError&) {
    responder.close_after();  // the promised length can no longer be met
  } catch (const std::filesystem::filesystem_error&) {
    responder.close_after();
  }
}

RequestHandler::RequestHandler(MediaServer& server, bool ui_public)
    : server_(server), ui_public_(ui_public) {}

bool RequestHandler::token_matches(std::string_view token) const {
  return util::constant_time_equal(token, server_.token());
}

void RequestHandler::handle(const HttpRequest& request, HttpResponder& responder) const {
  // Comes before everything else, so a client that is not allowed gets 403 whatever it asks for.
  if (!platform::is_allowed_client(request.peer)) return send_status(responder, 403);
  if (request.method != "GET" && request.method != "HEAD") {
    return responder.start(405, {{"Allow", "GET, HEAD"}, {"Cache-Control", "no-store"}}, 0);
  }
  const auto s = path_segments(request.target, PathDecoding::percent_decoded);
  for (const Route& route : routes())
    if (matches(route.pattern, s) && route.answer(*this, request, responder, s)) return;
  send_status(responder, 404);
}

const std::vector<RequestHandler::Route>& RequestHandler::routes() {
  using Segments = std::vector<std::string>;
  // Built once, on the first request; the language makes that initialisation safe between threads.
  // No two patterns fit the same path, so a route that returns false leads to 404.
  static const std::vector<Route> table{
      // The interface files: to the computer itself, or to every allowed client when public.
      {{"ui", "**"},
       [](const RequestHandler& self, const HttpRequest& request, HttpResponder& responder,
          const Segments& s) {
         if (!self.ui_public_ && !is_loopback(request.peer))
           send_status(responder, 403);
         else
           self.ui(request, responder, {s.begin() + 1, s.end()});
         return true;
       }},
      // A second start asks the running one, from the computer itself, to show its window.
      {{"app", "focus", "*"},
       [](const RequestHandler& self, const HttpRequest& request, HttpResponder& responder,
          const Segments& s) {
         // A wrong key or another computer gets the same 404 as an unknown address.
         if (!is_loopback(request.peer) || !self.server_.focus(s[2])) return false;
         // No length is given, since a 204 answer has no body.
         responder.start(204, {}, std::nullopt);
         return true;
       }},
      // The live relay's endless MP3 of one generation.
      {{"live", "*", "*"},
       [](const RequestHandler& self, const HttpRequest& request, HttpResponder& responder,
          const Segments& s) {
         const auto generation = numbered(s[2], 9, ".mp3");
         if (!self.token_matches(s[1]) || !generation)
           send_status(responder, 404);
         else
           self.live(request, responder, *generation);
         return true;
       }},
      // Decoded audio from a whole second on, as WAV.
      {{"m", "*", "pcm", "*", "*"},
       [](const RequestHandler& self, const HttpRequest& request, HttpResponder& responder,
          const Segments& s) {
         if (!self.token_matches(s[1])) return false;
         const auto id = parse_id(s[3]);
         const auto seconds = numbered(s[4], 6, ".wav");
         // Past the token check the route answers for itself, with 404 when the id or the seconds
         // cannot be read.
         if (id && seconds)
           self.pcm(request, responder, *id, *seconds);
         else
           send_status(responder, 404);
         return true;
       }},
      {{"m", "*", "*", "*"}, &RequestHandler::media_file},
  };
  return table;
}

bool RequestHandler::media_file(const RequestHandler& self, const HttpRequest& request,
                                HttpResponder& responder, const std::vector<std::string>& s) {
  if (!self.token_matches(s[1])) return false;
  std::string_view name = s[3];
  const auto dot = name.rfind('.');
  // Only the last extension is dropped, unchecked against the file: "42.flac" and "42" both mean
  // 42. A name that starts with its only dot stays whole and fails as an id.
  if (dot != std::string_view::npos && dot > 0) name = name.substr(0, dot);
  const auto id = parse_id(name);
  if (!id) {
    send_status(responder, 404);
    return true;
  }
  const std::string& kind = s[2];
  // Only this route looks at the query; a 16-bit request never asks for the early form.
  if (kind == "track")
    self.track(request, responder, *id, false, asks_early(request.target));
  else if (kind == "compat")
    self.track(request, responder, *id, true);
  else if (kind == "cover")
    self.cover(request, responder, *id, false);
  else if (kind == "tcover")
    self.cover(request, responder, *id, true);
  else
    return false;
  return true;
}

void RequestHandler::ui(const HttpRequest& request, HttpResponder& responder,
                        const std::vector<std::string>& segments) const {
  auto file = read_ui_file(server_.web_folder(), segments);
  if (!file) return send_status(responder, 404);
  send_bytes(responder, request, 200,
             {{"Content-Type", file->content_type}, {"Cache-Control", file->cache_control}},
             file->bytes);
}

void RequestHandler::live(const HttpRequest& request, HttpResponder& responder,
                          std::int64_t generation) const {
  // This copy keeps the LiveSource object alive for the whole stream, even if clear_live() runs
  // meanwhile.
  const auto relay = server_.live();
  if (!relay) return send_status(responder, 404);
  const HttpHeaders headers{{"Content-Type", "audio/mpeg"},
                            {"Cache-Control", "no-store"},
                            {"icy-name", "Corvane"},
                            {"Connection", "close"}};
  // Answered before subscribing, so a HEAD request takes no queue; the generation is not checked
  // for it either.
  if (request.is_head()) return responder.start(200, headers, std::nullopt);
  auto queue = relay->subscribe(generation);
  if (!queue) return send_status(responder, 404);
  // Released however the stream ends, the client going away included.
  struct Release {
    const LiveSource& relay;
    const std::shared_ptr<LiveQueue>& queue;
    ~Release() { relay.unsubscribe(queue); }
  } release{*relay, queue};
  // The stream has no length, so the closing of the connection is what marks its end.
  responder.close_after();
  responder.start(200, headers, std::nullopt);
  auto last_piece = relay->clock();
  for (;;) {
    // Waits no longer than `poll`, so that the silence test below gets its turn even when nothing
    // arrives.
    auto item = queue->take(relay->poll);
    if (auto* piece = std::get_if<std::string>(&item)) {
      responder.write(*piece);
      last_piece = relay->clock();
    } else if (std::holds_alternative<LiveQueue::End>(item)) {
      return;
    } else if (relay->clock() - last_piece >= relay->silence_end) {
      return;
    }
  }
}

bool asks_early(std::string_view target) {
  const auto query = target.find('?');
  if (query == std::string_view::npos) return false;
  std::string_view rest = target.substr(query + 1);
  while (!rest.empty()) {
    const auto end = rest.find('&');
    // Compares whole parameters, undecoded: for "?a=1&b=2" it tests "a=1", then "b=2". A longer
    // parameter that merely contains the wanted text does not count.
    if (rest.substr(0, end) == EARLY_QUERY) return true;
    if (end == std::string_view::npos) break;
    rest.remove_prefix(end + 1);
  }
  return false;
}

void RequestHandler::track(const HttpRequest& request, HttpResponder& responder, std::int64_t id,
                           bool compat, bool early) const {
  const auto record = server_.library().track(id);
  // An unknown id and a file outside the music folders get the same answer.
  if (!record || !server_.may_serve(*record)) return send_status(responder, 404);
  std::unique_ptr<AudioSource> source;
  try {
    // Opened before any header goes out, so a failure can still choose its status: 415 when there
    // is no usable conversion, 404 when the file is missing or unreadable.
    source = server_.audio_source(*record, compat, early);
  } catch (const retro::RenderError&) {
    return send_status(responder, 415);
  } catch (const std::filesystem::filesystem_error&) {
    return send_status(responder, 404);
  }
  send_source(request, responder, *source);
}

void RequestHandler::pcm(const HttpRequest& request, HttpResponder& responder, std::int64_t id,
                         std::int64_t seconds) const {
  const auto record = server_.library().track(id);
  if (!record || !server_.may_serve(*record)) return send_status(responder, 404);
  std::unique_ptr<AudioSource> source;
  try {
    source = server_.pcm_source(*record, static_cast<double>(seconds));
  } catch (const retro::RenderError&) {
    return send_status(responder, 415);
  } catch (const std::filesystem::filesystem_error&) {
    return send_status(responder, 404);
  }
  const auto size = source->size();
  // Always 200 with the full body: the position is already in the address, so the Range header is
  // not read here. `size` may be absent.
  responder.start(200, {{"Content-Type", "audio/wav"}, {"Cache-Control", "no-store"}}, size);
  if (request.is_head()) return;  // the source closes its decoder when it goes
  try {
    source->copy([&](std::string_view bytes) { responder.write(bytes); }, 0, size.value_or(0));
  } catch (const retro::RenderError&) {
    // The header has gone out by now, so a decoding failure can only cut the connection short.
    responder.close_after();
  }
}

void RequestHandler::cover(const HttpRequest& request, HttpResponder& responder, std::int64_t id,
                           bool of_track) const {
  // May hold this connection's thread for up to COVER_WAIT seconds while a cover is being
  // downloaded.
  const auto image = of_track ? server_.cover_for_track(id) : server_.cover_for_album(id);
  if (!image) return send_status(responder, 404);
  send_bytes(responder, request, 200,
             {{"Content-Type", image->mime_type},
              {"Cache-Control", of_track ? "max-age=3600" : "max-age=86400"}},
             image->bytes);
}

}  // namespace corvane::server
