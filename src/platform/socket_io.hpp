#pragma once
// Blocking reads and writes on a connected socket from the thread that owns it, each wait for the
// socket bounded by a time limit. The socket is put in non-blocking mode, so a send or receive
// never sleeps inside the system call: it sleeps in a wait that another thread can end by shutting
// the socket down (the descriptor stays open until the owner closes it).

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <system_error>

namespace corvane::platform {

#ifdef _WIN32
using SocketHandle = std::uintptr_t;
#else
using SocketHandle = int;
#endif

// Puts the socket in non-blocking mode (the calls below expect it).
std::error_code make_non_blocking(SocketHandle socket);

struct Received {
  std::size_t bytes = 0;  // 0 without error: the peer ended the stream
  std::error_code error;  // std::errc::timed_out when nothing came before the deadline
};

// Receives what has arrived, up to `out.size()` bytes, waiting for the first byte until `deadline`.
Received receive(SocketHandle socket, std::span<char> out,
                 std::chrono::steady_clock::time_point deadline);

// Sends every byte of `parts`, in order, in as few system calls as the socket allows; each wait
// for room lasts at most `timeout` (std::errc::timed_out: the peer stopped reading). A peer that
// has gone gives an error, never a signal.
std::error_code send_all(SocketHandle socket, std::span<const std::string_view> parts,
                         std::chrono::milliseconds timeout);

struct FileSent {
  std::uint64_t bytes = 0;  // of the file; fewer than asked when it shrank meanwhile
  std::error_code error;
};

// Keeps SIGPIPE pending and unseen on the calling thread, for the whole of its life: `send_file`
// to a peer that has gone raises it, and the call then fails with EPIPE instead.
void block_broken_pipe_signal();

// Whether `send_file` copies in the kernel here; elsewhere callers read and send blocks themselves.
bool can_send_file();

// Sends `header`, then `length` bytes of the open file `fd` from `offset`, straight from the file
// to the socket in calls of at most `block` bytes; each wait for room lasts at most `timeout`.
FileSent send_file(SocketHandle socket, std::string_view header, int fd, std::uint64_t offset,
                   std::uint64_t length, std::size_t block, std::chrono::milliseconds timeout);

}  // namespace corvane::platform
