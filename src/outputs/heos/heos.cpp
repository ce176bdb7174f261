/*
 * Turns HEOS groups and players into outputs, drives one of them, and keeps the shared connection
 * that discovery hands out. Discovery reuses or opens one system, lists players and groups through
 * it, and gives the same system pointer to each output it builds. An output sends its commands
 * there and builds its state from one direct question about the play state plus the values that
 * events left in the system. Outputs and discovery copy the pointer under their mutex and release
 * it before network calls, so a slow player does not block the accessors.
 */
#include "outputs/heos/heos.hpp"

#include "util/language.hpp"
#include "util/log.hpp"
#include "util/utf8.hpp"

#include <algorithm>
#include <charconv>
#include <set>

namespace corvane::outputs {
namespace {

using nlohmann::json;

constexpr std::string_view PREFIX = "heos:";

// The pid part of an identifier ("heos:12" gives "12").
std::string pid_of(const std::string& uid) {
  // An identifier without the prefix passes through unchanged, so a bare pid works too.
  return uid.starts_with(PREFIX) ? uid.substr(PREFIX.size()) : uid;
}

std::string level_text(int level) {
  return std::to_string(level);
}

// The "level" of a volume answer; nothing when missing or malformed.
std::optional<int> level_of(const HeosMessage& message) {
  const auto it = message.find("level");
  if (it == message.end()) return std::nullopt;
  int level = 0;
  const auto& text = it->second;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), level);
  // The whole text must be a number: "12x" and "" give nothing, while "130" parses and is clamped
  // to 100.
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return std::clamp(level, 0, 100);
}

// Lets callers loop over a reply without a payload: anything but an array reads as an empty list.
// The result is a reference, so `payload` must outlive the loop.
const json& list_of(const json& payload) {
  static const json EMPTY = json::array();
  return payload.is_array() ? payload : EMPTY;
}

struct Player {
  std::string pid;
  std::string name;
  std::string model;
  std::string ip;
};

struct Group {
  std::string gid;
  std::string name;
  std::vector<Player> players;  // pid and name only
};

std::vector<Player> get_players(HeosSystem& system) {
  std::vector<Player> players;
  const auto answer = system.command("player/get_players");
  for (const auto& p : list_of(answer.payload)) {
    Player player{heos_text(p, "pid"), heos_text(p, "name"), heos_text(p, "model"),
                  heos_text(p, "ip")};
    // An entry without a pid could not be addressed by any command, so it is dropped.
    if (!player.pid.empty()) players.push_back(std::move(player));
  }
  return players;
}

std::vector<Group> get_groups(HeosSystem& system) {
  std::vector<Group> groups;
  const auto answer = system.command("group/get_groups");
  for (const auto& g : list_of(answer.payload)) {
    Group group{heos_text(g, "gid"), heos_text(g, "name"), {}};
    if (group.gid.empty()) continue;
    // The test comes first because operator[] on a const json object must not be given a missing
    // key.
    if (g.is_object() && g.contains("players")) {
      for (const auto& p : list_of(g["players"])) {
        Player player{heos_text(p, "pid"), heos_text(p, "name"), {}, {}};
        if (!player.pid.empty()) group.players.push_back(std::move(player));
      }
    }
    groups.push_back(std::move(group));
  }
  return groups;
}

}  // namespace

// The base class is initialised before the members, so the prefixed identifier is built from the
// `pid` argument before that argument is moved into the member.
HeosOutput::HeosOutput(std::string pid, std::string name, std::string host, std::string model,
                       std::vector<std::string> members, std::shared_ptr<HeosSystem> system,
                       const HeosOptions& options)
    : Output(std::string(PREFIX) + pid, std::move(name), std::move(host), std::move(model)),
      pid(std::move(pid)),
      watch_(EndWatch::GRACE, options.now),
      members_(std::move(members)),
      system_(std::move(system)) {}

void HeosOutput::refresh_from(const Output& found) {
  if (&found == this) return;
  Output::refresh_from(found);
  if (const auto* heos = dynamic_cast<const HeosOutput*>(&found)) {
    // Both values are copied under the other output's mutex before this one is locked. The two
    // mutexes are never held together, so two outputs refreshing from each other cannot deadlock.
    // `media_`, `offset_` and `watch_` are left alone: a track that is playing keeps its position
    // base and can still seek.
    auto members = heos->members();
    auto system = heos->system();
    std::lock_guard lock(mutex_);
    members_ = std::move(members);
    system_ = std::move(system);
  }
}

