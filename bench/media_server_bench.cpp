// The media server over loopback, with a 200 MB file:
// - SingleStream: one GET of the whole file; bytes_per_second is the throughput.
// - FirstByte: a new connection and a GET until the first byte of the body arrives.
// - ConcurrentRanges: 100 clients at once, each a new connection asking one random 1 MiB range;
//   counters give the latency percentiles (ms), the errors and the process's resident memory
//   (MiB) at its highest while they run.
// - ConcurrentStreams: 100 clients at once, each reading 20 MiB from its own offset; peak_rss_mib.
// Every benchmark also runs against another server serving the same file when BENCH_OTHER names
// it as host:port/path (for a side-by-side with a reference web server).
// Run: cmake -B build-bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DCORVANE_BENCH=ON
//        -DCORVANE_TESTS=OFF && cmake --build build-bench --target bench_media_server
//      && build-bench/bench/bench_media_server

#include "library/library.hpp"
#include "server/media_server.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace corvane::server {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// A whole multiple of 1 MiB, so big_file can write it as 200 equal blocks. Clients' range offsets
// and the full-length check in SingleStream rest on it, so a server named by BENCH_OTHER must
// serve a file of exactly this size.
constexpr std::uint64_t FILE_SIZE = 200ull * 1024 * 1024;

// Where a benchmark sends its requests: a port on the loopback interface and the path for the
// request line, leading slash included.
struct Target {
  int port;
  std::string path;
};

fs::path big_file() {
  const auto path = fs::temp_directory_path() / "corvane-bench-200mb.mp3";
  // An existing file is reused only if its size matches, so one left short by an interrupted run
  // is written again. The contents are not compared.
  if (!fs::exists(path) || fs::file_size(path) != FILE_SIZE) {
    std::ofstream out(path, std::ios::binary);
    std::string block(1 << 20, '\0');
    // The fixed seed gives the same bytes whenever the file has to be remade.
    std::mt19937 random(1);
    for (auto& c : block) c = static_cast<char>(random());
    for (std::uint64_t i = 0; i < FILE_SIZE / block.size(); ++i) out << block;
  }
  return path;
}

// The media server of the benchmarks, built once.
Target corvane_target() {
  // The server holds a reference to the library. Statics are destroyed in reverse order, so
  // declaring the library first keeps it alive until the server is gone.
  static std::unique_ptr<library::Library> library;
  static std::unique_ptr<MediaServer> server;
  static std::string path;
  if (!server) {
    const auto file = big_file();
    const auto db = fs::temp_directory_path() / "corvane-bench-server.db";
    // Starting without the old database keeps the fixed track id 1 below from clashing with a row
    // of an earlier run.
    fs::remove(db);
    library = std::make_unique<library::Library>(db);
    library->_query(
        "INSERT INTO tracks (id, path, mtime, title, artist, album_artist, album, album_key, "
        "added_at) VALUES (1, ?, 1, 't', 'a', 'a', 'b', 'ab', 1)",
        {file.string()});
    MediaServer::Options options;
    options.address = "127.0.0.1";
    server = std::make_unique<MediaServer>(*library, 0, std::move(options));
    server->start();
    path = "/m/" + server->token() + "/track/1.mp3";
  }
  // The port is asked of the server because it was constructed with port 0.
  return {server->port(), path};
}

Target other_target() {
  const char* text = std::getenv("BENCH_OTHER");
  const std::string target = text ? text : "";
  const auto colon = target.find(':');
  const auto slash = target.find('/');
  // For "host:8080/a.mp3" the colon is at 4 and the slash at 9, so the port is the 4 characters
  // from 5 and the path is "/a.mp3". The host is dropped, since Connection goes to loopback.
  return {std::stoi(target.substr(colon + 1, slash - colon - 1)), target.substr(slash)};
}

