#include "server/request_handler.hpp"

#include "retro/render_error.hpp"
#include "server/client_filter.hpp"
#include "server/file_source.hpp"
#include "server/media_server.hpp"
#include "server/range.hpp"
#include "server/ui_files.hpp"
#include "util/digest.hpp"

#include <filesystem>
#include <utility>

namespace corvane::server {
namespace {

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::string percent_decode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size()) {
      const int high = hex_value(text[i + 1]);
      const int low = hex_value(text[i + 2]);
      if (high >= 0 && low >= 0) {
        out += static_cast<char>(high * 16 + low);
        i += 2;
        continue;
      }
    }
    out += text[i];
  }
  return out;
}

bool all_digits(std::string_view text) {
  for (const char c : text) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

bool is_loopback(std::string_view ip) {
  return ip.starts_with("127.") || ip == "::1" || ip.starts_with("::ffff:127.");
}

// A name of one to `digits` digits followed by `suffix`; its number.
std::optional<std::int64_t> numbered(std::string_view name, std::size_t digits,
                                     std::string_view suffix) {
  if (!name.ends_with(suffix)) return std::nullopt;
  name.remove_suffix(suffix.size());
  if (name.empty() || name.size() > digits || !all_digits(name)) return std::nullopt;
  return std::stoll(std::string(name));
}

}  // namespace

std::vector<std::string> path_segments(std::string_view target) {
  const auto query = target.find('?');
  const auto path = percent_decode(target.substr(0, query));
  std::vector<std::string> segments;
  std::size_t begin = 0;
  while (begin <= path.size()) {
    auto end = path.find('/', begin);
    if (end == std::string::npos) end = path.size();
    if (end > begin) segments.push_back(path.substr(begin, end - begin));
    begin = end + 1;
  }
  return segments;
}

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
    length = range.last - range.first + 1;
    headers.emplace_back("Content-Range", "bytes " + std::to_string(range.first) + "-" +
                                              std::to_string(range.last) + "/" +
                                              std::to_string(*size));
  }
  auto* file = dynamic_cast<FileSource*>(&source);
  if (file) responder.hold_header();  // its body follows at once
  responder.start(status, headers, length);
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
  if (!is_allowed_client(request.peer)) return send_status(responder, 403);
  if (request.method != "GET" && request.method != "HEAD") {
    return responder.start(405, {{"Allow", "GET, HEAD"}, {"Cache-Control", "no-store"}}, 0);
  }
  const auto s = path_segments(request.target);

  if (!s.empty() && s[0] == "ui") {
    if (!ui_public_ && !is_loopback(request.peer)) return send_status(responder, 403);
    return ui(request, responder, {s.begin() + 1, s.end()});
  }
  if (s.size() == 3 && s[0] == "app" && s[1] == "focus" && is_loopback(request.peer) &&
      server_.focus(s[2])) {
    return responder.start(204, {}, std::nullopt);
  }
  if (s.size() == 3 && s[0] == "live") {
    // This build has no live relay: every live address is unknown.
    return send_status(responder, 404);
  }
  if (s.size() == 5 && s[0] == "m" && s[2] == "pcm" && token_matches(s[1])) {
    const auto id = parse_id(s[3]);
    const auto seconds = numbered(s[4], 6, ".wav");
    if (id && seconds) return pcm(request, responder, *id, *seconds);
    return send_status(responder, 404);
  }
  if (s.size() == 4 && s[0] == "m" && token_matches(s[1])) {
    std::string_view name = s[3];
    const auto dot = name.rfind('.');
    if (dot != std::string_view::npos && dot > 0) name = name.substr(0, dot);
    const auto id = parse_id(name);
    if (!id) return send_status(responder, 404);
    if (s[2] == "track") return track(request, responder, *id, false, asks_early(request.target));
    if (s[2] == "compat") return track(request, responder, *id, true);
    if (s[2] == "cover") return cover(request, responder, *id, false);
    if (s[2] == "tcover") return cover(request, responder, *id, true);
  }
  send_status(responder, 404);
}

void RequestHandler::ui(const HttpRequest& request, HttpResponder& responder,
                        const std::vector<std::string>& segments) const {
  auto file = read_ui_file(server_.web_folder(), segments);
  if (!file) return send_status(responder, 404);
  send_bytes(responder, request, 200,
             {{"Content-Type", file->content_type}, {"Cache-Control", file->cache_control}},
             file->bytes);
}

bool asks_early(std::string_view target) {
  const auto query = target.find('?');
  if (query == std::string_view::npos) return false;
  std::string_view rest = target.substr(query + 1);
  while (!rest.empty()) {
    const auto end = rest.find('&');
    if (rest.substr(0, end) == EARLY_QUERY) return true;
    if (end == std::string_view::npos) break;
    rest.remove_prefix(end + 1);
  }
  return false;
}

void RequestHandler::track(const HttpRequest& request, HttpResponder& responder, std::int64_t id,
                           bool compat, bool early) const {
  const auto record = server_.library().track(id);
  if (!record) return send_status(responder, 404);
  std::unique_ptr<AudioSource> source;
  try {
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
  if (!record) return send_status(responder, 404);
  std::unique_ptr<AudioSource> source;
  try {
    source = server_.pcm_source(*record, static_cast<double>(seconds));
  } catch (const retro::RenderError&) {
    return send_status(responder, 415);
  } catch (const std::filesystem::filesystem_error&) {
    return send_status(responder, 404);
  }
  const auto size = source->size();
  responder.start(200, {{"Content-Type", "audio/wav"}, {"Cache-Control", "no-store"}}, size);
  if (request.is_head()) return;  // the source closes its decoder when it goes
  try {
    source->copy([&](std::string_view bytes) { responder.write(bytes); }, 0, size.value_or(0));
  } catch (const retro::RenderError&) {
    responder.close_after();
  }
}

void RequestHandler::cover(const HttpRequest& request, HttpResponder& responder, std::int64_t id,
                           bool of_track) const {
  const auto image = of_track ? server_.cover_for_track(id) : server_.cover_for_album(id);
  if (!image) return send_status(responder, 404);
  send_bytes(responder, request, 200,
             {{"Content-Type", image->mime_type},
              {"Cache-Control", of_track ? "max-age=3600" : "max-age=86400"}},
             image->bytes);
}

}  // namespace corvane::server
