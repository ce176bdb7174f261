#pragma once
// A small HTTP/1.1 server: an accept loop and one thread per connection, persistent connections,
// time limits on every read and write. What each request gets is up to the handler.

#include "server/http_exchange.hpp"

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>

namespace corvane::server {

// Time and size limits of every connection.
struct HttpLimits {
  // The longest wait for a whole request, from the end of the previous answer (idle clients)
  // or from its first byte (clients that trickle).
  std::chrono::milliseconds read_timeout = std::chrono::seconds(30);
  // The longest time one block may take to leave (a client that stopped reading).
  std::chrono::milliseconds write_timeout = std::chrono::seconds(300);
  std::size_t header_limit = 64 * 1024;  // larger headers get 431
  std::size_t body_limit = 1024 * 1024;  // larger bodies get 413
};

class HttpServer {
 public:
  // Runs on the connection's own thread, several at once. It answers through the responder; a
  // handler that throws before answering gets 500 sent for it, one that throws after starting the
  // answer gets the connection closed. ClientGone from the responder may simply pass through.
  using Handler = std::function<void(const HttpRequest&, HttpResponder&)>;

  using Limits = HttpLimits;

  // Answers a request refused before it reaches the handler (431 headers too large, 413 body over
  // the limit, decided from its Content-Length before the body is read, 400 unreadable), given the
  // status and the client's address; the connection closes afterwards. Runs on the connection's
  // thread. Without one, such requests get the status alone.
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
