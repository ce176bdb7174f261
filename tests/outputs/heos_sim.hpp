#pragma once
// A simulated HEOS household for the tests: one player's CLI on TCP port 1255 (commands answered
// from one shared state of players, groups, play states and volumes; events pushed to every
// connection registered for them), and an SSDP responder that answers the HEOS search target and,
// for the addresses given, the media renderer search target with a renderer description.
//
// Tests make a reply misbehave: an interim "command under process" answer first, an event and
// another command's reply first, a failure reply, a 1 MB line, text that is not JSON, or a reply
// cut short by a closed connection.
//
// Build it through SpeakerNet::run so its sockets and threads live on the speakers' side.

#include "fixtures/fake_http_server.hpp"

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace corvane::outputs::testing {

struct HeosSimPlayer {
  std::string pid;
  std::string name;
  std::string model;
  std::string ip;
};

struct HeosSimGroup {
  std::string gid;  // the leader's pid
  std::string name;
  std::vector<std::string> pids;  // leader first
};

// How the next reply to a command goes wrong.
struct HeosTrick {
  enum Kind { interim, others_first, failure, huge_line, not_json, cut_short } kind;
  std::string message;  // the failure's message (for `interim`: of the final reply, if any)
};

class HeosSim {
 public:
  // Listens on `ip`:1255. `renderers`: addresses that also answer as media renderers (each with a
  // description served on port 49494 of its own address).
  explicit HeosSim(std::string ip, std::vector<std::string> renderers = {});
  ~HeosSim();
  HeosSim(const HeosSim&) = delete;
  HeosSim& operator=(const HeosSim&) = delete;

  // Everything below is guarded by `mutex`; `changed` is notified on every change.
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<HeosSimPlayer> players;
  std::vector<HeosSimGroup> groups;
  std::map<std::string, std::string> play_state;        // by pid: "play", "pause", "stop"
  std::map<std::string, int> volume;                    // by pid
  std::map<std::string, int> group_volume;              // by gid
  std::map<std::string, std::deque<HeosTrick>> tricks;  // by command name
  std::vector<std::string> received;  // command lines of the command connections, decoded
  int accepted = 0;                   // connections, of both kinds
  int event_registrations = 0;        // connections that asked for events, ever
  int event_connections_open = 0;

  // Waits (up to a minute) until `ready` holds, under the lock. False on time-out.
  bool wait(const std::function<bool()>& ready);
  // Sends an event line to every connection registered for events.
  void push_event(const std::string& event, const std::string& message);
  // Closes every connection registered for events.
  void drop_event_connections();

 private:
  struct Connection;
  void accept_loop();
  void serve(std::shared_ptr<Connection> connection);
  std::string answer_locked(const std::string& command,
                            const std::map<std::string, std::string>& args,
                            const std::string& raw_args, Connection& connection);
  void ssdp_loop();

  const std::string ip_;
  const std::vector<std::string> renderers_;
  std::vector<std::unique_ptr<corvane::test::FakeHttpServer>> descriptions_;
  std::atomic<bool> stopping_{false};
  int listener_ = -1;
  int udp_ = -1;
  std::vector<std::shared_ptr<Connection>> connections_;  // guarded by mutex
  std::mutex threads_mutex_;
  std::vector<std::thread> threads_;
};

}  // namespace corvane::outputs::testing
