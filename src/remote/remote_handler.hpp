#pragma once
// The remote server's requests: GET "/" sends the phone to the interface, other GET and HEAD
// requests are the media server's (interface pages public), POST requests pair or call.

#include "server/http_exchange.hpp"
#include "server/request_handler.hpp"

#include <nlohmann/json.hpp>

#include <optional>
#include <semaphore>
#include <string>
#include <string_view>
#include <vector>

namespace corvane::server {
class MediaServer;
}

namespace corvane::remote {

class RemoteAccess;

// Calls whose answers grow with the library that run at once, from being computed to being sent;
// the others wait their turn. Each may hold a whole-library answer in memory.
inline constexpr std::ptrdiff_t HEAVY_CALLS = 2;

// A request body as JSON: null when empty, nothing when it is not JSON or nests too deep.
std::optional<nlohmann::json> parse_body(std::string_view body);

// The token of an Authorization value "Bearer <token>" ("Bearer " exactly, the token trimmed of
// blanks), or nothing.
std::optional<std::string> bearer_token(const std::optional<std::string>& authorization);

class RemoteHandler {
 public:
  RemoteHandler(RemoteAccess& remote, server::MediaServer& media);

  // Answers one request on the connection's thread. Writes only the pairing and refused-call log
  // lines, never a token. May throw server::ClientGone.
  void handle(const server::HttpRequest& request, server::HttpResponder& responder) const;

  // The answer to a request refused before its body was read (see HttpServer::Refusal).
  static void refuse(int status, const std::string& peer, server::HttpResponder& responder);

 private:
  void post(const server::HttpRequest& request, server::HttpResponder& responder) const;
  void pairing(const server::HttpRequest& request, server::HttpResponder& responder,
               nlohmann::json body) const;
  void rpc(const server::HttpRequest& request, server::HttpResponder& responder,
           const std::string& method, nlohmann::json body) const;

  RemoteAccess& remote_;
  server::RequestHandler media_routes_;
  mutable std::counting_semaphore<HEAVY_CALLS> heavy_{HEAVY_CALLS};
};

}  // namespace corvane::remote
