// Reads and writes on a socket from its owning thread: every byte of several parts in order
// through a socket that takes little at a time, and the time limits of a peer that stops.
#include "platform/socket_io.hpp"

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <string>
#include <thread>
#include <vector>

namespace corvane::platform {
namespace {

using namespace std::chrono_literals;

// Owns both ends of a connected pair. A descriptor of -1 counts as closed, so a test may close an
// end itself if it then sets the entry to -1.
struct SocketPair {
  SocketPair() {
    if (::socketpair(AF_UNIX, SOCK_STREAM, 0, fds) != 0) throw std::runtime_error("socketpair");
    const int small = 4096;  // many partial sends and waits for room
    ::setsockopt(fds[0], SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
  }
  ~SocketPair() {
    for (const int fd : fds)
      if (fd >= 0) ::close(fd);
  }
  int fds[2] = {-1, -1};
};

// The text repeats every 251 bytes, so a lost or doubled block shifts what follows unless its size
// is a multiple of that: 4096 leaves a remainder of 80.
std::string pattern(std::size_t size, char seed) {
  std::string text(size, '\0');
  for (std::size_t i = 0; i < size; ++i) text[i] = static_cast<char>(seed + i % 251);
  return text;
}

TEST(SocketIo, SendsEveryPartInOrderThroughASmallBuffer) {
  SocketPair pair;
  ASSERT_FALSE(make_non_blocking(pair.fds[0]));
  // Empty parts among them, and more parts than one system call takes.
  std::vector<std::string> texts{pattern(100'000, 'a'), "", "xyz", pattern(7, 'q'), ""};
  for (int i = 0; i < 12; ++i) texts.push_back(pattern(1000 + i * 997, static_cast<char>('A' + i)));
  std::string expected;
  // The parts only point into texts, which must not grow or change once this list is being filled.
  std::vector<std::string_view> parts;
  for (const auto& text : texts) {
    expected += text;
    parts.emplace_back(text);
  }

  std::string received;
  // Has to run beside the sender, which soon fills the small buffer and then waits for room.
  std::thread reader([&] {
    char block[3000];
    for (;;) {
      const auto n = ::read(pair.fds[1], block, sizeof block);
      // Zero means the sender has shut down its side; that is why the shutdown comes before the
      // join, which would otherwise never return.
      if (n <= 0) return;
      received.append(block, static_cast<std::size_t>(n));
    }
  });
  const auto error = send_all(pair.fds[0], parts, 5s);
  ::shutdown(pair.fds[0], SHUT_WR);
  reader.join();
  EXPECT_FALSE(error) << error.message();
  EXPECT_TRUE(received == expected) << received.size() << " of " << expected.size();
}

TEST(SocketIo, APeerThatStopsReadingOrWritingRunsOutTheTime) {
  SocketPair pair;
  ASSERT_FALSE(make_non_blocking(pair.fds[0]));
  // At 4 MiB this is more than the socket holds while nobody reads.
  const auto big = pattern(4 << 20, 'z');
  const std::array<std::string_view, 1> parts{big};
  EXPECT_EQ(send_all(pair.fds[0], parts, 50ms), std::errc::timed_out);

  char byte;
  // Takes a point in time where send_all takes a duration, so several receives can share one
  // deadline.
  const auto got = receive(pair.fds[0], {&byte, 1}, std::chrono::steady_clock::now() + 50ms);
  EXPECT_EQ(got.error, std::errc::timed_out);
  EXPECT_EQ(got.bytes, 0u);
}

TEST(SocketIo, ReceiveTellsTheEndOfTheStreamAndAGonePeerIsAnErrorNotASignal) {
  SocketPair pair;
  ASSERT_FALSE(make_non_blocking(pair.fds[0]));
  ASSERT_EQ(::write(pair.fds[1], "hi", 2), 2);
  ::shutdown(pair.fds[1], SHUT_WR);
  char block[8];
  const auto deadline = std::chrono::steady_clock::now() + 5s;
  // Returns with the two bytes that are there instead of waiting to fill the block, and data sent
  // before the shutdown still comes first.
  const auto first = receive(pair.fds[0], block, deadline);
  EXPECT_EQ(std::string(block, first.bytes), "hi");
  const auto end = receive(pair.fds[0], block, deadline);
  // No error with zero bytes is the end of the stream; a timeout also has zero bytes but sets the
  // error.
  EXPECT_FALSE(end.error);
  EXPECT_EQ(end.bytes, 0u);

  ::close(pair.fds[1]);
  // Keeps the destructor from closing this number again, as it may belong to another descriptor by
  // then.
  pair.fds[1] = -1;
  const std::array<std::string_view, 1> parts{"x"};
  // By default such a write raises SIGPIPE and ends the process, so getting an error code back at
  // all is part of the check.
  EXPECT_EQ(send_all(pair.fds[0], parts, 1s), std::errc::broken_pipe);
}

}  // namespace
}  // namespace corvane::platform
