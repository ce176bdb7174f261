#pragma once
// One HTTP request as the request handlers see it, and the way they answer it. Kept free of the
// HTTP library so that handlers and their tests need none of its headers.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace corvane::server {

// The largest block read from a file and written to a socket at once.
inline constexpr std::size_t CHUNK = 65536;

using HttpHeaders = std::vector<std::pair<std::string, std::string>>;

struct HttpRequest {
  std::string method;  // "GET", "HEAD", ...
  std::string target;  // as sent: path and query
  std::string peer;    // the client's address, as text
  HttpHeaders headers;
  std::string body;

  // The value of the first header of that name (compared without case), or nullopt.
  std::optional<std::string> header(std::string_view name) const;
  bool is_head() const { return method == "HEAD"; }
};

// Thrown by HttpResponder::write when the client has gone away (reset, closed, timed out).
class ClientGone : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The answer to one request, written in order: one start call, then the body through write (never
// for HEAD), then finish for a chunked body. Every call may throw ClientGone.
class HttpResponder {
 public:
  virtual ~HttpResponder() = default;

  // Status line and headers. With a length, `Content-Length` is set and exactly that many body
  // bytes are expected; a body that ends short closes the connection. Without one, a 204 has no
  // body and any other status sends a body that the closing of the connection ends.
  virtual void start(int status, const HttpHeaders& headers,
                     std::optional<std::uint64_t> length) = 0;
  // Status line and headers with `Transfer-Encoding` "chunked"; each write is one chunk (empty
  // ones are skipped) and finish sends the last chunk.
  virtual void start_chunked(int status, const HttpHeaders& headers) = 0;
  virtual void write(std::string_view bytes) = 0;
  // Sends `length` bytes of the open file `fd` from `offset` as body bytes, in blocks of at most
  // CHUNK, and returns how many it sent: fewer when the file ends early (it shrank). This one
  // reads the file and writes what it read; a server may send straight from the file instead.
  virtual std::uint64_t write_file(int fd, std::uint64_t offset, std::uint64_t length);
  // Asks that the header of the next start be kept until the first body bytes (or the end of the
  // answer), so that both leave together. For answers whose body follows at once.
  virtual void hold_header() {}
  virtual void finish() = 0;
  // The connection closes after this response (a promised length can no longer be met).
  virtual void close_after() = 0;
  // Whether start or start_chunked has been called.
  virtual bool started() const = 0;
};

// Reads `length` bytes of the open file `fd` from `offset` in blocks of at most CHUNK and hands
// each to `write`; returns how many it read, fewer when the file ends early (it shrank).
std::uint64_t copy_file_blocks(int fd, std::uint64_t offset, std::uint64_t length,
                               const std::function<void(std::string_view)>& write);

// Status only, with `Content-Length` 0 and `Cache-Control` "no-store".
void send_status(HttpResponder& responder, int status);

// A body held in memory with its `Content-Length`; for HEAD, the same headers and no body.
void send_bytes(HttpResponder& responder, const HttpRequest& request, int status,
                HttpHeaders headers, std::string_view body);

}  // namespace corvane::server
