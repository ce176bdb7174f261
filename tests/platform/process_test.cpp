/*
 * Runs real shells and small tools in two ways: run_process waits for the end and returns status
 * and output, while BackgroundProcess hands back a running child to wait for or kill. A status is
 * the exit code, or the negated signal number when a signal ended the child. What happened to
 * killed processes is checked from outside: scripts write their pids to a file in a temporary
 * folder, read_pids collects them, and /proc tells whether each is gone, a zombie or still
 * running.
 */
#include "platform/process.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "fixtures/temp_dir.hpp"

namespace corvane::platform {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The state letter of /proc/<pid>/stat, or 0 when no such process exists any more.
char process_state(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // The program name stands in parentheses and may itself contain spaces or ")", so the last ") "
  // is the one that ends it. In "42 (a) b) S 1" that leads to the "S" two characters further on.
  auto paren = stat.rfind(") ");
  if (!in.good() && stat.empty()) return 0;
  return paren == std::string::npos ? 0 : stat[paren + 2];
}

// Dead means gone or a zombie waiting for whoever adopted it. Waits a bounded time for the kill.
bool becomes_dead(pid_t pid) {
  // 500 tries 10 ms apart give the kill about five seconds to take effect.
  for (int i = 0; i < 500; ++i) {
    char state = process_state(pid);
    if (state == 0 || state == 'Z') return true;
    std::this_thread::sleep_for(10ms);
  }
  return false;
}

// Polls until two pids are in the file, as the script may still be starting. After about five
// seconds it returns what it has, so callers must check the size.
std::vector<pid_t> read_pids(const fs::path& file) {
  std::vector<pid_t> pids;
  for (int i = 0; i < 500 && pids.size() < 2; ++i) {
    // Each try reads the file from the start; without this a pid seen earlier would be counted
    // twice.
    pids.clear();
    std::ifstream in(file);
    pid_t pid;
    while (in >> pid) pids.push_back(pid);
    if (pids.size() < 2) std::this_thread::sleep_for(10ms);
  }
  return pids;
}

using fixtures::TempDir;

// Writes the shell's pid, then starts a sleeping grandchild in the same group and records its pid.
std::vector<std::string> family_script(const fs::path& pid_file) {
  // The child's pid comes first and the grandchild's second, and the tests index them in that
  // order. The final wait keeps the shell alive as long as the sleep.
  return {"bash", "-c",
          "echo $$ > '" + pid_file.string() + "'; sleep 100 & echo $! >> '" + pid_file.string() +
              "'; echo started >&2; wait"};
}

TEST(RunProcess, CapturesLargeOutputOnBothStreams) {
  // Error output first: a runner that reads standard output to its end before the error stream
  // deadlocks here.
  auto result = run_process({"bash", "-c",
                             "head -c 3000000 /dev/zero | tr '\\0' e >&2;"
                             "head -c 5000000 /dev/zero | tr '\\0' o; exit 4"});
  EXPECT_EQ(result.status, 4);
  ASSERT_EQ(result.out.size(), 5000000u);
  ASSERT_EQ(result.err.size(), 3000000u);
  EXPECT_EQ(result.out.find_first_not_of('o'), std::string::npos);
  EXPECT_EQ(result.err.find_first_not_of('e'), std::string::npos);
}

TEST(RunProcess, ReportsExitCodeOrSignal) {
  EXPECT_EQ(run_process({"sh", "-c", "exit 0"}).status, 0);
  EXPECT_EQ(run_process({"sh", "-c", "exit 7"}).status, 7);
  EXPECT_EQ(run_process({"sh", "-c", "kill -TERM $$"}).status, -SIGTERM);
}

TEST(RunProcess, PassesArgumentsUntouchedByAnyShell) {
  // printf repeats its format for each argument, so each one ends in "|" and the empty last
  // argument shows as the second bar of "||".
  auto result = run_process({"printf", "%s|", "a b", "$HOME", "it's", "*", ""});
  EXPECT_EQ(result.out, "a b|$HOME|it's|*||");
}

TEST(RunProcess, UsesWorkingFolderEnvironmentAndNullInput) {
  TempDir dir;
  ::setenv("CORVANE_TEST_KEPT", "kept", 1);
  RunOptions options;
  options.cwd = dir.path();
  // CORVANE_TEST_KEPT is also set in this process, so the entry given here must win over the
  // inherited one.
  options.env = {{"CORVANE_TEST_SET", "a=b c"}, {"CORVANE_TEST_KEPT", "replaced"}};
  auto result = run_process({"sh", "-c",
                             "pwd; echo \"$CORVANE_TEST_SET\"; echo \"$CORVANE_TEST_KEPT\"; cat; "
                             "readlink /proc/self/fd/0"},
                            options);
  ::unsetenv("CORVANE_TEST_KEPT");
  // cat adds nothing because its input is at its end at once. The path is made canonical since pwd
  // prints the resolved folder, and the temporary one may lie behind a symbolic link.
  EXPECT_EQ(result.out, fs::canonical(dir.path()).string() + "\na=b c\nreplaced\n/dev/null\n");
}

TEST(RunProcess, LeaksNoDescriptor) {
  // Without the flag, exec would pass this descriptor on, so the runner itself has to keep it from
  // the child.
  int stray = ::open("/dev/null", O_RDONLY);  // deliberately without O_CLOEXEC
  ASSERT_GE(stray, 0);
  auto result = run_process(
      {"bash", "-c", "for n in $(seq 3 1024); do [ -e /proc/$$/fd/$n ] && echo $n; done; true"});
  ::close(stray);
  EXPECT_EQ(result.out, "") << "descriptors open in the child beyond 0, 1 and 2";
}

TEST(RunProcess, StartFailureIsAnOperatingSystemError) {
  TempDir dir;
  fs::path not_executable = dir.path() / "plain";
  std::ofstream(not_executable) << "data";
  struct Case {
    std::vector<std::string> argv;
    fs::path cwd;
    int code;
  };
  // The last row names a program that exists; its ENOENT comes from the missing working folder.
  // The third is a plain file without execute permission.
  const Case cases[] = {
      {{"/nonexistent/tool"}, {}, ENOENT},
      {{"corvane-no-such-tool"}, {}, ENOENT},
      {{not_executable.string()}, {}, EACCES},
      {{"true"}, dir.path() / "missing", ENOENT},
  };
  for (const auto& c : cases) {
    RunOptions options;
    options.cwd = c.cwd;
    // The message must name both the program and the system's reason, so the exception is caught
    // and inspected.
    try {
      run_process(c.argv, options);
      ADD_FAILURE() << c.argv[0] << " started";
    } catch (const ProcessStartError& e) {
      EXPECT_EQ(e.code().value(), c.code) << c.argv[0];
      EXPECT_NE(std::string(e.what()).find(c.argv[0]), std::string::npos) << e.what();
      EXPECT_NE(std::string(e.what()).find(std::strerror(c.code)), std::string::npos) << e.what();
    }
  }
  // An empty command is a caller's mistake and has a different exception type from a failed start.
  EXPECT_THROW(run_process({}), std::invalid_argument);
}

TEST(RunProcess, TimeoutKillsTheWholeGroupAndReapsTheChild) {
  TempDir dir;
  fs::path pid_file = dir.path() / "pids";
  RunOptions options;
  options.timeout = 300ms;
  EXPECT_THROW(run_process(family_script(pid_file), options), ProcessTimeout);
  auto pids = read_pids(pid_file);
  ASSERT_EQ(pids.size(), 2u);
  // Checked once without polling: the child must already be reaped when the exception arrives. The
  // grandchild is reaped by whichever process adopted it, so its check may wait.
  EXPECT_EQ(process_state(pids[0]), 0) << "the child must be reaped, not left a zombie";
  EXPECT_TRUE(becomes_dead(pids[1])) << "the grandchild must be killed with its group";
}

TEST(RunProcess, OutputOverTheCapKillsTheChild) {
  RunOptions options;
  options.max_output = 100000;
  // Endless output on either stream: without the cap the run would only end at its time limit.
  for (const std::string stream : {"", ">&2"}) {
    EXPECT_THROW(run_process({"sh", "-c", "yes corvane " + stream}, options), ProcessOutputTooLarge)
        << stream;
  }
  // Six bytes against a cap of six: only output beyond the cap is an error.
  options.max_output = 6;
  EXPECT_EQ(run_process({"printf", "%s", "sixsix"}, options).out,
            "sixsix");  // the cap itself is fine
}

TEST(RunProcess, AFileWrittenPastItsCapEndsTheChild) {
  TempDir dir;
  const fs::path file = dir.path() / "out.wav";
  RunOptions options;
  options.max_file_size = 64 * 1024;
  options.timeout = std::chrono::seconds(10);
  // An endless writer: without the cap it would fill the disk until its time limit.
  const auto result =
      run_process({"sh", "-c", "exec cat /dev/zero > \"$0\"", file.string()}, options);
  // The kernel sends SIGXFSZ when a write starts at the file size limit. The script uses exec so
  // that cat takes the shell's place and the signal ends the child itself; otherwise the shell
  // would turn it into an ordinary exit code.
  EXPECT_EQ(result.status, -SIGXFSZ);
  EXPECT_EQ(fs::file_size(file), 64u * 1024);
  // Below the cap nothing changes.
  EXPECT_EQ(
      run_process({"sh", "-c", "head -c 1000 /dev/zero > \"$0\"", file.string()}, options).status,
      0);
  // The same options must limit a background process too.
  BackgroundProcess writer =
      BackgroundProcess::start({"sh", "-c", "exec cat /dev/zero > \"$0\"", file.string()}, options);
  EXPECT_EQ(writer.wait(), -SIGXFSZ);
  EXPECT_EQ(fs::file_size(file), 64u * 1024);
}

TEST(RunProcess, AChildThatClosedItsOutputStillHasATimeLimit) {
  TempDir dir;
  const fs::path pid_file = dir.path() / "pid";
  RunOptions options;
  options.timeout = 300ms;
  // Closing both streams gives the runner the end of output while the process sleeps on, so the
  // limit must also cover the wait for its exit.
  EXPECT_THROW(
      run_process({"bash", "-c", "echo $$ > '" + pid_file.string() + "'; exec >&- 2>&-; sleep 100"},
                  options),
      ProcessTimeout);
  // The script writes a single pid, so read_pids uses up its whole wait before returning it.
  const auto pids = read_pids(pid_file);
  ASSERT_EQ(pids.size(), 1u);
  EXPECT_EQ(process_state(pids[0]), 0) << "the child must be killed and reaped";
}

TEST(RunProcess, ManyThreadsAtOnce) {
  std::atomic<int> good{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([t, &good] {
      for (int i = 0; i < 6; ++i) {
        // Each run echoes its own word, such as "3-5", so output that crossed between runs would
        // lower the count. Eight threads with six runs each make 48.
        std::string word = std::to_string(t) + "-" + std::to_string(i);
        auto result = run_process({"sh", "-c", "echo \"$0\"; echo \"$0\" >&2", word});
        if (result.out == word + "\n" && result.err == word + "\n") ++good;
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(good.load(), 48);
}

TEST(BackgroundProcess, WaitsAndKeepsTheErrorTail) {
  auto process =
      BackgroundProcess::start({"sh", "-c", "echo first >&2; echo '  last line  ' >&2; exit 3"});
  EXPECT_EQ(process.wait(), 3);
  EXPECT_FALSE(process.running());
  EXPECT_EQ(process.error_output(), "first\n  last line  \n");
  // The last line is trimmed, while error_output keeps the spaces as written.
  EXPECT_EQ(process.last_error_line(), "last line");
}

TEST(BackgroundProcess, KeepsOnlyTheMostRecentErrorOutput) {
  auto process = BackgroundProcess::start(
      {"bash", "-c", "head -c 1000000 /dev/zero | tr '\\0' x >&2; echo END >&2"});
  EXPECT_EQ(process.wait(), 0);
  std::string tail = process.error_output();
  // The child writes 1,000,004 bytes; what is kept is exactly the tail size and ends with the
  // newest bytes.
  EXPECT_EQ(tail.size(), BackgroundProcess::kErrorTail);
  EXPECT_EQ(tail.substr(tail.size() - 4), "END\n");
}

TEST(BackgroundProcess, WaitWithTimeoutThenKillGroup) {
  TempDir dir;
  fs::path pid_file = dir.path() / "pids";
  auto process = BackgroundProcess::start(family_script(pid_file));
  auto pids = read_pids(pid_file);
  ASSERT_EQ(pids.size(), 2u);
  EXPECT_EQ(pids[0], process.pid());
  // Running out of time gives nullopt and leaves the process alone, so it can still be killed and
  // waited for.
  EXPECT_EQ(process.wait(50ms), std::nullopt);
  EXPECT_TRUE(process.running());
  process.kill();
  EXPECT_EQ(process.wait(), -SIGKILL);
  EXPECT_TRUE(becomes_dead(pids[1]));
  EXPECT_NE(process.error_output().find("started"), std::string::npos);
}

TEST(BackgroundProcess, DestructorKillsAndReaps) {
  TempDir dir;
  fs::path pid_file = dir.path() / "pids";
  std::vector<pid_t> pids;
  {
    // Leaving this block runs the destructor, which must end a family that nobody waited for.
    auto process = BackgroundProcess::start(family_script(pid_file));
    pids = read_pids(pid_file);
    ASSERT_EQ(pids.size(), 2u);
  }
  EXPECT_EQ(process_state(pids[0]), 0) << "no zombie left behind";
  EXPECT_TRUE(becomes_dead(pids[1]));
}

TEST(BackgroundProcess, MoveKeepsOneOwner) {
  auto first = BackgroundProcess::start({"sleep", "100"});
  pid_t pid = first.pid();
  BackgroundProcess second = std::move(first);
  EXPECT_EQ(second.pid(), pid);
  // Assigning over a running process must end the old one first, or nobody would own it any more.
  // Its pid was saved above, since the object can no longer tell it.
  second = BackgroundProcess::start({"true"});
  EXPECT_EQ(process_state(pid), 0) << "the replaced process is killed and reaped";
  EXPECT_EQ(second.wait(), 0);
}

TEST(BackgroundProcess, StartFailure) {
  EXPECT_THROW(BackgroundProcess::start({"/nonexistent/tool"}), ProcessStartError);
}

TEST(LastLine, SkipsBlankLinesAndCarriageReturns) {
  // A carriage return also ends a line, so "progress\rdone\r\n" gives "done". Blank lines are
  // passed over, and text with nothing else gives an empty string.
  const std::pair<std::string, std::string> cases[] = {
      {"", ""},
      {"one", "one"},
      {"a\nb\n\n  \n", "b"},
      {"a\r\n b \r", "b"},
      {"progress\rdone\r\n", "done"},
      {"\n\n", ""},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(last_line(in), out) << in;
}

}  // namespace
}  // namespace corvane::platform
