#include "server/http_exchange.hpp"

#include "util/utf8.hpp"

namespace corvane::server {

std::optional<std::string> HttpRequest::header(std::string_view name) const {
  const auto wanted = util::ascii_lower(name);
  for (const auto& [key, value] : headers) {
    if (util::ascii_lower(key) == wanted) return value;
  }
  return std::nullopt;
}

void send_status(HttpResponder& responder, int status) {
  responder.start(status, {{"Cache-Control", "no-store"}}, 0);
}

void send_bytes(HttpResponder& responder, const HttpRequest& request, int status,
                HttpHeaders headers, std::string_view body) {
  responder.start(status, headers, body.size());
  if (!request.is_head() && !body.empty()) responder.write(body);
}

}  // namespace corvane::server
