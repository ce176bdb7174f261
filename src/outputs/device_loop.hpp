#pragma once
// The one I/O loop of the long-lived device connections (a HEOS system's command and event
// connections): one thread, "dev-loop", runs an Asio io_context; every connection has a strand of
// its own and every operation a timer of its own.
//
// Callers on other threads use blocking calls: an operation starts on its connection's strand
// and the caller waits for its outcome. A call made on the loop thread itself would wait for
// ever and is refused (std::logic_error). Connections of another shape (a framed TLS channel)
// sit beside LineConnection on the same loop, with the same strand and timer per operation.
//
// stop() (also run by the destructor) closes every connection, so that every operation pending
// fails at once, refuses later ones, and joins the thread.

#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace corvane::outputs {

// A device operation that failed. what() is a French text for the user.
class DeviceIoError : public std::runtime_error {
 public:
  enum class Reason {
    closed,     // the peer or the program closed the connection, or the loop stopped
    timed_out,  // the operation's time-out passed (the connection is closed with it)
    too_long,   // a line past the connection's cap (the connection is closed with it)
    failed,     // anything else (refused, unreachable, an address that is none)
  };
  DeviceIoError(Reason reason, const std::string& message)
      : std::runtime_error(message), reason_(reason) {}
  Reason reason() const noexcept { return reason_; }

 private:
  Reason reason_;
};

class DeviceLoop {
 public:
  class Core;

  // Starts the loop thread.
  DeviceLoop();
  // stop().
  ~DeviceLoop();
  DeviceLoop(const DeviceLoop&) = delete;
  DeviceLoop& operator=(const DeviceLoop&) = delete;

  // Closes every connection (their pending operations fail with Reason::closed), refuses every
  // later operation and waits for the loop thread. Idempotent; never call it on the loop thread.
  void stop();
  bool stopped() const;

  // For the connections: the loop's shared state, which they keep alive while they exist.
  const std::shared_ptr<Core>& core() const { return core_; }

 private:
  std::shared_ptr<Core> core_;
};

// A TCP connection that exchanges lines of text, on a DeviceLoop. Blocking calls for threads
// other than the loop's; one operation at a time per connection (a read and a write from two
// threads at once is a caller's bug), except close(), which any thread may call at any time.
class LineConnection {
 public:
  // `max_line`: the most bytes of one line, its end of line excluded.
  LineConnection(DeviceLoop& loop, std::size_t max_line);
  // close().
  ~LineConnection();
  LineConnection(const LineConnection&) = delete;
  LineConnection& operator=(const LineConnection&) = delete;

  // Connects to an IP address. Throws DeviceIoError.
  void connect(const std::string& host, unsigned short port, std::chrono::milliseconds timeout);
  // Sends `line` followed by CR LF. Throws DeviceIoError.
  void write_line(std::string_view line, std::chrono::milliseconds timeout);
  // The next line without its "\n" or "\r\n". Without a time-out it waits until a line comes,
  // the connection fails or is closed. Throws DeviceIoError.
  std::string read_line(std::optional<std::chrono::milliseconds> timeout);
  // Closes the connection: the operation in progress, and every later one, fails at once.
  void close() noexcept;

 private:
  struct State;
  std::shared_ptr<State> state_;
};

}  // namespace corvane::outputs