// One blocking client socket, closed with the object. Calls go in the order of the protocol:
// request, then headers, then body; fetch does all three.
class Connection {
 public:
  explicit Connection(int port) {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<unsigned short>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
      throw std::runtime_error("connect");
    }
  }
  ~Connection() { ::close(fd_); }

  void request(const std::string& path, const std::string& range = {}) {
    std::string text = "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\n";
    if (!range.empty()) text += "Range: bytes=" + range + "\r\n";
    text += "\r\n";
    // MSG_NOSIGNAL turns a connection closed by the server into an error return instead of a
    // SIGPIPE that would end the process. A partial send counts as a failure too.
    if (::send(fd_, text.data(), text.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(text.size())) {
      throw std::runtime_error("send");
    }
  }

  // Reads the headers; returns the status and the body length, leaving what came after them in
  // `extra`.
  std::pair<int, std::uint64_t> headers(std::size_t& extra) {
    std::string head;
    std::size_t end;
    // The blank line may be split across two reads, so the search runs over everything gathered so
    // far.
    while ((end = head.find("\r\n\r\n")) == std::string::npos) {
      const auto n = ::recv(fd_, buffer_.data(), buffer_.size(), 0);
      if (n <= 0) throw std::runtime_error("headers");
      head.append(buffer_.data(), static_cast<std::size_t>(n));
    }
    // With 1000 bytes received and the blank line found at 200, 796 bytes of the body have already
    // arrived. Only their count is passed on.
    extra = head.size() - end - 4;
    // The status code follows the 9 characters of "HTTP/1.1 ".
    const int status = std::stoi(head.substr(9, 3));
    const auto at = head.find("Content-Length: ");
    if (at == std::string::npos) throw std::runtime_error("no length");
    return {status, std::stoull(head.substr(at + 16))};
  }

  std::uint64_t body(std::uint64_t remaining) {
    std::uint64_t total = 0;
    while (remaining > 0) {
      // Asking for no more than what remains stops the read at the end of the body. The request
      // doesn't ask the server to close the connection, so waiting for its end could block.
      const auto n =
          ::recv(fd_, buffer_.data(), std::min<std::uint64_t>(buffer_.size(), remaining), 0);
      if (n <= 0) throw std::runtime_error("body");
      remaining -= static_cast<std::uint64_t>(n);
      total += static_cast<std::uint64_t>(n);
    }
    return total;
  }

  // One request read to its end; the body's size.
  std::uint64_t fetch(const std::string& path, const std::string& range = {}) {
    request(path, range);
    std::size_t extra = 0;
    const auto [status, length] = headers(extra);
    if (status != 200 && status != 206) throw std::runtime_error("status");
    // Bytes that came with the headers are taken off what is still to be read, then added back to
    // the size.
    return extra + body(length - extra);
  }

  int fd() const { return fd_; }

 private:
  int fd_;
  std::vector<char> buffer_ = std::vector<char>(256 * 1024);
};

double rss_mib() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    // The kernel gives this value in kB: "VmRSS: 51200 kB" becomes 50. stod skips the leading
    // blanks and stops at the unit.
    if (line.starts_with("VmRSS:")) return std::stod(line.substr(6)) / 1024.0;
  }
  return 0;
}

// Samples the resident memory until stopped; the highest value.
class RssWatch {
 public:
  RssWatch()
      : thread_([this] {
          while (!stop_) {
            peak_ = std::max(peak_.load(), rss_mib());
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
          }
        }) {}
  // Must be called once before the object goes away, because destroying a std::thread that is
  // still joinable terminates the program.
  double stop() {
    stop_ = true;
    thread_.join();
    return peak_;
  }

 private:
  std::atomic<bool> stop_{false};
  std::atomic<double> peak_{0};
  // Declared last so that the flag and the peak are initialised before the thread starts using
  // them.
  std::thread thread_;
};

void SingleStream(benchmark::State& state, Target (*target)()) {
  const auto t = target();
  for (auto _ : state) {
    Connection c(t.port);
    if (c.fetch(t.path) != FILE_SIZE) state.SkipWithError("short body");
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * FILE_SIZE));
}

void FirstByte(benchmark::State& state, Target (*target)()) {
  const auto t = target();
  for (auto _ : state) {
    const auto start = Clock::now();
    Connection c(t.port);
    c.request(t.path);
    std::size_t extra = 0;
    c.headers(extra);
    // If the headers came with part of the body, the first byte is already here and another read
    // would add to the time.
    if (extra == 0) {
      char byte;
      if (::recv(c.fd(), &byte, 1, 0) != 1) state.SkipWithError("no body");
    }
    // Taken before the connection closes, so the close and the unread rest of the file stay out of
    // the measurement.
    state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
  }
}

