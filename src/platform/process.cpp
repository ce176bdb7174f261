/*
 * Starts child processes and follows them to their end in two ways that share spawn(), the pipes
 * and the exit status convention. run_process works in the calling thread: it polls both output
 * pipes until they close, then waits for the child, all under one deadline, and a guard kills and
 * reaps the child when anything throws. BackgroundProcess leaves this to a monitor thread, which
 * collects error output and publishes the exit status under a mutex. Both look at a finished child
 * without reaping it first, because its pid, which is also its group id, stays reserved only until
 * the reap.
 */
#include "platform/process.hpp"

#include "util/text.hpp"
#include "util/thread_name.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/eventfd.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fmt/format.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <functional>
#include <mutex>
#include <thread>

extern char** environ;

namespace corvane::platform {

ProcessStartError::ProcessStartError(int code, const std::string& program)
    : std::system_error(code, std::generic_category(), "cannot start " + program) {}

// {:g} drops trailing zeros: a limit of 1500 ms reads "1.5 s", one of 300000 ms "300 s".
ProcessTimeout::ProcessTimeout(const std::string& program, std::chrono::milliseconds limit)
    : std::runtime_error(
          fmt::format("{} did not finish within {:g} s", program, limit.count() / 1000.0)) {}

ProcessOutputTooLarge::ProcessOutputTooLarge(const std::string& program, std::size_t cap)
    : std::runtime_error(fmt::format("{} wrote more than {} bytes", program, cap)) {}

ProcessStopped::ProcessStopped(const std::string& program)
    : std::runtime_error(program + " stopped") {}

namespace {

constexpr std::size_t kReadBlock = 64 * 1024;

// Owns one descriptor.
class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  // The source is left at -1, so its destructor closes nothing and the descriptor is closed
  // exactly once.
  Fd(Fd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  Fd& operator=(Fd&& other) noexcept {
    if (this != &other) {
      reset();
      fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
  }
  ~Fd() { reset(); }
  int get() const noexcept { return fd_; }
  bool open() const noexcept { return fd_ >= 0; }
  void reset() noexcept {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_ = -1;
};

struct Pipe {
  Fd read, write;
};

// Both ends are close-on-exec, so a child started by another thread at the same moment does not
// keep a write end open and delay the end of the stream. Only our read end is made non-blocking,
// which drain() relies on to return; the child's writes still block normally when the pipe is
// full.
Pipe make_pipe() {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0)
    throw std::system_error(errno, std::generic_category(), "pipe2");
  Pipe pipe{Fd(fds[0]), Fd(fds[1])};
  ::fcntl(pipe.read.get(), F_SETFL, ::fcntl(pipe.read.get(), F_GETFL) | O_NONBLOCK);
  return pipe;
}

// Our environment with the given variables set or replaced.
std::vector<std::string> child_environment(const ProcessOptions& options) {
  std::vector<std::string> env;
  for (char** e = environ; e && *e; ++e) {
    std::string_view entry(*e);
    // An entry without "=" counts as a name in full, since find() then gives npos. Entries about
    // to be replaced are left out, so the child does not see both the old and the new value.
    std::string_view name = entry.substr(0, entry.find('='));
    bool replaced = std::any_of(options.env.begin(), options.env.end(),
                                [&](const auto& kv) { return kv.first == name; });
    if (!replaced) env.emplace_back(entry);
  }
  for (const auto& [name, value] : options.env) env.push_back(name + "=" + value);
  return env;
}

// Ties the init and destroy calls to a scope, so the exceptions thrown in spawn() leak nothing.
// Copying is off because two copies would destroy the same contents.
class SpawnActions {
 public:
  SpawnActions() { ::posix_spawn_file_actions_init(&actions_); }
  ~SpawnActions() { ::posix_spawn_file_actions_destroy(&actions_); }
  SpawnActions(const SpawnActions&) = delete;
  SpawnActions& operator=(const SpawnActions&) = delete;
  posix_spawn_file_actions_t* get() { return &actions_; }

 private:
  posix_spawn_file_actions_t actions_;
};

class SpawnAttributes {
 public:
  SpawnAttributes() { ::posix_spawnattr_init(&attr_); }
  ~SpawnAttributes() { ::posix_spawnattr_destroy(&attr_); }
  SpawnAttributes(const SpawnAttributes&) = delete;
  SpawnAttributes& operator=(const SpawnAttributes&) = delete;
  posix_spawnattr_t* get() { return &attr_; }

 private:
  posix_spawnattr_t attr_;
};

int reap(pid_t pid);

// Starts the child: stdin on /dev/null, stdout on `out_fd` (/dev/null when -1), stderr on `err_fd`,
// every other descriptor closed, own process group, default signal handling and an empty mask.
pid_t spawn(const std::vector<std::string>& argv, const ProcessOptions& options, int out_fd,
            int err_fd) {
  if (argv.empty()) throw std::invalid_argument("empty command");
  // The child carries these actions out in the order they are added. Closing everything from 3 up
  // must come last, after the pipe ends have been duplicated onto 1 and 2; the duplicates do not
  // inherit close-on-exec.
  SpawnActions actions;
  ::posix_spawn_file_actions_addopen(actions.get(), 0, "/dev/null", O_RDONLY, 0);
  if (out_fd >= 0)
    ::posix_spawn_file_actions_adddup2(actions.get(), out_fd, 1);
  else
    ::posix_spawn_file_actions_addopen(actions.get(), 1, "/dev/null", O_WRONLY, 0);
  ::posix_spawn_file_actions_adddup2(actions.get(), err_fd, 2);
  // The folder changes before the program is loaded, so a relative argv[0] containing a slash is
  // looked up from `cwd`.
  if (!options.cwd.empty())
    ::posix_spawn_file_actions_addchdir_np(actions.get(), options.cwd.c_str());
  ::posix_spawn_file_actions_addclosefrom_np(actions.get(), 3);

  SpawnAttributes attr;
  // Blocked and ignored signals survive an exec. Without the empty mask and the defaults below, a
  // child of a thread that blocks SIGTERM, or of a process that ignores SIGPIPE, would do the
  // same.
  sigset_t mask;
  sigemptyset(&mask);
  ::posix_spawnattr_setsigmask(attr.get(), &mask);
  sigset_t defaults;
  sigemptyset(&defaults);
  for (int sig :
       {SIGPIPE, SIGINT, SIGTERM, SIGQUIT, SIGHUP, SIGCHLD, SIGALRM, SIGUSR1, SIGUSR2, SIGXFSZ})
    sigaddset(&defaults, sig);
  ::posix_spawnattr_setsigdefault(attr.get(), &defaults);
  ::posix_spawnattr_setpgroup(attr.get(), 0);
  ::posix_spawnattr_setflags(
      attr.get(), POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  // `env` holds pointers into these strings, so they must stay alive and unchanged until
  // posix_spawnp has returned.
  std::vector<std::string> env_strings = child_environment(options);
  std::vector<char*> env;
  for (auto& e : env_strings) env.push_back(e.data());
  env.push_back(nullptr);

  pid_t pid = -1;
  int rc = ::posix_spawnp(&pid, args[0], actions.get(), attr.get(), args.data(), env.data());
  if (rc != 0) throw ProcessStartError(rc, argv[0]);
  if (options.max_file_size) {
    // posix_spawn returns once the program is loaded, before it can have written much; the child
    // is not reaped yet, so the pid is still its own.
    const rlimit limit{static_cast<rlim_t>(*options.max_file_size),
                       static_cast<rlim_t>(*options.max_file_size)};
    if (::prlimit(pid, RLIMIT_FSIZE, &limit, nullptr) != 0) {
      // Saved first, as the calls below may overwrite errno. The caller has no pid yet, so the
      // child must be killed and reaped here.
      const int error = errno;
      ::kill(-pid, SIGKILL);
      reap(pid);
      throw ProcessStartError(error, argv[0]);
    }
  }
  return pid;
}

// An exit code of 3 gives 3, and a death by SIGKILL gives -9.
int decode_status(int status) {
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return -WTERMSIG(status);
  return -1;
}

int reap(pid_t pid) {
  int status = 0;
  // A signal handled by this thread may interrupt the wait, which is then simply repeated. Any
  // other failure means there is no status to collect.
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  return decode_status(status);
}

// Kills and reaps a child unless released; keeps an exception from leaving a zombie behind.
class ChildGuard {
 public:
  explicit ChildGuard(pid_t pid) : pid_(pid) {}
  ~ChildGuard() {
    if (pid_ > 0) {
      ::kill(-pid_, SIGKILL);
      reap(pid_);
    }
  }
  ChildGuard(const ChildGuard&) = delete;
  ChildGuard& operator=(const ChildGuard&) = delete;
  void release() { pid_ = -1; }

 private:
  pid_t pid_;
};

// Reads what is available; false at end of stream (or on a read error).
// Stops early once `into` holds more than `cap` bytes.
bool drain(int fd, std::string& into, std::size_t cap) {
  char buffer[kReadBlock];
  // With exactly `cap` bytes held it reads once more, so that a single further byte shows as too
  // much. The excess is at most one block. Stopping here returns true: the stream is still open,
  // and the caller must check the size.
  while (into.size() <= cap) {
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n > 0) {
      into.append(buffer, static_cast<std::size_t>(n));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    // The pipe is empty for now but a writer still holds it open.
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return true;
    return false;
  }
  return true;
}

}  // namespace

std::string last_line(std::string_view text) {
  std::size_t end = text.size();
  while (end > 0) {
    // For "a\r\nb\n\n" the first two rounds find empty lines at the end, and the third finds the
    // break before "b" and returns "b". A "\r\n" pair merely adds an empty line, which is skipped.
    std::size_t start = text.find_last_of("\r\n", end - 1);
    start = start == std::string_view::npos ? 0 : start + 1;
    const std::string_view line = util::trim(text.substr(start, end - start));
    if (!line.empty()) return std::string(line);
    // The line began the text, so nothing precedes it; going on would also wrap `end` below zero.
    if (start == 0) break;
    end = start - 1;
  }
  return {};
}

ProcessResult run_process(const std::vector<std::string>& argv, const RunOptions& options) {
  Pipe out = make_pipe();
  Pipe err = make_pipe();
  pid_t pid = spawn(argv, options, out.write.get(), err.write.get());
  // From here on every exception kills the group and reaps the child, until release() below.
  ChildGuard guard(pid);
  // Our copies of the write ends must go, or the reads would never reach the end of the stream.
  out.write.reset();
  err.write.reset();
  // Readable once the child has ended (-1 on kernels without it: then looked at every 10 ms).
  const Fd ended(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));

  // A stop request wakes the poll below through this descriptor.
  Fd stop_event;
  // Declared after `stop_event` so that it is destroyed first. Its destructor waits for a callback
  // running in another thread, so the callback cannot write to a closed descriptor.
  std::optional<std::stop_callback<std::function<void()>>> on_stop;
  if (options.stop.stop_possible()) {
    stop_event = Fd(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    if (!stop_event.open()) throw std::system_error(errno, std::generic_category(), "eventfd");
    on_stop.emplace(options.stop, std::function<void()>([fd = stop_event.get()] {
                      const std::uint64_t one = 1;
                      [[maybe_unused]] auto n = ::write(fd, &one, sizeof one);
                    }));
  }

  ProcessResult result;
  const auto deadline = std::chrono::steady_clock::now() + options.timeout;
  while (out.read.open() || err.read.open()) {
    if (options.stop.stop_requested()) throw ProcessStopped(argv[0]);
    // Rounded up, so 0.4 ms left still waits 1 ms instead of counting as a timeout.
    auto left =
        std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      // The guard kills the group and reaps the child.
      throw ProcessTimeout(argv[0], options.timeout);
    }
    pollfd fds[3];
    Fd* owners[2];
    nfds_t n = 0;
    std::string* sinks[2];
    if (out.read.open()) {
      fds[n] = {out.read.get(), POLLIN, 0};
      owners[n] = &out.read;
      sinks[n++] = &result.out;
    }
    if (err.read.open()) {
      fds[n] = {err.read.get(), POLLIN, 0};
      owners[n] = &err.read;
      sinks[n++] = &result.err;
    }
    // The cap keeps a very long timeout within an int; the loop just polls again after a minute.
    int wait_ms = static_cast<int>(std::min<long long>(left.count(), 60'000));
    // The stop descriptor takes the slot after the streams and is not counted in `n`, so the loop
    // over the results leaves it out. It needs no reading: the check at the top of the loop
    // throws.
    if (stop_event.open()) fds[n] = {stop_event.get(), POLLIN, 0};
    int ready = ::poll(fds, n + (stop_event.open() ? 1 : 0), wait_ms);
    if (ready < 0) {
      if (errno == EINTR) continue;
      throw std::system_error(errno, std::generic_category(), "poll");
    }
    for (nfds_t i = 0; i < n; ++i) {
      // Hang-ups and errors are reported without being asked for, so a closed pipe also gets past
      // this line and drain() then finds its end.
      if (fds[i].revents == 0) continue;
      if (!drain(fds[i].fd, *sinks[i], options.max_output)) owners[i]->reset();
      if (sinks[i]->size() > options.max_output)
        throw ProcessOutputTooLarge(argv[0], options.max_output);  // the guard kills and reaps
    }
  }
  // Both outputs are closed, but the child may still run (it closed them, or handed them to a
  // child of its own that ended): its end is waited for within the same limits.
  for (;;) {
    if (options.stop.stop_requested()) throw ProcessStopped(argv[0]);
    siginfo_t info{};
    // WNOWAIT leaves the child unreaped, so the guard can still signal and reap it if this loop
    // throws. With WNOHANG and a child still running the call succeeds too, leaving si_pid at the
    // 0 set above.
    if (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
        info.si_pid == pid)
      break;
    const auto left =
        std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) throw ProcessTimeout(argv[0], options.timeout);
    pollfd fds[2];
    nfds_t n = 0;
    if (ended.open()) fds[n++] = {ended.get(), POLLIN, 0};
    if (stop_event.open()) fds[n++] = {stop_event.get(), POLLIN, 0};
    const int wait_ms =
        static_cast<int>(std::min<long long>(left.count(), ended.open() ? 60'000 : 10));
    if (::poll(fds, n, wait_ms) < 0 && errno != EINTR)
      throw std::system_error(errno, std::generic_category(), "poll");
  }
  // Released before the reap: afterwards the pid may belong to another process, which the guard
  // must not signal.
  guard.release();
  result.status = reap(pid);
  return result;
}

// ---------------------------------------------------------------------------------------------
// BackgroundProcess

struct BackgroundProcess::State {
  pid_t pid = -1;
  Fd err;
  Fd pidfd;
  mutable std::mutex mutex;
  std::condition_variable ended;
  std::string tail;
  std::optional<int> status;
  bool reaped = false;
  std::thread monitor;

  void append(const std::string& chunk) {
    std::lock_guard lock(mutex);
    tail += chunk;
    // Trimmed only past twice the limit, so that small chunks do not each move the whole buffer.
    // At 131073 bytes the oldest 65537 go and 65536 stay; error_output() cuts anything in between.
    if (tail.size() > 2 * kErrorTail) tail.erase(0, tail.size() - kErrorTail);
  }

  // The child's status when it has ended, without reaping it (the zombie keeps the process group
  // id reserved, so killing the group later can never hit a stranger).
  std::optional<int> peek_exit(bool block) {
    siginfo_t info{};
    int flags = WEXITED | WNOWAIT | (block ? 0 : WNOHANG);
    while (::waitid(P_PID, static_cast<id_t>(pid), &info, flags) != 0) {
      if (errno != EINTR) return -1;
    }
    // Without blocking, a child still running leaves si_pid at 0.
    if (info.si_pid != pid) return std::nullopt;
    return info.si_code == CLD_EXITED ? info.si_status : -info.si_status;
  }

  // Collects the error output until the child ends.
  void watch() {
    std::string chunk;
    std::optional<int> exit;
    while (!exit) {
      pollfd fds[2];
      nfds_t n = 0;
      if (err.open()) fds[n++] = {err.get(), POLLIN, 0};
      if (pidfd.open()) fds[n++] = {pidfd.get(), POLLIN, 0};
      // With neither descriptor left to poll, a blocking wait replaces the loop.
      if (n == 0) {
        exit = peek_exit(true);
        break;
      }
      // With a pidfd the end of the child wakes the poll, so it may wait forever. Without one, the
      // child is looked at every 100 ms at the latest.
      int ready = ::poll(fds, n, pidfd.open() ? -1 : 100);
      if (ready < 0 && errno != EINTR) {
        exit = peek_exit(true);
        break;
      }
      if (err.open()) {
        chunk.clear();
        bool more = drain(err.get(), chunk, kErrorTail);
        if (!chunk.empty()) append(chunk);
        if (!more) err.reset();
      }
      // The child's end stops the loop, not the end of the stream, since a process it started may
      // hold the pipe open much longer.
      exit = peek_exit(false);
    }
    // Output may have arrived between the last drain and the child's end.
    if (err.open()) {
      chunk.clear();
      drain(err.get(), chunk, kErrorTail);
      if (!chunk.empty()) append(chunk);
    }
    // The status is published after the last output, so whoever returns from wait() with a status
    // finds that output in error_output().
    std::lock_guard lock(mutex);
    status = exit;
    ended.notify_all();
  }
};

BackgroundProcess BackgroundProcess::start(const std::vector<std::string>& argv,
                                           const ProcessOptions& options) {
  Pipe err = make_pipe();
  // On the heap because the monitor keeps a plain pointer to it, which must stay valid when the
  // handle is moved.
  auto state = std::make_unique<State>();
  state->pid = spawn(argv, options, -1, err.write.get());
  state->err = std::move(err.read);
  int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, state->pid, 0));
  if (pidfd >= 0) state->pidfd = Fd(pidfd);
  try {
    state->monitor = std::thread([s = state.get()] {
      util::name_this_thread("process watch");
      s->watch();
    });
  } catch (...) {
    ::kill(-state->pid, SIGKILL);
    reap(state->pid);
    throw;
  }
  return BackgroundProcess(std::move(state));
}

BackgroundProcess::BackgroundProcess(std::unique_ptr<State> state) : state_(std::move(state)) {}
BackgroundProcess::BackgroundProcess(BackgroundProcess&&) noexcept = default;

BackgroundProcess& BackgroundProcess::operator=(BackgroundProcess&& other) noexcept {
  if (this != &other) {
    // The child held so far is killed and reaped before the other one is taken over.
    release();
    state_ = std::move(other.state_);
  }
  return *this;
}

BackgroundProcess::~BackgroundProcess() {
  release();
}

// The order matters. The kill ends the child, which lets the monitor finish; the reap comes after
// the join because the monitor still looks the child up by pid. If the child ended long ago, its
// unreaped pid still reserves the group id, so the kill reaches only what is left of its own
// group.
void BackgroundProcess::release() noexcept {
  if (!state_) return;
  ::kill(-state_->pid, SIGKILL);
  if (state_->monitor.joinable()) state_->monitor.join();
  reap(state_->pid);
  state_.reset();
}

pid_t BackgroundProcess::pid() const noexcept {
  return state_ ? state_->pid : -1;
}

// Waits for the monitor to publish the status and does not reap, so it can be called again and
// gives the same answer.
std::optional<int> BackgroundProcess::wait(std::optional<std::chrono::milliseconds> timeout) {
  std::unique_lock lock(state_->mutex);
  auto done = [this] { return state_->status.has_value(); };
  if (timeout)
    state_->ended.wait_for(lock, *timeout, done);
  else
    state_->ended.wait(lock, done);
  return state_->status;
}

bool BackgroundProcess::running() const {
  std::lock_guard lock(state_->mutex);
  return !state_->status.has_value();
}

std::string BackgroundProcess::error_output() const {
  std::lock_guard lock(state_->mutex);
  const std::string& tail = state_->tail;
  return tail.size() > kErrorTail ? tail.substr(tail.size() - kErrorTail) : tail;
}

std::string BackgroundProcess::last_error_line() const {
  return last_line(error_output());
}

// Does not wait: the status appears once the monitor has seen the end.
void BackgroundProcess::kill() {
  if (state_) ::kill(-state_->pid, SIGKILL);
}

}  // namespace corvane::platform
