// The device loop's line connection against a peer on the loopback interface: lines, the cap,
// time-outs, closing from another thread, and a stopped loop.

#include "outputs/device_loop.hpp"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <condition_variable>
#include <future>
#include <mutex>
#include <thread>

namespace corvane::outputs {
namespace {

using namespace std::chrono_literals;
using Reason = DeviceIoError::Reason;

// Accepts one connection on 127.0.0.1 and sends what the test gives it.
class Peer {
 public:
  // The port stays 0 in the bind, so the kernel picks a free one and getsockname reads it back.
  // The socket already listens when the constructor returns, so a test can connect at once.
  Peer() {
    listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof addr;
    if (::bind(listener_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        ::listen(listener_, 4) != 0 ||
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&addr), &length) != 0)
      throw std::runtime_error("peer");
    port_ = ntohs(addr.sin_port);
    accepter_ = std::thread([this] {
      // Accept blocks outside the lock; only the handover of the descriptor is guarded, so send()
      // can wait on the condition meanwhile.
      const int fd = ::accept(listener_, nullptr, nullptr);
      std::lock_guard lock(mutex_);
      fd_ = fd;
      accepted_.notify_all();
    });
  }
  // Shutting the listener down wakes an accept that never got a connection, so the join can
  // finish. After the join no other thread writes fd_, which is why it is read without the lock.
  ~Peer() {
    ::shutdown(listener_, SHUT_RDWR);
    accepter_.join();
    if (fd_ >= 0) ::close(fd_);
    ::close(listener_);
  }
  unsigned short port() const { return port_; }
  void send(const std::string& data) {
    std::unique_lock lock(mutex_);
    // A client's connect can return before accept has handed over the descriptor, so the first
    // send waits for it.
    accepted_.wait(lock, [this] { return fd_ >= 0; });
    ASSERT_EQ(::send(fd_, data.data(), data.size(), MSG_NOSIGNAL),
              static_cast<ssize_t>(data.size()));
  }

 private:
  int listener_ = -1;
  unsigned short port_ = 0;
  std::mutex mutex_;
  std::condition_variable accepted_;
  int fd_ = -1;
  std::thread accepter_;
};

// Turns the expected exception into its reason for comparison. An operation that succeeds is
// recorded as a test failure, and an exception of another type passes through.
Reason reason_of(const std::function<void()>& operation) {
  try {
    operation();
  } catch (const DeviceIoError& e) {
    return e.reason();
  }
  ADD_FAILURE() << "the operation did not fail";
  return Reason::failed;
}

TEST(DeviceLoop, LinesInOrderThenTimeOutAndTheLineCap) {
  DeviceLoop loop;
  {
    Peer peer;
    LineConnection connection(loop, 16);
    connection.connect("127.0.0.1", peer.port(), 5s);
    peer.send("one\r\ntwo\nthr");
    EXPECT_EQ(connection.read_line(5s), "one");
    EXPECT_EQ(connection.read_line(5s), "two");
    // "thr" never ends: the read times out and the connection is closed with it.
    EXPECT_EQ(reason_of([&] { connection.read_line(50ms); }), Reason::timed_out);
    EXPECT_EQ(reason_of([&] { connection.read_line(5s); }), Reason::closed);
  }
  {
    Peer peer;
    LineConnection connection(loop, 16);
    connection.connect("127.0.0.1", peer.port(), 5s);
    // 40 characters exceed the cap of 16, so the read must end with too_long although a newline
    // follows and no time limit is set.
    peer.send(std::string(40, 'x') + "\n");
    EXPECT_EQ(reason_of([&] { connection.read_line(std::nullopt); }), Reason::too_long);
  }
  LineConnection refused(loop, 16);
  EXPECT_EQ(reason_of([&] { refused.connect("not-an-address", 1255, 1s); }), Reason::failed);
}

TEST(DeviceLoop, CloseFromAnotherThreadEndsAReadWithoutTimeOut) {
  DeviceLoop loop;
  Peer peer;
  LineConnection connection(loop, 64);
  connection.connect("127.0.0.1", peer.port(), 5s);
  auto read = std::async(std::launch::async, [&] { return connection.read_line(std::nullopt); });
  // The close may come before or after the read has begun on the other thread; both orders must
  // end in closed.
  connection.close();
  EXPECT_EQ(reason_of([&] { read.get(); }), Reason::closed);
  EXPECT_EQ(reason_of([&] { connection.write_line("later", 5s); }), Reason::closed);
}

TEST(DeviceLoop, StopFailsPendingAndLaterOperationsAndJoins) {
  DeviceLoop loop;
  Peer peer;
  LineConnection connection(loop, 64);
  connection.connect("127.0.0.1", peer.port(), 5s);
  connection.write_line("hello", 5s);
  // The peer sends nothing and the read has no time limit, so only the stop can end it.
  auto read = std::async(std::launch::async, [&] { return connection.read_line(std::nullopt); });
  loop.stop();  // returns once the loop thread has ended
  EXPECT_TRUE(loop.stopped());
  EXPECT_EQ(reason_of([&] { read.get(); }), Reason::closed);
  EXPECT_EQ(reason_of([&] { connection.read_line(5s); }), Reason::closed);
  LineConnection after(loop, 64);
  EXPECT_EQ(reason_of([&] { after.connect("127.0.0.1", peer.port(), 5s); }), Reason::closed);
  // Stopping a loop that has already stopped must return without an error.
  loop.stop();
}

}  // namespace
}  // namespace corvane::outputs
