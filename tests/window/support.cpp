/*
 * Gives window tests their pages, their bridge and their driver thread. PageServer answers from a
 * thread of its own, TableBridge collects what pages report, and run_scenario keeps the window
 * loop on the calling thread while the test's steps run on another. The test waits on the bridge's
 * condition variable or polls with wait_until, both bounded by a deadline. The screenshot helpers
 * run ImageMagick commands and turn their failures into values that a polling test can simply
 * retry.
 */
#include "support.hpp"

#include "util/random.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <memory>
#include <regex>
#include <stdexcept>

namespace corvane::platform::test_support {

PageServer::PageServer(std::map<std::string, std::string> pages) : pages_(std::move(pages)) {
  socket_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (socket_ < 0) throw std::runtime_error("socket failed");
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  // sin_port is still 0, so bind picks a free port and getsockname writes it back into `address`.
  // As the socket already listens, a connection made before the thread reaches accept4 waits in
  // the queue.
  if (::bind(socket_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(socket_, 16) != 0 ||
      ::getsockname(socket_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    ::close(socket_);
    throw std::runtime_error("cannot listen on loopback");
  }
  port_ = ntohs(address.sin_port);
  // Started last, when the members that serve() reads are set.
  thread_ = std::thread([this] { serve(); });
}

PageServer::~PageServer() {
  ::shutdown(socket_, SHUT_RDWR);  // ends the accept() of the serving thread
  // The socket is closed only after the join; closed earlier, its number could be reused while the
  // thread still accepts on it.
  thread_.join();
  ::close(socket_);
}

std::string PageServer::url(const std::string& path) const {
  return "http://127.0.0.1:" + std::to_string(port_) + path;
}

// Serves one connection at a time and one request on each, until accept fails.
void PageServer::serve() {
  for (;;) {
    const int client = ::accept4(socket_, nullptr, nullptr, SOCK_CLOEXEC);
    if (client < 0) return;
    std::string request;
    std::array<char, 4096> buffer{};
    // Stops at the blank line that ends the headers, or at 65536 bytes if it never comes.
    while (request.find("\r\n\r\n") == std::string::npos && request.size() < 65536) {
      const auto got = ::recv(client, buffer.data(), buffer.size(), 0);
      if (got <= 0) break;
      request.append(buffer.data(), static_cast<std::size_t>(got));
    }
    std::smatch match;
    const std::string line = request.substr(0, request.find("\r\n"));
    std::string response;
    // The captured path ends at a space or "?", so "GET /a.html?x=1 HTTP/1.1" looks up "/a.html".
    // Other methods and unknown paths get a 404.
    const std::regex get("GET ([^ ?]+)[^ ]* HTTP/1\\.[01]");
    if (std::regex_match(line, match, get) && pages_.count(match[1].str())) {
      const auto& body = pages_.at(match[1].str());
      response = "HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: " +
                 std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
    } else {
      response = "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
    }
    std::size_t sent = 0;
    while (sent < response.size()) {
      // May send only a part, hence the loop. MSG_NOSIGNAL turns a connection closed by the
      // browser into an error instead of a SIGPIPE that would end the test process.
      const auto put = ::send(client, response.data() + sent, response.size() - sent, MSG_NOSIGNAL);
      if (put <= 0) break;
      sent += static_cast<std::size_t>(put);
    }
    ::close(client);
  }
}

// Checks `done` at least once and the deadline only between checks, so a slow `done` can overrun
// it.
bool wait_until(const std::function<bool()>& done, std::chrono::milliseconds deadline) {
  const auto end = std::chrono::steady_clock::now() + deadline;
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(20ms);
  }
  return true;
}

TableBridge::TableBridge(std::map<std::string, Function> functions)
    : functions_(std::move(functions)) {
  // Assigned after the table is moved in, so it replaces an entry of the same name. A call without
  // arguments is recorded as JSON null.
  functions_["report"] = [this](const nlohmann::json& args) {
    std::lock_guard lock(mutex_);
    reports_.push_back(args.empty() ? nlohmann::json() : args[0]);
    changed_.notify_all();
    return nlohmann::json(true);
  };
}

std::vector<std::string> TableBridge::function_names() const {
  std::vector<std::string> names;
  for (const auto& [name, function] : functions_) names.push_back(name);
  return names;
}

nlohmann::json TableBridge::call(const std::string& name, const nlohmann::json& args) {
  {
    std::lock_guard lock(mutex_);
    called_.push_back(name);
    threads_.push_back(std::this_thread::get_id());
  }
  // Runs without the lock: "report" takes the same mutex, and two functions may have to be in
  // progress together. An unknown name throws, after it has been recorded.
  return functions_.at(name)(args);
}

std::vector<nlohmann::json> TableBridge::reports() const {
  std::lock_guard lock(mutex_);
  return reports_;
}

// Reports are never removed, so an n-th report that has already come is returned at once. `n` must
// be at least 1.
std::optional<nlohmann::json> TableBridge::wait_report(std::size_t n) {
  std::unique_lock lock(mutex_);
  if (!changed_.wait_for(lock, kDeadline, [&] { return reports_.size() >= n; })) {
    return std::nullopt;
  }
  return reports_[n - 1];
}

std::vector<std::string> TableBridge::called() const {
  std::lock_guard lock(mutex_);
  return called_;
}

std::vector<std::thread::id> TableBridge::call_threads() const {
  std::lock_guard lock(mutex_);
  return threads_;
}

void run_scenario(WindowSystem& system, const std::filesystem::path& storage,
                  const std::function<void()>& scenario) {
  // An exception leaving a thread would end the process, so it becomes a test failure. After that,
  // or after a failed ASSERT, which merely returns from the scenario, the windows are still
  // destroyed and the loop can end.
  std::thread driver([&] {
    try {
      scenario();
    } catch (const std::exception& error) {
      ADD_FAILURE() << "scenario threw: " << error.what();
    }
    for (const auto& window : system.windows()) {
      try {
        window->destroy();
      } catch (const std::exception&) {
        // The loop may have ended meanwhile.
      }
    }
  });
  try {
    system.run(storage);
  } catch (...) {
    // A std::thread destroyed while joinable ends the process, so the driver is joined before the
    // exception goes on.
    driver.join();
    throw;
  }
  driver.join();
}

TempFolder::TempFolder()
    : path_(std::filesystem::temp_directory_path() / ("corvane-window-" + util::random_token(9))) {
  std::filesystem::create_directories(path_);
}

TempFolder::~TempFolder() {
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

bool screenshot(const std::filesystem::path& file) {
  const std::string shot = "import -window root '" + file.string() + "' 2>/dev/null";
  return std::system(shot.c_str()) == 0;
}

long pixels_differing(const std::filesystem::path& a, const std::filesystem::path& b) {
  // compare prints the count on its error output.
  const std::string query =
      "compare -metric AE '" + a.string() + "' '" + b.string() + "' null: 2>&1";
  std::unique_ptr<FILE, int (*)(FILE*)> pipe(::popen(query.c_str(), "r"), ::pclose);
  if (!pipe) return -1;
  std::array<char, 64> text{};
  const auto got = std::fread(text.data(), 1, text.size() - 1, pipe.get());
  try {
    // stol reads the leading number; an error message from compare has none, throws and becomes
    // -1.
    return std::stol(std::string(text.data(), got));
  } catch (const std::exception&) {
    return -1;
  }
}

std::string screen_pixel(const std::filesystem::path& file, int x, int y) {
  if (!screenshot(file)) return "no screenshot";
  // The channels are fractions from 0 to 1, scaled and rounded to 0 to 255, giving text such as
  // "30,160,60".
  const std::string query = "convert '" + file.string() + "' -format '%[fx:round(255*p{" +
                            std::to_string(x) + "," + std::to_string(y) +
                            "}.r)],%[fx:round(255*p{" + std::to_string(x) + "," +
                            std::to_string(y) + "}.g)],%[fx:round(255*p{" + std::to_string(x) +
                            "," + std::to_string(y) + "}.b)]' info: 2>/dev/null";
  std::unique_ptr<FILE, int (*)(FILE*)> pipe(::popen(query.c_str(), "r"), ::pclose);
  if (!pipe) return "no pixel";
  std::array<char, 64> text{};
  const auto got = std::fread(text.data(), 1, text.size() - 1, pipe.get());
  return std::string(text.data(), got);
}

}  // namespace corvane::platform::test_support
