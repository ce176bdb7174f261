/*
 * Turns HTTP requests from phones into calls on RemoteAccess and answers in JSON. handle() sends
 * POST to post(), which checks the peer, the body's size and its JSON before choosing pairing() or
 * rpc() by path; the root page is redirected to the interface, and the rest goes to the media
 * routes. rpc() demands a paired token before it looks at the method, and limits heavy calls with
 * the heavy_ semaphore. refuse() answers for requests the server turns down before they reach
 * handle().
 */
#include "remote/remote_handler.hpp"

#include "platform/network.hpp"
#include "remote/remote_access.hpp"
#include "util/json_read.hpp"
#include "util/json_text.hpp"
#include "util/language.hpp"
#include "util/log.hpp"
#include "util/text.hpp"

#include <algorithm>
#include <iterator>
#include <utility>

namespace corvane::remote {
namespace {

using Json = nlohmann::json;

// A JSON answer; `text` is sent as it is.
void send_json_text(server::HttpResponder& responder, const server::HttpRequest* request,
                    int status, std::string_view text) {
  const server::HttpHeaders headers{{"Content-Type", "application/json; charset=utf-8"},
                                    {"Cache-Control", "no-store"}};
  responder.start(status, headers, text.size());
  // A HEAD answer declares the full length but carries no body. A null request, as refuse()
  // passes, gets the body.
  if (!(request && request->is_head()) && !text.empty()) responder.write(text);
}

// An error answer of the remote server itself, non-ASCII characters escaped.
void send_error(server::HttpResponder& responder, const server::HttpRequest* request, int status,
                std::string_view message) {
  const Json body{{"error", message}};
  send_json_text(responder, request, status,
                 body.dump(-1, ' ', true, Json::error_handler_t::replace));
}

// A pairing entry as text: strings as they are, anything else in its JSON form.
std::string as_text(const Json& value) {
  if (value.is_string()) return value.get<std::string>();
  if (value.is_null()) return {};
  // A code sent as the number 482913 thus works like the string "482913".
  return util::json_text(value);
}

// The member `key` of an object, moved out of it (null when absent).
Json take_member(Json& object, const char* key) {
  const auto found = object.find(key);
  return found == object.end() ? Json() : std::move(*found);
}

}  // namespace

std::optional<nlohmann::json> parse_body(std::string_view body) {
  // An empty body is accepted as null rather than refused with 400: rpc() then runs with no
  // arguments, while a pairing request, which needs an object, ends in 404.
  if (body.empty()) return Json(nullptr);
  return util::read_json(body);
}

std::optional<std::string> bearer_token(const std::optional<std::string>& authorization) {
  constexpr std::string_view PREFIX = "Bearer ";
  if (!authorization || !authorization->starts_with(PREFIX)) return std::nullopt;
  // The scheme is matched in this exact case. A header with nothing after it yields an empty
  // token, which check() refuses.
  return std::string(util::trim(std::string_view(*authorization).substr(PREFIX.size())));
}

RemoteHandler::RemoteHandler(RemoteAccess& remote, server::MediaServer& media)
    : remote_(remote), media_routes_(media, true) {}

void RemoteHandler::handle(const server::HttpRequest& request,
                           server::HttpResponder& responder) const {
  if (request.method == "POST") return post(request, responder);
  if (request.method == "GET" || request.method == "HEAD") {
    // Cuts the query off, so "/?a=1" is compared as "/". Without a question mark find() gives npos
    // and the whole target is kept.
    const auto path = std::string_view(request.target).substr(0, request.target.find('?'));
    if ((path == "/" || path == "/index.html") && platform::is_allowed_client(request.peer)) {
      return responder.start(302, {{"Location", "/ui/index.html"}}, 0);
    }
  }
  media_routes_.handle(request, responder);
}

void RemoteHandler::refuse(int status, const std::string& peer, server::HttpResponder& responder) {
  // The peer comes first, so one that is not allowed gets 403 whatever was wrong with its request.
  if (!platform::is_allowed_client(peer)) return send_error(responder, nullptr, 403, "forbidden");
  if (status == 413) return send_error(responder, nullptr, 413, "too large");
  if (status == 400) return send_error(responder, nullptr, 400, "bad request");
  server::send_status(responder, status);
}

void RemoteHandler::post(const server::HttpRequest& request,
                         server::HttpResponder& responder) const {
  if (!platform::is_allowed_client(request.peer)) {
    return send_error(responder, &request, 403, "forbidden");
  }
  // Longer bodies never get here: the server refuses them from their Content-Length.
  if (request.body.size() > MAX_BODY) return send_error(responder, &request, 413, "too large");
  auto body = parse_body(request.body);
  if (!body) return send_error(responder, &request, 400, "bad request");
  const auto parts = server::path_segments(request.target, server::PathDecoding::as_sent);
  if (parts.size() == 2 && parts[0] == "remote" && parts[1] == "pair" && body->is_object()) {
    return pairing(request, responder, std::move(*body));
  }
  if (parts.size() == 3 && parts[0] == "remote" && parts[1] == "rpc") {
    return rpc(request, responder, parts[2], std::move(*body));
  }
  send_error(responder, &request, 404, "not found");
}

void RemoteHandler::pairing(const server::HttpRequest& request, server::HttpResponder& responder,
                            nlohmann::json body) const {
  const auto code = as_text(take_member(body, "code"));
  const auto name = as_text(take_member(body, "name"));
  // A wrong entry spends one of the code's attempts. Wrong, expired and absent codes look the same
  // here, so the phone gets one message for all three.
  const auto token = remote_.pair(util::trim(code), name);
  log().info("Jumelage « {} » depuis {} : {}", util::first_characters(util::trim(name), MAX_NAME),
             request.peer, token ? "accepté" : "refusé");
  if (!token) {
    return send_error(responder, &request, 403,
                      tr("Code incorrect ou expiré : demandez un nouveau code sur le PC"));
  }
  send_json_text(responder, &request, 200, Json{{"token", *token}}.dump());
}

void RemoteHandler::rpc(const server::HttpRequest& request, server::HttpResponder& responder,
                        const std::string& method, nlohmann::json body) const {
  const auto token = bearer_token(request.header("Authorization"));
  // Checked before the semaphore is touched, so an unpaired device cannot occupy a heavy place.
  if (!token || !remote_.check(*token)) {
    log().info("Appel {} refusé depuis {} : appareil non jumelé", method, request.peer);
    return send_error(responder, &request, 401, tr("Appareil non jumelé"));
  }
  const auto args = body.is_array() ? std::move(body) : Json::array();
  // A heavy call keeps its place until its answer has left: a phone that reads slowly holds one
  // answer, and no more than HEAVY_CALLS such answers exist at once.
  const bool heavy = remote_.phone_access(method) == platform::PhoneAccess::heavy;
  if (heavy) heavy_.acquire();
  struct Release {
    std::counting_semaphore<HEAVY_CALLS>* gate;
    ~Release() {
      // Runs on each way out, including the 400 below and exceptions. `result` is declared later
      // and so is destroyed first: its memory is released before the next heavy call may enter.
      if (gate) gate->release();
    }
  } release{heavy ? &heavy_ : nullptr};
  std::string result;
  try {
    result = remote_.call(method, args);
  } catch (const BadArguments&) {
    return send_error(responder, &request, 400, "bad arguments");
  }
  // Sent with 200 even when call() gives an error record, as it does for a function closed to
  // phones.
  send_json_text(responder, &request, 200, result);
}

}  // namespace corvane::remote