// The caller gets its own reference, which keeps the system alive even if refresh_from() replaces
// it during a command.
std::shared_ptr<HeosSystem> HeosOutput::system() const {
  std::lock_guard lock(mutex_);
  return system_;
}

std::vector<std::string> HeosOutput::members() const {
  std::lock_guard lock(mutex_);
  return members_;
}

DeviceRecord HeosOutput::describe() const {
  DeviceRecord record = Output::describe();
  record.groups = true;
  record.members = members();
  return record;
}

// The order matters: the offset is stored and the old values are forgotten before the player is
// told to play. Resetting after the command could erase the first events of the new stream. The
// reset also drops the cached volume, which the next state() reads again, and a playback error not
// yet taken.
void HeosOutput::start_stream(const std::string& url, double offset) {
  const auto system = this->system();
  EndWatch::Starting starting(watch_);
  {
    std::lock_guard lock(mutex_);
    offset_ = offset;
  }
  system->reset_status(pid);  // the events of the stream before count no more
  system->command("browse/play_stream", {{"pid", pid}, {"url", url}});
}

void HeosOutput::play(const MediaRecord& media) {
  {
    std::lock_guard lock(mutex_);
    // Kept for later: "seek" needs its `url_at`, and state() prefers its duration. It is stored
    // before the stream starts, so it stays even if the player refuses the address.
    media_ = media;
  }
  // With position 95 and a `url_at`, the stream begins at second 95 and `offset_` becomes 95. A
  // position of 1 or less, or a media without `url_at`, plays the plain address from 0.
  if (media.position > 1 && media.url_at)
    return start_stream(media.url_at(media.position), media.position);
  if (!media.url) throw HeosError(tr("pas d'adresse pour ce titre"));
  start_stream(*media.url, 0);
}

void HeosOutput::command(const std::string& cmd, const CommandValue& value) {
  // These two command names are also the HEOS state values, so `cmd` is passed on as it is.
  if (cmd == "pause" || cmd == "play") {
    system()->command("player/set_play_state", {{"pid", pid}, {"state", cmd}});
  } else if (cmd == "stop") {
    // The watch hears of the stop before the player does, so a state() polled in between already
    // finds it ordered.
    watch_.stop_ordered();
    system()->command("player/set_play_state", {{"pid", pid}, {"state", "stop"}});
  } else if (cmd == "seek") {
    const double to = std::max(0.0, number_of(value, cmd));
    std::function<std::string(double)> url_at;
    {
      // Only the copy is made under the lock. start_stream() takes the same non-recursive mutex,
      // so calling it from this block would deadlock.
      std::lock_guard lock(mutex_);
      if (media_) url_at = media_->url_at;
    }
    // Empty in two cases: nothing has been played yet, or the media cannot be started from a given
    // second.
    if (!url_at) throw HeosError(tr("avance rapide indisponible"));
    start_stream(url_at(to), to);
  } else if (cmd == "volume") {
    const std::string level = level_text(clamped(number_of(value, cmd), 0, 100));
    // A group's id is its leader's pid, so `pid` serves as either argument; only the command and
    // the argument name change.
    if (is_group()) {
      system()->command("group/set_volume", {{"gid", pid}, {"level", level}});
    } else {
      system()->command("player/set_volume", {{"pid", pid}, {"level", level}});
    }
  } else {
    throw unknown_command(cmd);
  }
}

int HeosOutput::read_volume(HeosSystem& system) {
  const auto answer = is_group() ? system.command("group/get_volume", {{"gid", pid}})
                                 : system.command("player/get_volume", {{"pid", pid}});
  const auto level = level_of(answer.message);
  // Unlike volumes(), an unreadable level is an error here rather than 0, so no false volume gets
  // cached by state().
  if (!level) throw HeosError(tr("réponse illisible"));
  return *level;
}

