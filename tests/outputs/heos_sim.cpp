/*
 * Plays a HEOS household on the network: it answers SSDP searches, serves renderer descriptions
 * over HTTP and speaks the line protocol on port 1255. One thread accepts connections, one answers
 * searches, and each connection gets a thread that cuts the input into lines, applies a queued
 * trick if there is one, and sends the reply. Tests and threads share the players, groups,
 * volumes, counters and the log of requests under one mutex, and changed is notified after updates
 * so that wait() can check them. Connections stay in the list until the destructor has joined the
 * threads and closes their descriptors.
 */
#include "heos_sim.hpp"
#include "speaker_net.hpp"

#include "outputs/heos/heos.hpp"
#include "outputs/upnp.hpp"
#include "util/text.hpp"
#include "util/url_text.hpp"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <stdexcept>

namespace corvane::outputs::testing {
namespace {

using nlohmann::json;

constexpr std::string_view HEOS_TARGET = HEOS_ST;
constexpr std::string_view RENDERER_TARGET = upnp::RENDERER;

// Builds one protocol line. A null payload is left out, while an empty array is kept, so a
// household without players still answers with a payload of [].
std::string line_of(const std::string& command, const std::string& result,
                    const std::string& message, const json& payload = nullptr) {
  json reply{{"heos", {{"command", command}, {"result", result}, {"message", message}}}};
  if (!payload.is_null()) reply["payload"] = payload;
  return reply.dump() + "\r\n";
}

// The address goes into both the friendly name and the UDN, so renderers on different addresses
// count as different devices.
std::string description(const std::string& ip) {
  return fmt::format(
      R"(<?xml version="1.0"?><root xmlns="urn:schemas-upnp-org:device-1-0"><device>)"
      R"(<deviceType>urn:schemas-upnp-org:device:MediaRenderer:1</deviceType>)"
      R"(<friendlyName>Renderer {0}</friendlyName><manufacturer>Denon</manufacturer>)"
      R"(<modelName>AVR</modelName><UDN>uuid:renderer-{0}</UDN><serviceList><service>)"
      R"(<serviceType>urn:schemas-upnp-org:service:AVTransport:1</serviceType>)"
      R"(<controlURL>/avt</controlURL></service></serviceList></device></root>)",
      ip);
}

}  // namespace

struct HeosSim::Connection {
  int fd = -1;
  bool events = false;  // guarded by HeosSim::mutex
  // Held for a whole message, because push_event and the connection's own thread can write at the
  // same time and their lines must not mix.
  std::mutex write_mutex;

