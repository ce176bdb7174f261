#pragma once
// Finds the Sonos speakers of the network and drives them: groups and rooms, room volumes and tone,
// the group's queue (written whole, then followed by the speaker itself), transport commands and
// the playing state. Tracks are fetched by the speakers from the media server at URLs built for the
// address that faces them.
//
// Threads: every operation may be called from several threads at once and may block on the
// network. `lock_` guards the tables and the play numbering only (never a network call);
// `play_lock_` serialises the writing of a queue and the start of playback, and the newest play
// request wins: an older one that reaches it after a newer one was numbered sends nothing.

#include "library/track.hpp"
#include "outputs/output.hpp"
#include "outputs/sonos_client.hpp"
#include "server/media_server.hpp"

#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace corvane::outputs {

// The interface's repeat mode to the speaker's play mode ("NORMAL" for any other value).
std::string_view play_mode_for(std::string_view repeat);
// The speaker's transport state to the interface's ("stopped" for any other value).
std::string_view transport_state_for(std::string_view state);
// The UPnP error codes that mean the speaker is busy and the action may be tried again.
bool is_transition_error(std::string_view code);

// A `uid` not found in the tables: "Enceinte introuvable, relancez la recherche.".
class SpeakerNotFound : public std::runtime_error {
 public:
  SpeakerNotFound();
};

struct SonosZone {
  std::string uid;  // the coordinator
  std::string name;
  std::string ip;
  std::vector<std::string> members;
};

struct SonosRoom {
  std::string uid;
  std::string name;
  std::string group;  // the uid of its group's coordinator
};

struct MemberVolume {
  std::string uid;
  std::string name;
  int volume = 0;
};

struct SonosVolumes {
  int group = 0;
  std::vector<MemberVolume> members;
};

struct MemberEq {
  std::string uid;
  std::string name;
  int bass = 0;
  int treble = 0;
  bool loudness = false;
};

struct SonosState {
  std::string state;  // "playing", "paused", "stopped"
  int position = 0;
  int duration = 0;
  int index = -1;
  bool ours = false;
  int volume = 0;
};

class SonosManager {
 public:
  static constexpr int RETRY_TRIES = 10;
  static constexpr double RETRY_PAUSE = 0.5;
  static constexpr double LOAD_POLL = 0.3;
  static constexpr double LOAD_WAIT = 15;
  static constexpr double SETTLE_POLL = 0.5;
  static constexpr double SETTLE_WAIT = 6;
  static constexpr std::size_t PREFETCH = 29;

  struct Options {
    SonosClient::Options client;
    // Waits this many seconds; the busy retry and the polling loops wait through it.
    std::function<void(double)> sleep;
    // Makes a track ready for a speaker before its queue is written; by default the media
    // server's warm(track, for_sonos = true). Throws what the conversion throws.
    std::function<void(const library::Track&)> warm;
    // Hands the tracks that follow the starting one to the background conversion; none when
    // empty.
    std::function<void(std::vector<library::Track>)> prefetch;
  };

  SonosManager(server::MediaServer& media, Options options);
  SonosManager(const SonosManager&) = delete;
  SonosManager& operator=(const SonosManager&) = delete;

  // Searches for `timeout` seconds, replaces the room table and returns the group listing.
  std::vector<SonosZone> discover(double timeout = 4);
  std::vector<SonosRoom> players();
  SonosVolumes member_volumes(const std::string& coordinator_uid);
  std::vector<MemberEq> member_eq(const std::string& coordinator_uid);
  // "bass" and "treble" (clamped to -10..10) or "loudness" (any value but 0 is on).
  void set_member_eq(const std::string& member_uid, const std::string& setting, double value);
  void set_member_volume(const std::string& member_uid, int volume);
  std::vector<SonosZone> set_group(const std::string& coordinator_uid,
                                   const std::vector<std::string>& member_uids);
  // Replaces the group's queue with `tracks` and plays from `tracks[index]` at `position` seconds.
  // Returns the names of the rooms whose mute was lifted.
  std::vector<std::string> play(const std::string& uid, const std::vector<library::Track>& tracks,
                                int index, double position = 0, std::string_view repeat = "off");
  // Plays the media server's endless stream at `path` as a radio station named `title`.
  void play_live(const std::string& uid, int port, const std::string& path,
                 const std::string& title);
  void command(const std::string& uid, const std::string& cmd, const CommandValue& value = {});
  SonosState state(const std::string& uid);

  const SonosClient& client() const noexcept { return client_; }

 private:
  SonosSpeaker zone(const std::string& uid);
  SonosSpeaker room(const std::string& uid);
  std::map<std::string, SonosSpeaker> players_copy();
  std::vector<SonosZone> group_listing();
  // The group's speakers from the coordinator's topology: those of the room table, others
  // described from their location. `visible_only` leaves hidden rooms out.
  std::vector<SonosSpeaker> members_of(const SonosSpeaker& coordinator, bool visible_only);
  std::vector<std::string> lift_mutes(const SonosSpeaker& coordinator);
  // Runs `action`, again while the speaker answers a transition error, up to RETRY_TRIES times.
  // Still busy at the end: returns quietly when `quiet`, else throws.
  void retry(const std::function<void()>& action, bool quiet);
  void seek_to(const SonosSpeaker& coordinator, double seconds);
  void wait_until_loaded(const SonosSpeaker& coordinator);
  // Album ids by album key, looked up once per play request.
  using AlbumIds = std::map<std::string, std::optional<std::int64_t>, std::less<>>;
  QueueItem queue_item(const library::Track& track, const std::string& host, AlbumIds& albums);

  server::MediaServer& media_;
  SonosClient client_;
  Options options_;

  std::mutex lock_;  // players_, zones_, play_seq_
  std::map<std::string, SonosSpeaker> players_;
  std::map<std::string, SonosSpeaker> zones_;
  long long play_seq_ = 0;
  std::mutex play_lock_;
};

}  // namespace corvane::outputs
