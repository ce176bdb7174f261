#pragma once
// The one outbound HTTP(S) client of the program (libcurl). Every request states its limits:
// connect time-out, the longest silence while reading, a cap on the whole transfer time and on the
// body size.

#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <stdexcept>
#include <stop_token>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace corvane::platform {

using HttpHeaders = std::vector<std::pair<std::string, std::string>>;

struct HttpLimits {
  std::chrono::milliseconds connect_timeout{15000};
  // Longest time without receiving a byte (waiting for the answer included).
  std::chrono::milliseconds read_timeout{15000};
  // Longest time for the whole exchange, counted from the start of the request.
  std::chrono::milliseconds total_timeout{30000};
  std::size_t max_body = 10 * 1024 * 1024;
  long max_redirects = 8;
  bool verify_tls = true;
  // False: straight to the server, whatever proxy the environment names.
  bool use_proxy = true;
  // A PEM file of the certificate authorities to trust instead of the system's; empty: the
  // system's.
  std::string ca_file;
};

struct HttpRequest {
  std::string method = "GET";  // GET, POST, or any other verb sent as is
  std::string url;
  HttpHeaders headers;
  std::string body;  // sent for every method but GET and HEAD
  HttpLimits limits;
  std::stop_token stop;  // a requested stop aborts the transfer (TransferError::Kind::cancelled)
};

struct HttpResponse {
  long status = 0;
  std::string content_type;  // empty when the server sent none
  HttpHeaders headers;       // of the final answer after redirects; names as sent
  std::string body;
  std::string url;  // the address that answered, after redirects

  // The first header of that name (compared without case), or nothing.
  std::optional<std::string> header(std::string_view name) const;
  bool ok() const noexcept { return status >= 200 && status < 300; }
};

// Base of every failure of this client.
class HttpError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The exchange did not complete: no connection, a time-out, a body past its cap, a protocol
// failure.
class TransferError : public HttpError {
 public:
  enum class Kind {
    connection,  // name resolution, refused or dropped connection, TLS failure
    timeout,     // connect, read or total time limit
    too_large,   // body past its cap
    protocol,    // malformed answer, too many redirects, unsupported address
    cancelled,   // the request's stop token was triggered
  };
  TransferError(Kind kind, const std::string& message) : HttpError(message), kind_(kind) {}
  Kind kind() const noexcept { return kind_; }

 private:
  Kind kind_;
};

// A complete answer whose status is not 2xx; thrown by HttpResponse checks, never by `perform`.
class HttpStatusError : public HttpError {
 public:
  explicit HttpStatusError(HttpResponse response);
  long status() const noexcept { return response_.status; }
  const HttpResponse& response() const noexcept { return response_; }

 private:
  HttpResponse response_;
};

// Throws HttpStatusError unless the status is 2xx; returns the response otherwise.
HttpResponse require_success(HttpResponse response);

// Query-string form encoding: UTF-8 bytes, unreserved characters kept, space as "+", others %XX.
std::string form_encode(std::string_view text);
std::string form_encode(const std::vector<std::pair<std::string, std::string>>& pairs);
// Percent-encoding of one path segment ("/" encoded too).
std::string path_encode(std::string_view segment);

// One easy handle, reused across requests so connections are kept alive. Not thread-safe: one
// request at a time per client; give each thread its own client.
class HttpClient {
 public:
  explicit HttpClient(std::string user_agent);
  ~HttpClient();
  HttpClient(HttpClient&&) noexcept;
  HttpClient& operator=(HttpClient&&) noexcept;
  HttpClient(const HttpClient&) = delete;
  HttpClient& operator=(const HttpClient&) = delete;

  // Sends the request and returns the answer whatever its status. Throws TransferError.
  HttpResponse perform(const HttpRequest& request);

  HttpResponse get(std::string url, HttpHeaders headers = {}, HttpLimits limits = {});
  HttpResponse post(std::string url, std::string body, HttpHeaders headers = {},
                    HttpLimits limits = {});

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace corvane::platform