  void send(std::string_view data) {
    std::lock_guard lock(write_mutex);
    while (!data.empty()) {
      // A send may take only part of the data, so the loop goes on with the rest. MSG_NOSIGNAL
      // turns a peer that has gone into an error return instead of SIGPIPE, and the remainder is
      // dropped.
      const ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
      if (n <= 0) return;
      data.remove_prefix(static_cast<std::size_t>(n));
    }
  }
};

HeosSim::HeosSim(std::string ip, std::vector<std::string> renderers)
    : ip_(std::move(ip)), renderers_(std::move(renderers)) {
  for (const auto& r : renderers_) {
    descriptions_.push_back(std::make_unique<corvane::test::FakeHttpServer>(
        [r](const corvane::test::FakeRequest&) {
          return corvane::test::FakeReply::text(200, description(r), "text/xml");
        },
        r));
  }

  listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
  // Lets a new simulator bind the same address and port while closed connections of an earlier one
  // still linger in TIME_WAIT.
  const int yes = 1;
  ::setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  const sockaddr_in addr = address_of(ip_, 1255);
  if (::bind(listener_, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0 ||
      ::listen(listener_, 16) != 0)
    throw std::runtime_error(std::string("HEOS bind: ") + std::strerror(errno));

  udp_ = testing::open_ssdp_listener();

  // The threads start last, once the sockets they poll are open. The lock is needed because
  // accept_loop can add a connection thread while this one is still adding.
  std::lock_guard lock(threads_mutex_);
  threads_.emplace_back([this] { accept_loop(); });
  threads_.emplace_back([this] { ssdp_loop(); });
}

// The loops poll for at most 50 ms at a time, so they notice stopping_ soon. The threads are
// joined from a swapped-out list without the lock, since accept_loop may need it to add a last
// connection thread. Once accept_loop is joined nothing more is added, and the second pass can
// hold the lock. Descriptors are closed only after the joins, when no thread uses them.
HeosSim::~HeosSim() {
  stopping_ = true;
  std::vector<std::thread> threads;
  {
    std::lock_guard lock(threads_mutex_);
    threads.swap(threads_);
  }
  for (auto& t : threads) t.join();
  {
    std::lock_guard lock(threads_mutex_);  // connections accepted while joining
    for (auto& t : threads_) t.join();
  }
  for (const auto& c : connections_) ::close(c->fd);
  ::close(listener_);
  ::close(udp_);
}

// The condition is evaluated with the mutex held, so it may read the shared members directly but
// must not lock the mutex itself. The result is false if it still does not hold after a minute.
bool HeosSim::wait(const std::function<bool()>& ready) {
  std::unique_lock lock(mutex);
  return changed.wait_for(lock, std::chrono::minutes(1), ready);
}

// Events go only to connections that registered for them. The lock order is mutex, then
// write_mutex; serve() sends its replies without holding mutex.
void HeosSim::push_event(const std::string& event, const std::string& message) {
  const std::string line = line_of("event/" + event, "", message);
  std::lock_guard lock(mutex);
  for (const auto& c : connections_) {
    if (c->events) c->send(line);
  }
}

void HeosSim::drop_event_connections() {
  std::lock_guard lock(mutex);
  for (const auto& c : connections_) {
    // Shutdown rather than close: the connection's thread sees the end of the stream and does its
    // own accounting, so event_connections_open falls a little later, and the descriptor number
    // cannot be reused meanwhile.
    if (c->events) ::shutdown(c->fd, SHUT_RDWR);
  }
}

void HeosSim::accept_loop() {
  while (!stopping_) {
    pollfd p{listener_, POLLIN, 0};
    if (::poll(&p, 1, 50) <= 0) continue;
    const int fd = ::accept(listener_, nullptr, nullptr);
    if (fd < 0) continue;
    auto connection = std::make_shared<Connection>();
    connection->fd = fd;
    {
      std::lock_guard lock(mutex);
      connections_.push_back(connection);
      ++accepted;
    }
    changed.notify_all();
    std::lock_guard lock(threads_mutex_);
    threads_.emplace_back([this, connection] { serve(connection); });
  }
}

void HeosSim::serve(std::shared_ptr<Connection> connection) {
  // Keeps an unfinished line between reads; one read may also bring several lines, which are
  // answered in order.
  std::string buffer;
  char chunk[4096];
  bool open = true;
  while (open && !stopping_) {
    pollfd p{connection->fd, POLLIN, 0};
    if (::poll(&p, 1, 50) <= 0) continue;
    const ssize_t n = ::recv(connection->fd, chunk, sizeof chunk, 0);
    if (n <= 0) break;
    buffer.append(chunk, static_cast<std::size_t>(n));
    std::size_t end = 0;
    while (open && (end = buffer.find('\n')) != std::string::npos) {
      std::string line = std::string(util::trim(std::string_view(buffer).substr(0, end)));
      buffer.erase(0, end + 1);
      if (!line.starts_with("heos://")) continue;
      line.erase(0, 7);
      const auto question = line.find('?');
      const std::string command = line.substr(0, question);
      const std::string raw_args =
          question == std::string::npos ? std::string() : line.substr(question + 1);
      std::map<std::string, std::string> args;
      std::string decoded = command;
      char separator = '?';
      for (const auto part : util::split(raw_args, '&')) {
        const auto equals = part.find('=');
        const std::string name(part.substr(0, equals));
        const std::string value = equals == std::string_view::npos
                                      ? std::string()
                                      : util::percent_decode(part.substr(equals + 1));
        args[name] = value;
        decoded += separator + name + "=" + value;
        separator = '&';
      }

      std::string out;
      bool close_after = false;
      {
        std::lock_guard lock(mutex);
        // Registrations are left out of the log and counted in event_registrations instead.
        if (command != "system/register_for_change_events") received.push_back(decoded);
        // Each request uses up at most one trick, the oldest queued for its command; after the
        // last one the command is answered normally again.
        std::optional<HeosTrick> trick;
        if (auto it = tricks.find(command); it != tricks.end() && !it->second.empty()) {
          trick = it->second.front();
          it->second.pop_front();
        }
        // A failure skips answer_locked, so the household stays unchanged. The other tricks run it
        // first, so a set_volume takes effect even if its reply is then spoiled.
        if (trick && trick->kind == HeosTrick::failure) {
          out = line_of(command, "fail", trick->message);
        } else {
          const std::string reply = answer_locked(command, args, raw_args, *connection);
          if (!trick) {
            out = reply;
          } else if (trick->kind == HeosTrick::interim) {
            // With a message, the final reply is a failure carrying it.
            out = line_of(command, "success", "command under process&" + raw_args) +
                  (trick->message.empty() ? reply : line_of(command, "fail", trick->message));
          } else if (trick->kind == HeosTrick::others_first) {
            // Puts an event and a reply to another player's request ahead of the real reply, so
            // the client has to pick out its own.
            out = line_of("event/player_volume_changed", "", "pid=99&level=5") +
                  line_of("player/get_volume", "success", "pid=99&level=5") + reply;
          } else if (trick->kind == HeosTrick::huge_line) {
            // A single line of more than 1,048,576 characters, to go past a client's line cap.
            out = "{\"heos\":{\"command\":\"" + std::string(1 << 20, 'x') + "\"}}\r\n";
          } else if (trick->kind == HeosTrick::not_json) {
            out = "{\"heos\": this is not JSON\r\n";
          } else {
            // Half a reply without its line end, after which the connection is closed.
            out = reply.substr(0, reply.size() / 2);
            close_after = true;
          }
        }
      }
      // Waiting tests are woken before the reply is sent, so a request can be visible in received
      // before the client has its answer. Sending happens outside the mutex, so a slow reader does
      // not block the other connections.
      changed.notify_all();
      connection->send(out);
      if (close_after) open = false;
    }
  }
  ::shutdown(connection->fd, SHUT_RDWR);
  {
    // Clearing events keeps push_event from writing to this connection, which stays in the list
    // with its descriptor open until the destructor.
    std::lock_guard lock(mutex);
    if (connection->events) --event_connections_open;
    connection->events = false;
  }
  changed.notify_all();
}

// Answers from the household's state and changes it; the caller must hold mutex. Player ids and
// levels must be numeric text, as std::stoi throws otherwise.
std::string HeosSim::answer_locked(const std::string& command,
                                   const std::map<std::string, std::string>& args,
                                   const std::string& raw_args, Connection& connection) {
  const auto arg = [&](const char* name) {
    const auto it = args.find(name);
    return it == args.end() ? std::string() : it->second;
  };
  const std::string pid = arg("pid");
  if (command == "system/register_for_change_events") {
    connection.events = true;
    ++event_registrations;
    ++event_connections_open;
    return line_of(command, "success", raw_args);
  }
  if (command == "system/heart_beat") return line_of(command, "success", "");
  if (command == "player/get_players") {
    json list = json::array();
    for (const auto& p : players)
      list.push_back(
          {{"name", p.name}, {"pid", std::stoi(p.pid)}, {"model", p.model}, {"ip", p.ip}});
    return line_of(command, "success", "", list);
  }
  if (command == "group/get_groups") {
    json list = json::array();
    for (const auto& g : groups) {
      json members = json::array();
      for (const auto& member : g.pids) {
        // A group may name a pid that is not among the players; it is listed with an empty name.
        // The leader is the member whose pid equals the gid.
        const auto p = std::find_if(players.begin(), players.end(),
                                    [&](const auto& q) { return q.pid == member; });
        members.push_back({{"name", p == players.end() ? "" : p->name},
                           {"pid", std::stoi(member)},
                           {"role", member == g.gid ? "leader" : "member"}});
      }
      list.push_back({{"name", g.name}, {"gid", g.gid}, {"players", members}});
    }
    return line_of(command, "success", "", list);
  }
  if (command == "browse/play_stream") return line_of(command, "success", raw_args);
  if (command == "player/set_play_state") {
    play_state[pid] = arg("state");
    return line_of(command, "success", raw_args);
  }
  if (command == "player/get_play_state") {
    // A player whose state was never set counts as stopped.
    const auto it = play_state.find(pid);
    return line_of(command, "success",
                   "pid=" + pid + "&state=" + (it == play_state.end() ? "stop" : it->second));
  }
  if (command == "player/set_volume") {
    volume[pid] = std::stoi(arg("level"));
    return line_of(command, "success", raw_args);
  }
  // Reading a volume that was never set creates the entry with level 0.
  if (command == "player/get_volume")
    return line_of(command, "success", "pid=" + pid + "&level=" + std::to_string(volume[pid]));
  if (command == "group/set_volume") {
    group_volume[arg("gid")] = std::stoi(arg("level"));
    return line_of(command, "success", raw_args);
  }
  if (command == "group/get_volume")
    return line_of(command, "success",
                   "gid=" + arg("gid") + "&level=" + std::to_string(group_volume[arg("gid")]));
  // The first pid leads the new group, and listed players leave their old ones. With a group of 1
  // and 2, the list 3,2 takes 2 away, drops the old group because only 1 is left, and adds a group
  // led by 3. A single pid only takes that player out.
  if (command == "group/set_group") {
    std::vector<std::string> pids;
    for (const auto part : util::split(pid, ',')) pids.emplace_back(part);
    for (auto& g : groups) {
      // When a leader is in the list its whole old group dissolves, including members that are not
      // listed.
      if (std::find(pids.begin(), pids.end(), g.gid) != pids.end()) g.pids.clear();
      std::erase_if(g.pids, [&](const auto& p) {
        return std::find(pids.begin(), pids.end(), p) != pids.end();
      });
    }
    std::erase_if(groups, [](const auto& g) { return g.pids.size() < 2; });
    if (pids.size() > 1) {
      std::string name;
      for (const auto& p : pids) {
        const auto q =
            std::find_if(players.begin(), players.end(), [&](const auto& r) { return r.pid == p; });
        // A pid without a known player adds nothing to the group's name but remains among its
        // members.
        if (q == players.end()) continue;
        name += (name.empty() ? "" : " + ") + q->name;
      }
      groups.push_back({pids.front(), name, pids});
    }
    return line_of(command, "success", raw_args);
  }
  return line_of(command, "fail", "eid=1&text=Unknown command");
}

void HeosSim::ssdp_loop() {
  char buffer[4096];
  while (!stopping_) {
    pollfd p{udp_, POLLIN, 0};
    if (::poll(&p, 1, 50) <= 0) continue;
    sockaddr_in from{};
    socklen_t length = sizeof from;
    const ssize_t n =
        ::recvfrom(udp_, buffer, sizeof buffer, 0, reinterpret_cast<sockaddr*>(&from), &length);
    if (n <= 0) continue;
    const std::string_view request(buffer, static_cast<std::size_t>(n));
    if (!request.starts_with("M-SEARCH")) continue;
    std::vector<std::pair<std::string, std::string>> answers;  // sender, location
    std::string target;
    // The search target is looked for anywhere in the request, the HEOS one first; a search for
    // neither target gets no answer.
    if (request.find(HEOS_TARGET) != std::string_view::npos) {
      target = HEOS_TARGET;
      answers.emplace_back(ip_, "http://" + ip_ + ":60006/upnp/desc/aios_device/aios_device.xml");
    } else if (request.find(RENDERER_TARGET) != std::string_view::npos) {
      target = RENDERER_TARGET;
      for (std::size_t i = 0; i < renderers_.size(); ++i)
        answers.emplace_back(renderers_[i], descriptions_[i]->base() + "/description.xml");
    }
    for (const auto& [sender, location] : answers) {
      const std::string answer = fmt::format(
          "HTTP/1.1 200 OK\r\nCACHE-CONTROL: max-age=1800\r\nEXT:\r\nLOCATION: {}\r\nST: {}\r\n"
          "USN: uuid:{}::{}\r\n\r\n",
          location, target, sender, target);
      // Each answer leaves from a socket bound to the device's own address, so the client sees it
      // as the sender. Port 0 lets the kernel choose a free port.
      const int out = ::socket(AF_INET, SOCK_DGRAM, 0);
      const sockaddr_in self = address_of(sender, 0);
      ::bind(out, reinterpret_cast<const sockaddr*>(&self), sizeof self);
      ::sendto(out, answer.data(), answer.size(), 0, reinterpret_cast<sockaddr*>(&from), length);
      ::close(out);
    }
  }
}

}  // namespace corvane::outputs::testing
