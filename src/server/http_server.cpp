#include "server/http_server.hpp"

#include "platform/socket_io.hpp"
#include "util/thread_name.hpp"

#include <utility>  // before Asio (std::exchange)

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/error.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/http/write.hpp>
#include <boost/system/system_error.hpp>

#include <sys/resource.h>

#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <future>
#include <initializer_list>
#include <list>
#include <mutex>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <thread>
#include <vector>

namespace corvane::server {
namespace {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace http = boost::beast::http;
using tcp = net::ip::tcp;
using error_code = boost::system::error_code;

// How long the destructor waits for connection threads to leave.
constexpr auto DRAIN_WAIT = std::chrono::seconds(5);
// Threads that accept clients and answer refused ones; each connection's thread does its own I/O.
constexpr int IO_THREADS = 2;
// Descriptors kept out of the connections' share: the library, logs, conversions, the window.
constexpr std::uint64_t RESERVED_DESCRIPTORS = 128;
// Clients refused by address whose answer is still being written; beyond it they are cut at once.
constexpr std::size_t MAX_REFUSING = 64;
// How long a connection must have waited for its request before a newcomer may take its place:
// one just accepted may have its request already on the way.
constexpr auto EVICT_GRACE = std::chrono::seconds(1);
// The longest time the answer to a refused client may take to leave.
constexpr auto REFUSAL_WRITE = std::chrono::seconds(2);

// One client connection, served by a thread of its own that makes every read and write on the
// socket itself (see platform/socket_io.hpp); the handler code can block.
struct Connection {
  explicit Connection(tcp::socket client) : socket(std::move(client)) {}

  // From any thread: ends the wait in progress on the connection's thread, which then finds the
  // stream ended. The descriptor itself closes with the connection, so it cannot change hands
  // while the connection's thread still uses it.
  void close() {
    error_code ignored;
    socket.shutdown(tcp::socket::shutdown_both, ignored);
  }

  platform::SocketHandle handle() { return socket.native_handle(); }

  tcp::socket socket;
  std::string peer;
  // Guarded by the server's mutex: since when the connection waits for a request's header, and
  // whether the server closed it to make room for a new client.
  std::optional<std::chrono::steady_clock::time_point> waiting_since;
  bool evicted = false;
};

}  // namespace

std::size_t connection_cap(std::uint64_t descriptor_limit) {
  // Two servers; each connection holds its socket and a file or a pipe.
  const std::uint64_t share = descriptor_limit > RESERVED_DESCRIPTORS * 2
                                  ? (descriptor_limit - RESERVED_DESCRIPTORS) / 4
                                  : 16;
  return static_cast<std::size_t>(std::clamp<std::uint64_t>(share, 16, 4096));
}

struct HttpServer::State {
  Handler handler;
  Limits limits;
  Refusal refusal;
  net::io_context io;
  net::executor_work_guard<net::io_context::executor_type> work{io.get_executor()};
  // The acceptor and its timers are used on this strand only (their handlers run there, and
  // start, stop and resume post to it): the I/O threads never touch them at once.
  net::strand<net::io_context::executor_type> acceptor_strand{net::make_strand(io)};
  tcp::acceptor acceptor{acceptor_strand};
  net::steady_timer retry{acceptor_strand};
  net::steady_timer held_retry{acceptor_strand};  // looks again for a place for the held client
  std::vector<std::thread> io_threads;

  std::size_t cap = 0;  // connections held at once, evicted ones not counted

  mutable std::mutex mutex;  // guards the fields below and the connections' waiting state
  std::condition_variable drained;
  std::list<std::shared_ptr<Connection>> connections;
  std::size_t live = 0;             // connections not evicted
  std::size_t refusing = 0;         // refused clients whose answer is being written
  std::optional<tcp::socket> held;  // accepted at the cap, waiting for a connection to end
  bool accepting = false;
  bool closing = false;

