#pragma once
// Child processes started from an argument vector (never through a shell string).
//
// Every child gets standard input on /dev/null, runs in a process group of its own and inherits no
// descriptor of ours but the pipes meant for it. Everything here is safe to call from many threads
// at once; one `BackgroundProcess` object may also be used from several threads.

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <stdexcept>
#include <stop_token>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

namespace corvane::platform {

// The program could not be started (missing file, no permission, bad working folder, ...). The code
// is the errno value; what() reads "cannot start <program>: <system text>".
class ProcessStartError : public std::system_error {
 public:
  ProcessStartError(int code, const std::string& program);
};

// The child ran past its time limit; it and its whole process group were killed and reaped.
class ProcessTimeout : public std::runtime_error {
 public:
  ProcessTimeout(const std::string& program, std::chrono::milliseconds limit);
};

// The child wrote more than its output cap on one stream; it and its process group were killed
// and reaped.
class ProcessOutputTooLarge : public std::runtime_error {
 public:
  ProcessOutputTooLarge(const std::string& program, std::size_t cap);
};

// The child was killed because its caller asked it to stop (the program is shutting down).
class ProcessStopped : public std::runtime_error {
 public:
  explicit ProcessStopped(const std::string& program);
};

struct ProcessOptions {
  // Working folder of the child; the caller's when empty.
  std::filesystem::path cwd;
  // Variables set (or replaced) in the child's environment, which is otherwise ours.
  std::vector<std::pair<std::string, std::string>> env;
  // The largest file the child may write, in bytes (its RLIMIT_FSIZE): a write past it ends the
  // child with SIGXFSZ (a status of -SIGXFSZ). Unlimited when empty. Set just after the start, so
  // it also holds for what the child starts afterwards.
  std::optional<std::uint64_t> max_file_size;
};

struct RunOptions : ProcessOptions {
  // Covers the whole run, the wait for the child's end after it closed its output included.
  std::chrono::milliseconds timeout{std::chrono::seconds(300)};
  // The most bytes kept of each output stream; a child that writes more is killed.
  std::size_t max_output = std::size_t{64} << 20;
  // When a stop is requested, the child and its process group are killed and reaped and the run
  // throws ProcessStopped.
  std::stop_token stop;
};

struct ProcessResult {
  // Exit code, or minus the signal number when the child was killed by a signal.
  int status = 0;
  std::string out;
  std::string err;
};

// Runs `argv` (argv[0] is a path, or a name looked up on PATH) to its end, capturing both output
// streams up to `options.max_output` each. Throws ProcessStartError, ProcessTimeout or
// ProcessOutputTooLarge; std::invalid_argument when argv is empty; ProcessStopped when
// `options.stop` asks for it.
ProcessResult run_process(const std::vector<std::string>& argv, const RunOptions& options = {});

// A long-running child whose standard output goes to /dev/null and whose error output is kept
// (its last `kErrorTail` bytes) for the caller. The destructor kills the process group and reaps
// the child, so no zombie and no stray group member outlives the handle. Movable, not copyable; a
// moved-from handle may only be destroyed or assigned to. wait(), running(), error_output() and
// kill() may be called from several threads at once.
class BackgroundProcess {
 public:
  static constexpr std::size_t kErrorTail = 64 * 1024;

  // Throws ProcessStartError (std::invalid_argument when argv is empty).
  static BackgroundProcess start(const std::vector<std::string>& argv,
                                 const ProcessOptions& options = {});

  BackgroundProcess(BackgroundProcess&&) noexcept;
  BackgroundProcess& operator=(BackgroundProcess&&) noexcept;
  ~BackgroundProcess();

  pid_t pid() const noexcept;
  // The exit status (as in ProcessResult::status) once the child has ended; nothing when `timeout`
  // passes first. Without a timeout, waits for the end.
  std::optional<int> wait(std::optional<std::chrono::milliseconds> timeout = std::nullopt);
  bool running() const;
  // The error output read so far (at most kErrorTail bytes, the most recent ones).
  std::string error_output() const;
  // The last non-empty line of the error output, trimmed; empty when there is none.
  std::string last_error_line() const;
  // Sends SIGKILL to the child's process group (no effect once the handle has been cleaned up).
  void kill();

 private:
  struct State;
  explicit BackgroundProcess(std::unique_ptr<State> state);
  void release() noexcept;
  std::unique_ptr<State> state_;
};

// The last non-empty line of `text`, trimmed of surrounding white space.
std::string last_line(std::string_view text);

}  // namespace corvane::platform