void run_clients(benchmark::State& state, const Target& t, int clients, std::uint64_t length,
                 std::vector<double>& latencies, std::atomic<int>& errors) {
  std::vector<std::thread> threads;
  std::vector<double> times(static_cast<std::size_t>(clients));
  for (int i = 0; i < clients; ++i) {
    threads.emplace_back([&, i] {
      // Seeding by client number gives the same offsets in every round and for both servers.
      std::mt19937_64 random(static_cast<std::uint64_t>(i) + 1);
      // length must be below FILE_SIZE. For 1 MiB the highest start is 208666623, so the range
      // ends at 209715198, inside the file.
      const auto first = random() % (FILE_SIZE - length);
      const auto start = Clock::now();
      try {
        Connection c(t.port);
        const auto range = std::to_string(first) + "-" + std::to_string(first + length - 1);
        // fetch also accepts a 200, so this comparison is what catches a server that ignores the
        // range and sends the whole file.
        if (c.fetch(t.path, range) != length) ++errors;
      } catch (const std::exception&) {
        ++errors;
      }
      // Each thread writes only its own element, so no lock is needed. Failed requests leave their
      // time here as well.
      times[static_cast<std::size_t>(i)] =
          std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    });
  }
  for (auto& thread : threads) thread.join();
  latencies.insert(latencies.end(), times.begin(), times.end());
  (void)state;
}

void report(benchmark::State& state, std::vector<double>& latencies, int errors, double peak) {
  std::sort(latencies.begin(), latencies.end());
  const auto at = [&](double q) {
    // With 1000 sorted latencies p50 is index 500 and p99 index 990. The list must not be empty,
    // or size() - 1 would wrap around.
    return latencies[std::min(latencies.size() - 1,
                              static_cast<std::size_t>(q * latencies.size()))];
  };
  state.counters["p50_ms"] = at(0.50);
  state.counters["p95_ms"] = at(0.95);
  state.counters["p99_ms"] = at(0.99);
  state.counters["max_ms"] = latencies.back();
  state.counters["errors"] = errors;
  state.counters["peak_rss_mib"] = peak;
}

void ConcurrentRanges(benchmark::State& state, Target (*target)()) {
  const auto t = target();
  std::vector<double> latencies;
  std::atomic<int> errors{0};
  // Measures this process, which includes the clients' 256 KiB buffers, up to 25 MiB for 100 of
  // them. For another server its own memory is not in the figure.
  RssWatch watch;
  for (auto _ : state) run_clients(state, t, 100, 1 << 20, latencies, errors);
  report(state, latencies, errors, watch.stop());
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * 100 * (1 << 20)));
}

void ConcurrentStreams(benchmark::State& state, Target (*target)()) {
  const auto t = target();
  std::vector<double> latencies;
  std::atomic<int> errors{0};
  RssWatch watch;
  for (auto _ : state) run_clients(state, t, 100, 20 << 20, latencies, errors);
  report(state, latencies, errors, watch.stop());
  // Multiplying from the 64-bit iteration count keeps the product from overflowing an int: 2
  // rounds give 4194304000 bytes.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * 100 * (20 << 20)));
}

void register_all(const char* name, Target (*target)()) {
  const std::string n = name;
  benchmark::RegisterBenchmark((n + "/SingleStream").c_str(), SingleStream, target)
      ->Unit(benchmark::kMillisecond)
      ->UseRealTime()
      ->Iterations(5);
  benchmark::RegisterBenchmark((n + "/FirstByte").c_str(), FirstByte, target)
      ->Unit(benchmark::kMicrosecond)
      ->UseManualTime()
      ->Iterations(200);
  // Real time is needed because the main thread mostly waits in join, so its CPU time would say
  // little about the transfer.
  benchmark::RegisterBenchmark((n + "/ConcurrentRanges").c_str(), ConcurrentRanges, target)
      ->Unit(benchmark::kMillisecond)
      ->UseRealTime()
      ->Iterations(10);
  benchmark::RegisterBenchmark((n + "/ConcurrentStreams").c_str(), ConcurrentStreams, target)
      ->Unit(benchmark::kMillisecond)
      ->UseRealTime()
      ->Iterations(2);
}

}  // namespace
}  // namespace corvane::server

int main(int argc, char** argv) {
  using namespace corvane::server;
  register_all("corvane", corvane_target);
  // other_target parses the variable when its benchmarks run, so they are registered only if it is
  // set.
  if (std::getenv("BENCH_OTHER")) register_all("other", other_target);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
}