  // Handlers queued on `io` hold the state by plain pointer: they run only on the I/O threads,
  // which the server joins before it lets go of the state. Connection threads share ownership.
  void accept();
  // On an I/O thread. Starts serving the client, or holds it when the server is full (then
  // returns false and accepting pauses).
  bool launch(tcp::socket socket);
  // On an I/O thread, after a connection ended: serves a held client and accepts again.
  void resume();
  // On an I/O thread: answers a client that `admit` refuses and closes it, with no thread.
  void refuse_early(tcp::socket socket, const std::string& peer);
  // Under `mutex`: closes the connection that has waited longest for its request, if any.
  bool evict_oldest_waiting_locked();
  std::weak_ptr<State> weak_self;
};

namespace {

// Beast's synchronous reads over a connection's socket, on the connection's thread; each wait
// for bytes ends at the deadline of the part of the request being read.
class RequestReader {
 public:
  explicit RequestReader(platform::SocketHandle socket) : socket_(socket) {}

  void until(std::chrono::steady_clock::time_point deadline) { deadline_ = deadline; }

  template <class Buffers>
  std::size_t read_some(const Buffers& buffers, error_code& ec) {
    ec = {};
    for (auto it = net::buffer_sequence_begin(buffers); it != net::buffer_sequence_end(buffers);
         ++it) {
      const net::mutable_buffer buffer = *it;
      if (buffer.size() == 0) continue;
      const auto got =
          platform::receive(socket_, {static_cast<char*>(buffer.data()), buffer.size()}, deadline_);
      if (got.error == std::errc::timed_out) {
        ec = beast::error::timeout;
      } else if (got.error) {
        ec = error_code(got.error.value(), boost::system::system_category());
      } else if (got.bytes == 0) {
        ec = net::error::eof;
      }
      return got.bytes;
    }
    return 0;
  }

  template <class Buffers>
  std::size_t read_some(const Buffers& buffers) {
    error_code ec;
    const auto n = read_some(buffers, ec);
    if (ec) throw boost::system::system_error(ec);
    return n;
  }

 private:
  platform::SocketHandle socket_;
  std::chrono::steady_clock::time_point deadline_;
};

class Responder final : public HttpResponder {
 public:
  // For a HEAD request (`head`), the headers are sent and any body is left out.
  Responder(Connection& connection, const HttpServer::Limits& limits, unsigned version,
            bool keep_alive, bool head)
      : c_(connection), limits_(limits), version_(version), keep_alive_(keep_alive), head_(head) {}

  void start(int status, const HttpHeaders& headers, std::optional<std::uint64_t> length) override {
    auto response = make(status, headers);
    if (length) {
      response.content_length(*length);
      expected_ = *length;
    } else if (status != 204 && status != 304) {
      keep_alive_ = false;  // the body ends when the connection closes
    }
    send_header(response);
  }

  void start_chunked(int status, const HttpHeaders& headers) override {
    auto response = make(status, headers);
    response.chunked(true);
    chunked_ = true;
    hold_ = false;  // a stream's first bytes may be long in coming
    send_header(response);
  }

  void hold_header() override { hold_ = true; }

  void write(std::string_view bytes) override {
    if (head_) return;
    if (chunked_) {
      if (bytes.empty()) return;
      // Framed by hand: the size in upper-case hexadecimal, as the speakers' own servers send it.
      char size[24];
      const int n = std::snprintf(size, sizeof size, "%zX\r\n", bytes.size());
      send({std::string_view(size, static_cast<std::size_t>(n)), bytes, "\r\n"});
    } else {
      check_length(bytes.size());
      if (!header_.empty()) {
        // The held header and the first bytes in one system call.
        send({header_, bytes});
        header_.clear();
      } else {
        send({bytes});
      }
    }
    sent_ += bytes.size();
  }

