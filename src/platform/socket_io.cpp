/*
 * Moves bytes through a non-blocking socket with one pattern for receiving and sending: try the
 * call, repeat it at once if a signal interrupted it, and poll only when the socket would block.
 * receive() waits against one fixed deadline, while the senders start a new timeout at each wait,
 * so a slow peer that keeps reading is not cut off. Small helpers hide the differences between
 * Winsock and POSIX errors. Sending a file inside the kernel is built for Linux; elsewhere
 * send_file() just returns an error.
 */
#include "platform/socket_io.hpp"

#include <algorithm>
#include <array>
#include <cerrno>

#ifdef _WIN32
#include <winsock2.h>
#else
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/uio.h>
#endif
#ifdef __linux__
#include <sys/sendfile.h>
#endif

namespace corvane::platform {
namespace {

#ifdef _WIN32
// Winsock keeps its socket errors apart from errno.
int last_error() {
  return WSAGetLastError();
}
bool would_block(int error) {
  return error == WSAEWOULDBLOCK;
}
bool interrupted(int error) {
  return error == WSAEINTR;
}
#else
int last_error() {
  return errno;
}
bool would_block(int error) {
  // POSIX lets these two codes have different values, so both are tested.
  return error == EAGAIN || error == EWOULDBLOCK;
}
bool interrupted(int error) {
  return error == EINTR;
}
#endif

std::error_code system_error(int error) {
  return {error, std::system_category()};
}

// Rounds up: 0.4 ms left gives 1, where 0 would make the wait spin until the deadline. A deadline
// already past gives 0, a check without sleeping, and the upper bound keeps the count within an
// int.
int milliseconds_until(std::chrono::steady_clock::time_point deadline) {
  const auto left =
      std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
  return static_cast<int>(std::clamp<std::int64_t>(left.count(), 0, 1 << 30));
}

// Waits until the socket is ready for `events`, until `deadline`; false when the time is up. An
// error or a hang-up counts as ready: the next call on the socket reports it.
bool wait_ready(SocketHandle socket, short events, std::chrono::steady_clock::time_point deadline) {
  // The time left is worked out again on each turn, so interruptions and early wakes do not push
  // the deadline back.
  for (;;) {
#ifdef _WIN32
    WSAPOLLFD entry{static_cast<SOCKET>(socket), events, 0};
    const int n = WSAPoll(&entry, 1, milliseconds_until(deadline));
#else
    pollfd entry{socket, events, 0};
    const int n = ::poll(&entry, 1, milliseconds_until(deadline));
#endif
    if (n > 0) return true;
    if (n == 0) {
      if (std::chrono::steady_clock::now() >= deadline) return false;
      continue;  // woke a little early
    }
    if (!interrupted(last_error())) return true;
  }
}

bool wait_writable(SocketHandle socket, std::chrono::milliseconds timeout) {
  return wait_ready(socket, POLLOUT, std::chrono::steady_clock::now() + timeout);
}

}  // namespace

std::error_code make_non_blocking(SocketHandle socket) {
#ifdef _WIN32
  u_long on = 1;
  if (ioctlsocket(static_cast<SOCKET>(socket), FIONBIO, &on) != 0)
    return system_error(last_error());
#else
  const int flags = ::fcntl(socket, F_GETFL);
  if (flags < 0) return system_error(errno);
  // Adds one flag to those already set, so the others survive.
  if (!(flags & O_NONBLOCK) && ::fcntl(socket, F_SETFL, flags | O_NONBLOCK) < 0) {
    return system_error(errno);
  }
#endif
  return {};
}

Received receive(SocketHandle socket, std::span<char> out,
                 std::chrono::steady_clock::time_point deadline) {
  for (;;) {
#ifdef _WIN32
    const int n = ::recv(static_cast<SOCKET>(socket), out.data(),
                         static_cast<int>(std::min<std::size_t>(out.size(), 1 << 30)), 0);
#else
    const auto n = ::recv(socket, out.data(), out.size(), 0);
#endif
    if (n >= 0) return {static_cast<std::size_t>(n), {}};
    const int error = last_error();
    if (interrupted(error)) continue;
    if (!would_block(error)) return {0, system_error(error)};
    // The deadline matters only once recv() has found nothing, so data that has already arrived is
    // delivered even when the time is up.
    if (!wait_ready(socket, POLLIN, deadline)) return {0, make_error_code(std::errc::timed_out)};
  }
}

std::error_code send_all(SocketHandle socket, std::span<const std::string_view> parts,
                         std::chrono::milliseconds timeout) {
  std::size_t part = 0;
  std::size_t done = 0;  // of parts[part]
  while (part < parts.size()) {
    // Steps over finished parts and empty ones alike, so the first piece offered to the socket has
    // at least one byte.
    if (done == parts[part].size()) {
      ++part;
      done = 0;
      continue;
    }
#ifdef _WIN32
    const auto rest = parts[part].substr(done);
    const int n = ::send(static_cast<SOCKET>(socket), rest.data(),
                         static_cast<int>(std::min<std::size_t>(rest.size(), 1 << 30)), 0);
#else
    std::array<iovec, 8> vectors{};
    std::size_t count = 0;
    for (std::size_t i = part; i < parts.size() && count < vectors.size(); ++i) {
      // Only the first piece can start partway through its part. At most eight go out per call;
      // later turns send the others.
      const auto rest = i == part ? parts[i].substr(done) : parts[i];
      vectors[count++] = iovec{const_cast<char*>(rest.data()), rest.size()};
    }
    msghdr message{};
    message.msg_iov = vectors.data();
    message.msg_iovlen = count;
    const auto n = ::sendmsg(socket, &message, MSG_NOSIGNAL);
#endif
    if (n >= 0) {
      // Step over what went out, possibly across several parts.
      auto sent = static_cast<std::size_t>(n);
      // With parts of 5, 10 and 7 bytes and 12 sent, the first turn takes 5 and moves on, the
      // second takes 7, and sending resumes at byte 7 of the second part.
      while (sent > 0) {
        const auto take = std::min(sent, parts[part].size() - done);
        done += take;
        sent -= take;
        // The index stays on the last part even when that is complete, so parts[part] remains
        // valid here; the check at the top of the outer loop then steps past it.
        if (done == parts[part].size() && part + 1 < parts.size()) {
          ++part;
          done = 0;
        }
      }
      continue;
    }
    const int error = last_error();
    if (interrupted(error)) continue;
    if (!would_block(error)) return system_error(error);
    if (!wait_writable(socket, timeout)) return make_error_code(std::errc::timed_out);
  }
  return {};
}

void block_broken_pipe_signal() {
#ifndef _WIN32
  sigset_t pipe;
  sigemptyset(&pipe);
  sigaddset(&pipe, SIGPIPE);
  // A blocked SIGPIPE stays pending instead of ending the process. Threads that this one starts
  // later inherit the mask.
  pthread_sigmask(SIG_BLOCK, &pipe, nullptr);
#endif
}

#ifdef __linux__
bool can_send_file() {
  return true;
}

FileSent send_file(SocketHandle socket, std::string_view header, int fd, std::uint64_t offset,
                   std::uint64_t length, std::size_t block, std::chrono::milliseconds timeout) {
  FileSent result;
  // sendfile() advances this variable by what it sent and leaves the descriptor's own position
  // alone, so a retry resumes at the right byte.
  auto at = static_cast<off_t>(offset);
  while (!header.empty() || length > 0) {
    ssize_t n;
    // The body starts only when the header is fully sent; a partial send shortens the header and
    // comes back here.
    if (!header.empty()) {
      // MSG_MORE: the header waits for the first block of the body to fill the packet.
      n = ::send(socket, header.data(), header.size(), MSG_NOSIGNAL | (length > 0 ? MSG_MORE : 0));
      if (n >= 0) header.remove_prefix(static_cast<std::size_t>(n));
    } else {
      // No MSG_NOSIGNAL here: the calling thread keeps SIGPIPE blocked.
      n = ::sendfile(socket, fd, &at, std::min<std::uint64_t>(length, block));
      if (n == 0) break;  // the file ended early: it shrank since its size was taken
      if (n > 0) {
        length -= static_cast<std::uint64_t>(n);
        result.bytes += static_cast<std::uint64_t>(n);
      }
    }
    // errno is consulted only after a failed call, since success does not reset it.
    if (n >= 0 || errno == EINTR) continue;
    if (!would_block(errno)) {
      result.error = system_error(errno);
      break;
    }
    if (!wait_writable(socket, timeout)) {
      // The result keeps the file bytes already sent, so the caller can tell how far the body got.
      result.error = make_error_code(std::errc::timed_out);
      break;
    }
  }
  return result;
}
#else
bool can_send_file() {
  return false;
}

FileSent send_file(SocketHandle, std::string_view, int, std::uint64_t, std::uint64_t, std::size_t,
                   std::chrono::milliseconds) {
  return {0, make_error_code(std::errc::operation_not_supported)};
}
#endif

}  // namespace corvane::platform
