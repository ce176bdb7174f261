#pragma once
// A simulated Sonos household for the tests: zone players that answer SSDP searches, serve their
// description on port 1400 and answer the SOAP actions of AVTransport, RenderingControl,
// GroupRenderingControl and ZoneGroupTopology from one shared state (queues, transport, volumes,
// mute, tone, group topology). A player fetches the current queue item from its URL when it starts
// playing it, like a real speaker. Tests tell players to misbehave: answer 701 (busy) to an action
// a number of times, refuse a time seek with 711, answer garbage, a 10 MB answer, or nothing.
//
// Build it through SpeakerNet::run so its sockets and threads live on the speakers' side.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace corvane::outputs::testing {

struct QueueEntry {
  std::string uri;
  std::string metadata;  // one DIDL-Lite document
};

enum class Misbehaviour { none, garbage_description, garbage_answers, huge_answers, silent };

struct SimPlayer {
  // Set by the test before start().
  std::string uid;
  std::string name;
  std::string ip;
  bool visible = true;
  bool answers_ssdp = true;
  Misbehaviour misbehaviour = Misbehaviour::none;

  // Household state, guarded by SimHousehold::mutex.
  std::string coordinator;  // its group's coordinator (itself when alone)
  int volume = 20;
  bool mute = false;
  int bass = 0;
  int treble = 0;
  bool loudness = true;
  std::vector<QueueEntry> queue;
  std::string source;  // the transport URI: the queue, "x-rincon:<uid>" in a group, a radio URL
  int track = 0;       // 1-based position in the queue, 0 for none
  std::string transport = "STOPPED";
  std::string play_mode = "NORMAL";
  std::string position = "0:00:00";
  std::string duration = "0:03:00";
  std::map<std::string, int> busy;                    // action -> how many more times to answer 701
  bool refuse_time_seek = false;                      // answer 711 to a time seek
  std::vector<std::string> actions;                   // every action received, in order
  std::vector<std::pair<std::string, long>> fetched;  // URL and HTTP status of each fetch
  std::vector<std::string> fetched_heads;             // the first bytes each fetch received
};

class SimHousehold {
 public:
  SimHousehold() = default;
  ~SimHousehold();
  SimHousehold(const SimHousehold&) = delete;
  SimHousehold& operator=(const SimHousehold&) = delete;

  // Adds a player (alone in its group). Call before start().
  SimPlayer& add(std::string uid, std::string name, std::string ip);
  // Opens the SSDP responder (joined on `multicast_interface`) and every player's port 1400.
  void start(const std::string& multicast_interface);
  void stop();

  // Topology text served instead of the one made from the state (for unknown players).
  void set_topology_override(std::string xml);

  std::mutex mutex;
  std::condition_variable changed;  // notified on every state change
  SimPlayer& player(const std::string& uid);
  // Waits (up to a minute) until `ready` holds, under the lock. False on time-out.
  bool wait(const std::function<bool()>& ready);
  std::string topology_locked() const;

 private:
  void ssdp_loop(int socket);
  void accept_loop(SimPlayer* player, int listener);
  void serve(SimPlayer* player, int fd);
  std::string description(const SimPlayer& p) const;
  // Answers one action; fills status and body.
  void action(SimPlayer& p, const std::string& service, const std::string& name,
              std::map<std::string, std::string>& args, int& status, std::string& body);
  void start_fetch(SimPlayer& p);

  std::vector<std::unique_ptr<SimPlayer>> players_;
  std::string topology_override_;
  std::atomic<bool> stopping_{false};
  std::vector<int> sockets_;
  std::vector<std::thread> threads_;
  std::mutex threads_mutex_;
};

}  // namespace corvane::outputs::testing