OutputState HeosOutput::state() {
  const auto system = this->system();
  // Taking the error removes it, so one playback error makes one call fail and the next poll goes
  // on normally.
  if (auto error = system->take_error(pid)) throw HeosError(*error);

  // Read before the question is sent: the watch must know which generation the answer belongs to,
  // even if another thread starts a stream while the reply is on its way.
  const auto read_under = watch_.generation();
  const auto answer = system->command("player/get_play_state", {{"pid", pid}});
  const auto it = answer.message.find("state");
  const std::string play_state = it == answer.message.end() ? std::string() : it->second;

  auto status = system->status(pid);
  // The volume is asked for only when neither an event nor an earlier poll has given one since the
  // last reset, which saves a round trip on the other polls.
  if (!status.volume) {
    status.volume = read_volume(*system);
    system->set_volume(pid, *status.volume);
  }

  double offset = 0;
  double media_duration = 0;
  {
    std::lock_guard lock(mutex_);
    offset = offset_;
    if (media_) media_duration = media_->duration;
  }
  OutputState state;
  state.state = play_state == "play" ? "playing" : play_state == "pause" ? "paused" : "stopped";
  // The player counts from the start of the stream it was given. After a seek to 95, a reported 4
  // means second 99 of the track; if the media has no duration, a reported 145 becomes 240.
  state.position = offset + status.position.value_or(0);
  // The stream of a seek lasts only from its start.
  state.duration =
      media_duration > 0 ? media_duration : (status.duration ? *status.duration + offset : 0);
  state.volume = status.volume;
  // The watch gets the exact words. A missing or unknown play state is shown as "stopped" above,
  // but counts here as neither playing nor stopped.
  state.ended = watch_.update(play_state == "play", play_state == "stop", read_under);
  return state;
}

std::vector<PlayerRecord> HeosOutput::players() {
  const auto system = this->system();
  const auto players = get_players(*system);
  const auto groups = get_groups(*system);
  std::map<std::string, std::string> group_of;
  for (const auto& g : groups) {
    // emplace keeps the first entry, so a pid listed in two groups belongs to the first.
    for (const auto& p : g.players) group_of.emplace(p.pid, g.gid);
  }
  std::vector<PlayerRecord> records;
  for (const auto& p : players) {
    const auto it = group_of.find(p.pid);
    // A player in no group is its own group: player 12 led by 7 gets "heos:7", alone it gets
    // "heos:12". volumes() relies on this to find a lone player by comparing with `id`.
    records.push_back({std::string(PREFIX) + p.pid, p.name,
                       std::string(PREFIX) + (it == group_of.end() ? p.pid : it->second)});
  }
  std::stable_sort(records.begin(), records.end(), [](const auto& a, const auto& b) {
    return util::casefold(a.name) < util::casefold(b.name);
  });
  return records;
}

void HeosOutput::set_group(const std::vector<std::string>& member_uids) {
  // HEOS takes the first pid as the leader, so this output's own comes first and is skipped in the
  // loop. On output 12, members "heos:12" and "heos:15" give "12,15"; with no other member, "12"
  // alone dissolves the group.
  std::string pids = pid;
  for (const auto& uid : member_uids) {
    if (uid == id) continue;
    pids += ',';
    pids += pid_of(uid);
  }
  system()->command("group/set_group", {{"pid", pids}});
}

DeviceVolumes HeosOutput::volumes() {
  const auto system = this->system();
  DeviceVolumes volumes;
  for (const auto& player : players()) {
    if (player.group != id) continue;
    const auto answer = system->command("player/get_volume", {{"pid", pid_of(player.uid)}});
    // One unreadable level shows as 0 instead of losing the whole list; a command that fails still
    // throws.
    volumes.members.push_back({player.uid, player.name, level_of(answer.message).value_or(0)});
  }
  std::stable_sort(volumes.members.begin(), volumes.members.end(),
                   [this](const auto& a, const auto& b) {
                     // The leader goes before the others. The names decide only when neither side,
                     // or both, is the leader.
                     if ((a.uid == id) != (b.uid == id)) return a.uid == id;
                     return util::casefold(a.name) < util::casefold(b.name);
                   });
  // With a single member the group level is that player's own, so no group question is sent.
  if (volumes.members.size() > 1) {
    const auto answer = system->command("group/get_volume", {{"gid", pid}});
    volumes.group = level_of(answer.message).value_or(0);
  } else if (volumes.members.size() == 1) {
    volumes.group = volumes.members.front().volume;
  }
  return volumes;
}

void HeosOutput::set_member_volume(const std::string& member_uid, int volume) {
  system()->command("player/set_volume", {{"pid", pid_of(member_uid)},
                                          {"level", level_text(std::clamp(volume, 0, 100))}});
}