  std::uint64_t write_file(int fd, std::uint64_t offset, std::uint64_t length) override {
    if (head_ || chunked_ || !platform::can_send_file()) {
      return HttpResponder::write_file(fd, offset, length);
    }
    check_length(length);
    const auto sent =
        platform::send_file(c_.handle(), header_, fd, offset, length, CHUNK, limits_.write_timeout);
    header_.clear();
    sent_ += sent.bytes;
    check(sent.error);
    return sent.bytes;
  }

  void finish() override {
    if (head_ || !chunked_ || finished_) return;
    send({"0\r\n\r\n"});
    finished_ = true;
  }

  // Sends a header still held (an answer without body bytes).
  void flush() {
    if (header_.empty()) return;
    send({header_});
    header_.clear();
  }

  void close_after() override { keep_alive_ = false; }
  bool started() const override { return started_; }

  // Whether the connection may carry another request after this answer.
  bool reusable() const {
    if (!keep_alive_) return false;
    if (head_) return true;
    if (chunked_) return finished_;
    return !expected_ || sent_ == *expected_;
  }

 private:
  http::response<http::empty_body> make(int status, const HttpHeaders& headers) {
    if (started_) throw std::logic_error("response already started");
    http::response<http::empty_body> response(static_cast<http::status>(status), version_);
    for (const auto& [name, value] : headers) response.insert(name, value);
    return response;
  }

  // The status line and the fields as one block of text: sent at once, or held for the body.
  void send_header(http::response<http::empty_body>& response) {
    started_ = true;
    response.keep_alive(keep_alive_);
    header_.reserve(256);
    header_ = "HTTP/1.";
    header_ += response.version() == 10 ? '0' : '1';
    header_ += ' ';
    header_ += std::to_string(response.result_int());
    header_ += ' ';
    header_.append(response.reason().data(), response.reason().size());
    header_ += "\r\n";
    for (const auto& field : response) {
      header_.append(field.name_string().data(), field.name_string().size());
      header_ += ": ";
      header_.append(field.value().data(), field.value().size());
      header_ += "\r\n";
    }
    header_ += "\r\n";
    const bool body_follows = expected_ && *expected_ > 0 && !head_;
    if (!(hold_ && body_follows)) flush();
  }

  void check_length(std::uint64_t more) const {
    if (expected_ && sent_ + more > *expected_) {
      throw std::logic_error("response body longer than its Content-Length");
    }
  }

  // Sends the parts in order, in as few system calls as the socket allows.
  void send(std::initializer_list<std::string_view> parts) {
    check(platform::send_all(c_.handle(), {parts.begin(), parts.size()}, limits_.write_timeout));
  }

  void check(std::error_code ec) {
    if (ec) {
      keep_alive_ = false;
      throw ClientGone(ec.message());
    }
  }

  Connection& c_;
  const HttpServer::Limits& limits_;
  unsigned version_;
  bool keep_alive_;
  const bool head_;
  bool started_ = false;
  bool chunked_ = false;
  bool finished_ = false;
  bool hold_ = false;
  std::string header_;  // a header not sent yet
  std::optional<std::uint64_t> expected_;
  std::uint64_t sent_ = 0;
};

// Keeps an answer as the bytes that a connection would carry, for clients refused before any
// thread is spent on them.
class Recorder final : public HttpResponder {
 public:
  void start(int status, const HttpHeaders& headers, std::optional<std::uint64_t>) override {
    response_.result(static_cast<unsigned>(status));
    for (const auto& [name, value] : headers) response_.insert(name, value);
    started_ = true;
  }
  void start_chunked(int status, const HttpHeaders& headers) override {
    start(status, headers, std::nullopt);
  }
  void write(std::string_view bytes) override { response_.body().append(bytes); }
  void finish() override {}
  void close_after() override {}
  bool started() const override { return started_; }

  // The status line, headers and body, with the body's length and "Connection: close".
  std::string text() {
    response_.version(11);
    response_.keep_alive(false);
    response_.prepare_payload();
    std::ostringstream out;
    out << response_;
    return std::move(out).str();
  }

