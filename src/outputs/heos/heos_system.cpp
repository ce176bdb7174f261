/*
 * Exchanges commands and replies with one HEOS player and gathers its events on a second
 * connection. command() holds one lock for the whole exchange and replaces the connection after a
 * failure, while the event thread reads lines, stores them per pid and reconnects after a wait.
 * The two sides share the status map under its own mutex. `connection_mutex_` guards only the
 * pointers and is not held during reads or writes, so close() can cut a connection that another
 * thread is waiting on.
 */
#include "outputs/heos/heos_system.hpp"

#include "outputs/upnp.hpp"
#include "util/language.hpp"
#include "util/log.hpp"
#include "util/thread_name.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>

namespace corvane::outputs {
namespace {

constexpr std::string_view INTERIM = "command under process";

// A number of an event's message; nothing when missing or malformed.
std::optional<double> number_in(const HeosMessage& message, std::string_view name) {
  const auto it = message.find(name);
  if (it == message.end()) return std::nullopt;
  double value = 0;
  const auto& text = it->second;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // from_chars also accepts "inf" and "nan", which would spoil later arithmetic, so they are
  // refused like trailing text.
  if (error != std::errc() || end != text.data() + text.size() || !std::isfinite(value))
    return std::nullopt;
  return value;
}

// What the caller sees of a failed exchange.
HeosError heos_failure(const std::exception& e) {
  // A HeosError is passed on as it is; building a new one from its text would repeat the "HEOS : "
  // prefix.
  if (const auto* heos = dynamic_cast<const HeosError*>(&e)) return *heos;
  return HeosError(e.what());
}

}  // namespace

HeosSystem::HeosSystem(std::shared_ptr<DeviceLoop> loop, std::string host,
                       HeosSystemOptions options)
    : host(std::move(host)), loop_(std::move(loop)), options_(std::move(options)) {
  // The connection comes first: if it fails, the constructor throws before any thread exists.
  connection_ = open_command_connection();
  events_ = std::jthread([this](std::stop_token stop) { run_events(stop); });
}

HeosSystem::~HeosSystem() {
  close();
}

std::shared_ptr<LineConnection> HeosSystem::open_command_connection() {
  auto connection = std::make_shared<LineConnection>(*loop_, upnp::MAX_XML);
  try {
    connection->connect(host, options_.port, options_.timeout);
  } catch (const std::exception& e) {
    throw heos_failure(e);
  }
  return connection;
}

HeosResult HeosSystem::command(std::string_view command, const HeosArgs& args) {
  const std::string text = heos_command_text(command, args);
  HeosReply reply;
  {
    std::lock_guard lock(command_mutex_);
    std::shared_ptr<LineConnection> connection;
    {
      // Only the pointer is copied under this lock. Holding it during the read would make close()
      // wait for the time-out.
      std::lock_guard guard(connection_mutex_);
      connection = connection_;
    }
    // Checked after the command lock is won, so a command that queued while the system closed
    // fails here instead of opening a new connection.
    if (closed_) throw HeosError(tr("connexion fermée"));
    try {
      // A reopening that failed at the last command is tried again.
      if (!connection) connection = open_command_connection();
      connection->write_line(text, options_.timeout);
      // The time-out applies to each line, so a slow command may last longer than one time-out as
      // long as the player keeps sending interim answers or events.
      while (true) {
        const std::string line = connection->read_line(options_.timeout);
        auto parsed = parse_heos_reply(line);
        if (!parsed) throw HeosError(tr("réponse illisible"));
        // Replies are matched by command name only, not by arguments. This works because commands
        // go one at a time and a failed exchange drops its connection, so a late reply cannot be
        // taken for the next one.
        if (parsed->command == command && parsed->message.find(INTERIM) == std::string::npos) {
          reply = std::move(*parsed);
          break;
        }
      }
    } catch (const std::exception& e) {
      // The connection is in an unknown place of its stream: a new one for the next command.
      if (connection) connection->close();
      // Only the connection is renewed; the failed command is not sent again, since the player may
      // already have carried it out.
      std::shared_ptr<LineConnection> fresh;
      std::optional<HeosError> reopen_failure;
      if (!closed_) {
        try {
          fresh = open_command_connection();
        } catch (const std::exception& reopen) {
          reopen_failure = heos_failure(reopen);
        }
      }
      // Also called with null when the reopening failed: the next command then finds no connection
      // and tries to open one.
      keep(std::move(fresh));
      if (reopen_failure) throw *reopen_failure;
      throw heos_failure(e);
    }
    keep(std::move(connection));
  }
  // A refusal is a complete answer, so the connection is kept. For instance,
  // "eid=2&text=Not%20Valid" throws "HEOS : Not Valid".
  if (reply.result != "success") {
    const auto message = parse_heos_message(reply.message);
    const auto it = message.find("text");
    if (it != message.end()) throw HeosError(it->second);
    throw HeosError(reply.message.empty() ? tr("échec") : reply.message);
  }
  return {parse_heos_message(reply.message), std::move(reply.payload)};
}

void HeosSystem::keep(std::shared_ptr<LineConnection> connection) {
  std::lock_guard guard(connection_mutex_);
  // close() sets the flag before it takes this lock: either it sees this connection, or the
  // connection is closed here.
  if (closed_) {
    if (connection) connection->close();
    connection_.reset();
  } else {
    connection_ = std::move(connection);
  }
}

HeosStatus HeosSystem::status(const std::string& pid) const {
  std::lock_guard lock(status_mutex_);
  const auto it = status_.find(pid);
  // Returns a copy, and looking up an unknown pid does not add it to the map.
  return it == status_.end() ? HeosStatus{} : it->second;
}

void HeosSystem::reset_status(const std::string& pid) {
  std::lock_guard lock(status_mutex_);
  status_.erase(pid);
}

void HeosSystem::set_volume(const std::string& pid, int volume) {
  std::lock_guard lock(status_mutex_);
  status_[pid].volume = volume;
}

std::optional<std::string> HeosSystem::take_error(const std::string& pid) {
  std::lock_guard lock(status_mutex_);
  const auto it = status_.find(pid);
  if (it == status_.end() || !it->second.error) return std::nullopt;
  // Only the error is emptied; the position, volume and other values of the player stay.
  return std::exchange(it->second.error, std::nullopt);
}

void HeosSystem::close() {
  // Set before anything is cut, so that a failing command or the event thread sees a closed system
  // and does not reconnect. Cutting the connections ends the reads in progress, the stop request
  // ends a retry wait, and only then can the join finish.
  closed_ = true;
  std::shared_ptr<LineConnection> connection;
  std::shared_ptr<LineConnection> events;
  {
    std::lock_guard guard(connection_mutex_);
    connection = std::move(connection_);
    events = event_connection_;
  }
  if (connection) connection->close();
  if (events) events->close();
  events_.request_stop();  // wakes a retry wait
  // A close() called from `on_event` runs on the event thread itself, which cannot join itself. On
  // a second call the thread is no longer joinable.
  if (events_.joinable() && events_.get_id() != std::this_thread::get_id()) events_.join();
}

void HeosSystem::run_events(std::stop_token stop) {
  util::name_this_thread("heos-events");
  while (!closed_ && !stop.stop_requested()) {
    try {
      auto connection = std::make_shared<LineConnection>(*loop_, upnp::MAX_XML);
      {
        std::lock_guard guard(connection_mutex_);
        // Tested under the lock that close() takes after setting the flag: either the thread stops
        // here, or close() finds the connection stored below.
        if (closed_) break;
        event_connection_ = connection;  // from here on, close() cuts it
      }
      connection->connect(host, options_.port, options_.timeout);
      // The answer to this registration is not checked: handle_event() skips it because its
      // command does not begin with "event/". The endless read that follows ends only by an
      // exception, which is also how close() gets the thread out.
      connection->write_line(
          heos_command_text("system/register_for_change_events", {{"enable", "on"}}),
          options_.timeout);
      while (true) handle_event(connection->read_line(std::nullopt));
    } catch (const std::exception& e) {
      if (!closed_) log().info("HEOS : connexion des événements perdue ({})", e.what());
    }
    {
      std::lock_guard guard(connection_mutex_);
      event_connection_.reset();
    }
    // Connections run on the device loop, so once it has stopped there is no point in retrying.
    if (loop_->stopped()) break;
    std::unique_lock lock(retry_mutex_);
    retry_wake_.wait_for(lock, stop, options_.event_retry, [this] { return closed_.load(); });
  }
}

void HeosSystem::handle_event(std::string_view line) {
  const auto reply = parse_heos_reply(line);
  // An unreadable line is merely skipped here, whereas in command() it costs the connection.
  if (!reply || !reply->command.starts_with("event/")) return;
  const auto message = parse_heos_message(reply->message);
  const auto pid_it = message.find("pid");
  if (pid_it == message.end()) return;
  const std::string pid = pid_it->second;
  const std::string_view name = std::string_view(reply->command).substr(6);
  {
    std::lock_guard lock(status_mutex_);
    auto& entry = status_[pid];
    if (name == "player_now_playing_progress") {
      // HEOS counts in milliseconds: a `cur_pos` of 4000 is stored as 4 seconds. A missing or
      // malformed number becomes 0.
      entry.position = number_in(message, "cur_pos").value_or(0) / 1000;
      entry.duration = number_in(message, "duration").value_or(0) / 1000;
    } else if (name == "player_state_changed") {
      const auto it = message.find("state");
      entry.state = it == message.end() ? std::string() : it->second;
    } else if (name == "player_volume_changed") {
      // A malformed level leaves the last volume in place. The wide clamp only keeps the
      // conversion to int within range; it does not limit the volume to 0..100.
      if (const auto level = number_in(message, "level"))
        entry.volume = static_cast<int>(std::clamp(*level, -1e9, 1e9));
    } else if (name == "player_playback_error") {
      const auto it = message.find("error");
      // The error is never stored empty, so the exception raised from it always has a text.
      entry.error =
          it == message.end() || it->second.empty() ? tr("erreur de lecture") : it->second;
    } else {
      return;
    }
  }
  // Called after `status_mutex_` is released, so the callback may read status() without deadlock.
  if (options_.on_event) options_.on_event(pid);
}

}  // namespace corvane::outputs