std::vector<std::shared_ptr<Output>> list_heos_outputs(const std::shared_ptr<HeosSystem>& system,
                                                       const HeosOptions& options) {
  const auto players = get_players(*system);
  const auto groups = get_groups(*system);
  std::map<std::string, const Player*> by_pid;
  // The map points into `players`, which must stay unchanged while the groups are walked.
  for (const auto& p : players) by_pid.emplace(p.pid, &p);

  std::vector<std::shared_ptr<Output>> outputs;
  std::set<std::string> grouped;
  for (const auto& g : groups) {
    const auto leader = by_pid.find(g.gid);
    // A group can name a leader absent from the player list. It is still listed, with an empty
    // host and model and whatever name the group has.
    const Player* l = leader == by_pid.end() ? nullptr : leader->second;
    std::vector<std::string> members;
    for (const auto& p : g.players) {
      members.push_back(p.name);
      grouped.insert(p.pid);
    }
    std::string name = g.name.empty() && l ? l->name : g.name;
    outputs.push_back(std::make_shared<HeosOutput>(g.gid, std::move(name), l ? l->ip : "",
                                                   l ? l->model : "", std::move(members), system,
                                                   options));
  }
  for (const auto& p : players) {
    if (grouped.contains(p.pid)) continue;
    // A single member makes is_group() false, so this output uses the player volume commands.
    outputs.push_back(std::make_shared<HeosOutput>(p.pid, p.name, p.ip, p.model,
                                                   std::vector{p.name}, system, options));
  }
  return outputs;
}

HeosDiscovery::HeosDiscovery(std::shared_ptr<DeviceLoop> loop, HeosOptions options)
    : loop_(std::move(loop)), options_(std::move(options)) {}

HeosDiscovery::~HeosDiscovery() {
  stop();
}

std::shared_ptr<HeosSystem> HeosDiscovery::system() const {
  std::lock_guard lock(mutex_);
  return system_;
}

std::vector<std::shared_ptr<Output>> HeosDiscovery::discover(double timeout, std::stop_token stop) {
  std::vector<std::string> hosts;
  for (const auto& location : upnp::ssdp_search(HEOS_ST, timeout, options_.ssdp, stop)) {
    auto host = upnp::url_host(location);
    // Several answers can come from one host, so each is kept once, in order of arrival, and only
    // if local.
    if (is_local(host) && std::find(hosts.begin(), hosts.end(), host) == hosts.end())
      hosts.push_back(std::move(host));
  }

  auto system = this->system();
  if (system) {
    try {
      // A system that still answers is kept even when the search found no host.
      system->command("system/heart_beat");
    } catch (const std::exception& e) {
      log().info("HEOS : le lecteur {} ne répond plus ({})", system->host, e.what());
      system->close();
      std::lock_guard lock(mutex_);
      // Another thread may have replaced the system during close(); only the dead one is cleared.
      if (system_ == system) system_.reset();
      system.reset();
    }
  }
  if (!system) {
    for (const auto& host : hosts) {
      if (stop.stop_requested()) break;
      try {
        // Connecting can take the full time-out, so it runs without the mutex. That is why
        // `stopped_` and `system_` are checked again below.
        system = std::make_shared<HeosSystem>(loop_, host, options_.system);
        break;
      } catch (const std::exception& e) {
        log().info("HEOS : connexion à {} impossible ({})", host, e.what());
      }
    }
    if (!system) return {};
    std::lock_guard lock(mutex_);
    // stop() may have run during the connection; keeping the system now would leave it open with
    // nobody to close it.
    if (stopped_) {
      system->close();
      return {};
    }
    if (system_) {
      system->close();  // another discovery connected meanwhile: one system only
      system = system_;
    } else {
      system_ = system;
    }
  }
  return list_heos_outputs(system, options_);
}

std::vector<std::string> HeosDiscovery::native_addresses() {
  const auto system = this->system();
  if (!system) return {};
  std::vector<std::string> addresses;
  for (const auto& p : get_players(*system)) {
    if (!p.ip.empty()) addresses.push_back(p.ip);
  }
  return addresses;
}

std::optional<std::vector<std::shared_ptr<Output>>> HeosDiscovery::relist() {
  const auto system = this->system();
  // Nothing means that no system is connected, which differs from a system that lists no outputs.
  if (!system) return std::nullopt;
  return list_heos_outputs(system, options_);
}

// The flag and the pointer change under one lock, so discover() either has its system closed here
// or sees `stopped_` and closes it itself. close() joins the event thread and therefore runs
// outside the lock. The loop stops last, because the connections run on it.
void HeosDiscovery::stop() {
  std::shared_ptr<HeosSystem> system;
  {
    std::lock_guard lock(mutex_);
    stopped_ = true;
    system = std::move(system_);
  }
  if (system) system->close();
  loop_->stop();
}

}  // namespace corvane::outputs
