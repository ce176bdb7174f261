#pragma once
// One HEOS household as the program talks to it: a command connection to one player, with a lock
// that lets one command at a time use it, and an event connection whose change events keep the
// latest values of each player.
//
// Threads: commands come from the bridge's threads and the registry's search, one at a time on
// the connection. The event thread ("heos-events") waits on its connection without a time-out;
// close() closes that connection and joins the thread, so it never outlives the system.

#include "outputs/device_loop.hpp"
#include "outputs/heos/heos_wire.hpp"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <stop_token>
#include <string>
#include <string_view>
#include <thread>

namespace corvane::outputs {

inline constexpr unsigned short HEOS_PORT = 1255;

// A HEOS failure: "HEOS : <text>" (the device's own text is not translated).
class HeosError : public std::runtime_error {
 public:
  explicit HeosError(const std::string& text) : std::runtime_error("HEOS : " + text) {}
};

struct HeosSystemOptions {
  // Opening a connection and every read and write of a command.
  std::chrono::milliseconds timeout{10000};
  // The wait before a dead event connection is opened again.
  std::chrono::milliseconds event_retry{5000};
  unsigned short port = HEOS_PORT;
  // Called on the event thread after each event that changed a player's values, with its pid.
  std::function<void(const std::string& pid)> on_event;
};

// The latest event values of one player.
struct HeosStatus {
  std::optional<double> position;  // seconds
  std::optional<double> duration;  // seconds
  std::optional<std::string> state;
  std::optional<int> volume;
  std::optional<std::string> error;
};

// What a successful command answered.
struct HeosResult {
  HeosMessage message;
  nlohmann::json payload;
};

class HeosSystem {
 public:
  // Opens the command connection to `host` and starts the event thread. Throws HeosError when
  // the player cannot be reached.
  HeosSystem(std::shared_ptr<DeviceLoop> loop, std::string host, HeosSystemOptions options = {});
  // close().
  ~HeosSystem();
  HeosSystem(const HeosSystem&) = delete;
  HeosSystem& operator=(const HeosSystem&) = delete;

  const std::string host;

  // Sends one command and waits for its reply: interim "command under process" answers, events
  // and the replies of other commands are skipped. A connection that fails (closed, time-out,
  // a line past MAX_XML, text that is not JSON) is replaced by a new one to the same player and
  // the command fails. A reply whose result is not "success" fails with its "text" value, the
  // raw message, or "échec". Throws HeosError.
  HeosResult command(std::string_view command, const HeosArgs& args = {});

  // The player's latest event values (all empty when none came).
  HeosStatus status(const std::string& pid) const;
  // Forgets the player's values (a new stream starts).
  void reset_status(const std::string& pid);
  void set_volume(const std::string& pid, int volume);
  // The playback error an event reported, removed as it is read.
  std::optional<std::string> take_error(const std::string& pid);

  // Closes both connections and joins the event thread; later commands fail. Idempotent.
  void close();
  bool closed() const { return closed_; }

 private:
  std::shared_ptr<LineConnection> open_command_connection();
  // Keeps `connection` for the next command, or closes it when the system has closed.
  void keep(std::shared_ptr<LineConnection> connection);
  void run_events(std::stop_token stop);
  void handle_event(std::string_view line);

  const std::shared_ptr<DeviceLoop> loop_;
  const HeosSystemOptions options_;
  std::atomic<bool> closed_{false};

  std::mutex command_mutex_;     // one command at a time on the connection
  std::mutex connection_mutex_;  // connection_ and event_connection_ (close() may cut them)
  std::shared_ptr<LineConnection> connection_;
  std::shared_ptr<LineConnection> event_connection_;

  mutable std::mutex status_mutex_;
  std::map<std::string, HeosStatus> status_;

  std::mutex retry_mutex_;
  std::condition_variable_any retry_wake_;
  std::jthread events_;
};

}  // namespace corvane::outputs