 private:
  http::response<http::string_body> response_;
  bool started_ = false;
};

// The answer to a request that could not be read (status only unless the server has its own
// refusal), then the connection closes.
void refuse(Connection& c, const HttpServer::State& state, int status) {
  Responder responder(c, state.limits, 11, false, false);
  try {
    if (state.refusal) {
      state.refusal(status, c.peer, responder);
      if (responder.started()) return;
    }
    send_status(responder, status);
  } catch (const std::exception&) {
  }
}

bool is_http_error(const error_code& ec) {
  return ec.category() == beast::http::make_error_code(http::error::bad_target).category();
}

HttpRequest to_request(http::request<http::string_body>&& message, const std::string& peer) {
  HttpRequest request;
  request.method = std::string(message.method_string());
  request.target = std::string(message.target());
  request.peer = peer;
  for (const auto& field : message) {
    request.headers.emplace_back(std::string(field.name_string()), std::string(field.value()));
  }
  request.body = std::move(message.body());
  return request;
}

// Marks the connection as waiting for a request's header (the first to go when the server is
// full), or as busy.
void set_waiting(HttpServer::State& state, Connection& c, bool waiting);

void serve(const std::shared_ptr<HttpServer::State>& state, Connection& c) {
  const auto& limits = state->limits;
  const auto header_timeout = std::min(limits.header_timeout, limits.read_timeout);
  beast::flat_buffer buffer;
  RequestReader reader(c.handle());
  for (;;) {
    http::request_parser<http::string_body> parser;
    parser.header_limit(static_cast<std::uint32_t>(limits.header_limit));
    parser.body_limit(limits.body_limit);
    // The header must come soon; the body, if any, within the whole request's time.
    const auto started = std::chrono::steady_clock::now();
    error_code ec;
    set_waiting(*state, c, true);
    reader.until(started + header_timeout);
    http::read_header(reader, buffer, parser, ec);
    set_waiting(*state, c, false);
    if (!ec && !parser.is_done()) {
      reader.until(started + limits.read_timeout);
      http::read(reader, buffer, parser, ec);
    }
    if (ec == http::error::header_limit) return refuse(c, *state, 431);
    if (ec == http::error::body_limit) return refuse(c, *state, 413);
    if (ec == http::error::end_of_stream || ec == http::error::partial_message) return;
    if (ec && is_http_error(ec)) return refuse(c, *state, 400);
    if (ec) return;  // timed out, reset, or closed by the server

    auto message = parser.release();
    const unsigned version = message.version();
    const bool keep_alive = message.keep_alive();
    const bool head = message.method() == http::verb::head;
    const auto request = to_request(std::move(message), c.peer);
    Responder responder(c, limits, version, keep_alive, head);
    try {
      state->handler(request, responder);
      if (!responder.started()) send_status(responder, 500);
      responder.flush();
    } catch (const ClientGone&) {
      return;
    } catch (const std::exception&) {
      if (responder.started()) return;  // the promised answer cannot be completed
      try {
        responder.close_after();
        send_status(responder, 500);
      } catch (const std::exception&) {
      }
      return;
    }
    if (!responder.reusable()) return;
  }
}

void set_waiting(HttpServer::State& state, Connection& c, bool waiting) {
  std::lock_guard lock(state.mutex);
  if (waiting) {
    if (!c.waiting_since) c.waiting_since = std::chrono::steady_clock::now();
  } else {
    c.waiting_since.reset();
  }
}

std::uint64_t descriptor_limit() {
  rlimit limit{};
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return 1 << 20;
  return limit.rlim_cur;
}

}  // namespace

void HttpServer::State::accept() {
  acceptor.async_accept(net::make_strand(io), [this](error_code ec, tcp::socket socket) {
    if (ec == net::error::operation_aborted || !acceptor.is_open()) return;
    if (ec) {
      // Out of descriptors or a similar passing failure: try again shortly instead of spinning.
      retry.expires_after(std::chrono::milliseconds(100));
      retry.async_wait([this](error_code wait) {
        if (!wait && acceptor.is_open()) accept();
      });
      return;
    }
    if (launch(std::move(socket))) accept();
  });
}

bool HttpServer::State::evict_oldest_waiting_locked() {
  std::shared_ptr<Connection> oldest;
  const auto now = std::chrono::steady_clock::now();
  for (const auto& connection : connections) {
    if (connection->evicted || !connection->waiting_since) continue;
    if (now - *connection->waiting_since < EVICT_GRACE) continue;
    if (!oldest || *connection->waiting_since < *oldest->waiting_since) oldest = connection;
  }
  if (!oldest) return false;
  oldest->evicted = true;
  --live;
  oldest->close();
  return true;
}

void HttpServer::State::refuse_early(tcp::socket socket, const std::string& peer) {
  {
    std::lock_guard lock(mutex);
    if (refusing >= MAX_REFUSING) return;  // the socket closes as it goes
    ++refusing;
  }
  Recorder recorder;
  try {
    if (refusal) refusal(403, peer, recorder);
    if (!recorder.started()) send_status(recorder, 403);
  } catch (const std::exception&) {
  }
  struct Refused {
    beast::tcp_stream stream;
    std::string text;
  };
  auto refused =
      std::make_shared<Refused>(Refused{beast::tcp_stream(std::move(socket)), recorder.text()});
  refused->stream.expires_after(REFUSAL_WRITE);
  net::async_write(refused->stream, net::buffer(refused->text),
                   [this, refused](error_code, std::size_t) {
                     error_code ignored;
                     refused->stream.socket().shutdown(tcp::socket::shutdown_both, ignored);
                     refused->stream.close();
                     std::lock_guard lock(mutex);
                     --refusing;
                   });
}

void HttpServer::State::resume() {
  std::optional<tcp::socket> client;
  {
    std::lock_guard lock(mutex);
    if (!held) return;
    client = std::move(held);
    held.reset();
  }
  if (launch(std::move(*client)) && acceptor.is_open()) accept();
}

bool HttpServer::State::launch(tcp::socket socket) {
  error_code ec;
  const auto remote = socket.remote_endpoint(ec);
  if (ec) return true;
  auto self = weak_self.lock();
  if (!self) return true;
  const auto peer = remote.address().to_string();
  if (limits.admit && !limits.admit(peer)) {
    refuse_early(std::move(socket), peer);
    return true;
  }
  std::list<std::shared_ptr<Connection>>::iterator entry;
  std::shared_ptr<Connection> connection;
  {
    std::lock_guard lock(mutex);
    if (closing) return true;
    if (live >= cap && !evict_oldest_waiting_locked()) {
      // Every connection is busy: this client waits, and accepting pauses until one ends or one
      // has waited long enough for its request to give way.
      held.emplace(std::move(socket));
      held_retry.expires_after(EVICT_GRACE);
      held_retry.async_wait([this](error_code ec) {
        if (!ec) resume();
      });
      return false;
    }
    // Each answer's last segment goes out at once: with Nagle's wait, a body sent after its header
    // waited for the client's delayed acknowledgement of the header, about 40 ms on a kept-alive
    // connection.
    error_code ignored;  // a socket without the option still works, only slower
    socket.set_option(tcp::no_delay(true), ignored);
    connection = std::make_shared<Connection>(std::move(socket));
    connection->peer = peer;
    connection->waiting_since = std::chrono::steady_clock::now();  // for its first request
    entry = connections.insert(connections.end(), connection);
    ++live;
  }
  auto finish = [](const std::shared_ptr<State>& state, std::shared_ptr<Connection>& connection,
                   std::list<std::shared_ptr<Connection>>::iterator entry) {
    connection->close();
    bool resume = false;
    {
      std::lock_guard lock(state->mutex);
      if (!connection->evicted) --state->live;
      resume = state->held.has_value();
    }
    connection.reset();  // before the state, whose I/O context the socket belongs to
    std::lock_guard lock(state->mutex);
    state->connections.erase(entry);
    state->drained.notify_all();
    if (resume) net::post(state->acceptor_strand, [state = state.get()] { state->resume(); });
  };
  try {
    std::thread([self, connection, entry, finish]() mutable {
      util::name_this_thread("http conn");
      platform::block_broken_pipe_signal();
      try {
        if (!platform::make_non_blocking(connection->handle())) serve(self, *connection);
      } catch (...) {
        // Nothing of one connection may end the process.
      }
      finish(self, connection, entry);
    }).detach();
  } catch (const std::system_error&) {
    finish(self, connection, entry);  // no thread to be had: drop this client, serve the others
  }
  return true;
}

HttpServer::HttpServer(const std::string& address, int port, Handler handler, bool fall_back,
                       Limits limits, Refusal refusal)
    : state_(std::make_shared<State>()) {
  state_->weak_self = state_;
  state_->handler = std::move(handler);
  state_->limits = limits;
  state_->refusal = std::move(refusal);
  state_->cap =
      limits.max_connections ? limits.max_connections : connection_cap(descriptor_limit());
  error_code ec;
  const auto ip = net::ip::make_address(address, ec);
  if (ec) throw std::runtime_error("invalid address " + address);
  auto bind = [&](int wanted) {
    error_code e;
    auto& acceptor = state_->acceptor;
    if (acceptor.is_open()) acceptor.close(e);
    acceptor.open(ip.is_v4() ? tcp::v4() : tcp::v6(), e);
#ifndef _WIN32
    // On Windows this option would let another program take the port; elsewhere it only allows
    // a restart while old connections linger.
    if (!e) acceptor.set_option(net::socket_base::reuse_address(true), e);
#endif
    if (!e) acceptor.bind({ip, static_cast<unsigned short>(wanted)}, e);
    if (!e) acceptor.listen(net::socket_base::max_listen_connections, e);
    return e;
  };
  ec = port > 0 && port < 65536 ? bind(port) : make_error_code(net::error::invalid_argument);
  if (ec && fall_back) ec = bind(0);
  if (ec) throw std::runtime_error(ec.message());
  port_ = state_->acceptor.local_endpoint().port();
  for (int i = 0; i < IO_THREADS; ++i) {
    state_->io_threads.emplace_back([state = state_.get()] {
      util::name_this_thread("http io");
      state->io.run();
    });
  }
}

HttpServer::~HttpServer() {
  stop();
  std::unique_lock lock(state_->mutex);
  state_->closing = true;
  for (const auto& connection : state_->connections) connection->close();
  state_->drained.wait_for(lock, DRAIN_WAIT, [&] { return state_->connections.empty(); });
  lock.unlock();
  state_->work.reset();
  state_->io.stop();
  for (auto& thread : state_->io_threads) thread.join();
}

std::size_t HttpServer::connections() const {
  std::lock_guard lock(state_->mutex);
  return state_->connections.size();
}

std::size_t HttpServer::max_connections() const {
  return state_->cap;
}

void HttpServer::start() {
  std::lock_guard lock(state_->mutex);
  if (state_->accepting || state_->closing || !state_->acceptor.is_open()) return;
  state_->accepting = true;
  net::post(state_->acceptor_strand, [state = state_.get()] { state->accept(); });
}

void HttpServer::stop() {
  std::promise<void> done;
  auto ended = done.get_future();
  net::post(state_->acceptor_strand, [this, &done] {
    error_code ignored;
    state_->acceptor.close(ignored);
    state_->retry.cancel();
    state_->held_retry.cancel();
    done.set_value();
  });
  ended.wait();
  std::lock_guard lock(state_->mutex);
  state_->accepting = false;
}

}  // namespace corvane::server
