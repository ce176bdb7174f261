#pragma once
// A small HTTP/1.1 server: an accept loop and one thread per connection, persistent connections,
// time limits on every read and write. What each request gets is up to the handler.

#include "platform/network.hpp"
#include "server/http_exchange.hpp"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace corvane::server {

// How many connections one server holds at most when the process may open `descriptor_limit`
// files: room for two servers whose every connection also has a file or a pipe open, beside a
// reserve for the library, logs and conversions. 224 for the usual limit of 1,024.
std::size_t connection_cap(std::uint64_t descriptor_limit);

// Time and size limits of every connection.
struct HttpLimits {
  // The longest wait for a request's header, from the end of the previous answer (idle clients)
  // or from the moment the connection was accepted. Never longer than read_timeout.
  std::chrono::milliseconds header_timeout = std::chrono::seconds(10);
  // The longest wait for a whole request, from the end of the previous answer (idle clients)
  // or from its first byte (clients that trickle).
  std::chrono::milliseconds read_timeout = std::chrono::seconds(30);
  // The longest time one block may take to leave (a client that stopped reading).
  std::chrono::milliseconds write_timeout = std::chrono::seconds(300);
  std::size_t header_limit = 64 * 1024;  // larger headers get 431
  std::size_t body_limit = 1024 * 1024;  // larger bodies get 413
  // Connections held at once; 0 takes connection_cap of the process's descriptor limit. At the
  // cap, a new client takes the place of the one that has waited longest (a second at least) for
  // its request, or waits in the system's queue until a connection ends.
  std::size_t max_connections = 0;
  // The clients served, judged by address right after accept; the others get 403 (through the
  // refusal) and the connection closes before anything is read.
  std::function<bool(const std::string& peer)> admit = [](const std::string& peer) {
    return platform::is_allowed_client(peer);
  };
};

class HttpServer {
 public:
  // Runs on the connection's own thread, several at once. It answers through the responder; a
  // handler that throws before answering gets 500 sent for it, one that throws after starting the
  // answer gets the connection closed. ClientGone from the responder may simply pass through.
  using Handler = std::function<void(const HttpRequest&, HttpResponder&)>;

  using Limits = HttpLimits;

  // Answers a request refused before it reaches the handler (431 headers too large, 413 body over
  // the limit, decided from its Content-Length before the body is read, 400 unreadable, 403 a
  // client that `admit` refuses), given the status and the client's address; the connection closes
  // afterwards. Runs on the connection's thread, except for 403, where it runs on an I/O thread
  // and must only write its answer (which is sent afterwards). Without one, such requests get the
  // status alone.
  using Refusal = std::function<void(int status, const std::string& peer, HttpResponder&)>;

  // Binds `address` (an IPv4 or IPv6 literal) at `port`. When that bind fails and `fall_back` is
  // set, binds a port chosen by the system instead, silently. Throws std::runtime_error with the
  // system's reason when no bind succeeds.
  HttpServer(const std::string& address, int port, Handler handler, bool fall_back = true,
             Limits limits = {}, Refusal refusal = {});
  // Stops accepting, closes the connections still open and waits a few seconds for their threads
  // to leave the handler; the handler must stay valid that long.
  ~HttpServer();
  HttpServer(const HttpServer&) = delete;
  HttpServer& operator=(const HttpServer&) = delete;

  // The port really bound.
  int port() const noexcept { return port_; }
  // The connections open now (those being closed included).
  std::size_t connections() const;
  // The most connections held at once.
  std::size_t max_connections() const;

  // Starts accepting on a background thread. Connection threads are detached: none of them keeps
  // the process alive.
  void start();
  // Ends the accept loop and waits until it has ended. Connections being served run on.
  void stop();

  struct State;  // shared with the connection threads, defined where the server is built

 private:
  std::shared_ptr<State> state_;
  int port_ = 0;
};

}  // namespace corvane::server
