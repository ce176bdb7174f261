#pragma once
// Our control client for Sonos zone players, on the shared UPnP layer: discovery, room and group
// properties, the zone group topology, the queue, transport and grouping actions. Speakers answer
// on port 1400 with the services AVTransport, RenderingControl, GroupRenderingControl and
// ZoneGroupTopology. Every call runs on the caller's thread with its own HTTP handle, so one client
// may be used from many threads at once; UPnP faults arrive as upnp::SoapFault with their code.

#include "outputs/upnp.hpp"

#include <chrono>
#include <string>
#include <string_view>
#include <vector>

namespace corvane::outputs {

inline constexpr std::string_view ZONE_PLAYER = "urn:schemas-upnp-org:device:ZonePlayer:1";
// Queue items sent per request.
inline constexpr std::size_t QUEUE_BATCH = 16;

// One zone player as found by discovery (or described from a topology's location).
struct SonosSpeaker {
  std::string uid;   // "RINCON_..."
  std::string name;  // the room name
  std::string ip;
  std::string location;
  upnp::Service avt;
  upnp::Service rc;
  upnp::Service grc;
  upnp::Service zgt;
};

struct ZoneMember {
  std::string uid;
  std::string name;
  std::string location;
  bool visible = true;
};

// One group of the topology: its coordinator's uid and every member, the coordinator included.
struct ZoneGroup {
  std::string coordinator;
  std::vector<ZoneMember> members;

  const ZoneMember* member(std::string_view uid) const;
  // The names of the visible members, in plain text order.
  std::vector<std::string> visible_names() const;
};

// The groups of a topology document ("ZoneGroupState", or "ZoneGroups" of older firmware).
// Members without a uid are left out. Throws std::runtime_error for text that is not XML.
std::vector<ZoneGroup> parse_zone_groups(std::string_view xml);
// The group's short display label: the coordinator's room name, followed by " + N" when N other
// visible rooms belong to it.
std::string group_label(const ZoneGroup& group);

struct TrackInfo {
  std::string track;  // 1-based queue position as text
  std::string position;
  std::string duration;
  std::string uri;
};

// A queue entry: its URL and its DIDL-Lite item.
struct QueueItem {
  std::string url;
  upnp::DidlItem metadata;
};

class SonosClient {
 public:
  struct Options {
    std::chrono::milliseconds soap_timeout{5000};
    std::chrono::milliseconds description_timeout{3000};
    upnp::SsdpOptions ssdp;
  };

  explicit SonosClient(Options options);

  // Every zone player answering within `timeout` seconds whose description can be read; rooms
  // that the topology marks invisible (the second speaker of a pair, a bridge) are left out.
  std::vector<SonosSpeaker> discover(double timeout) const;
  // Reads a player's description. Throws platform::HttpError or std::runtime_error.
  SonosSpeaker describe(const std::string& location) const;

  std::vector<ZoneGroup> zone_groups(const SonosSpeaker& speaker) const;
  // The group that holds `speaker`, as the speaker itself sees it. Throws std::runtime_error when
  // the topology does not name it.
  ZoneGroup group_of(const SonosSpeaker& speaker) const;

  int volume(const SonosSpeaker& s) const;
  void set_volume(const SonosSpeaker& s, int volume) const;  // clamped to 0..100
  bool mute(const SonosSpeaker& s) const;
  void set_mute(const SonosSpeaker& s, bool mute) const;
  int bass(const SonosSpeaker& s) const;
  void set_bass(const SonosSpeaker& s, int value) const;  // clamped to -10..10
  int treble(const SonosSpeaker& s) const;
  void set_treble(const SonosSpeaker& s, int value) const;  // clamped to -10..10
  bool loudness(const SonosSpeaker& s) const;
  void set_loudness(const SonosSpeaker& s, bool on) const;
  int group_volume(const SonosSpeaker& coordinator) const;
  void set_group_volume(const SonosSpeaker& coordinator, int volume) const;  // clamped to 0..100

  void clear_queue(const SonosSpeaker& s) const;
  // Appends up to QUEUE_BATCH items in one request, in order. Throws std::invalid_argument for
  // more.
  void add_to_queue(const SonosSpeaker& s, const std::vector<QueueItem>& items) const;
  void set_play_mode(const SonosSpeaker& s, std::string_view mode) const;
  // Makes the queue the group's source and plays it from the 0-based position.
  void play_from_queue(const SonosSpeaker& s, int index) const;
  void seek(const SonosSpeaker& s, std::string_view target) const;  // "H:MM:SS"
  std::string transport_state(const SonosSpeaker& s) const;
  TrackInfo track_info(const SonosSpeaker& s) const;
  void play(const SonosSpeaker& s) const;
  void pause(const SonosSpeaker& s) const;
  void next(const SonosSpeaker& s) const;
  void previous(const SonosSpeaker& s) const;
  void stop(const SonosSpeaker& s) const;
  void join(const SonosSpeaker& member, std::string_view coordinator_uid) const;
  void leave(const SonosSpeaker& member) const;
  // Plays an "http://" URL as an endless MP3 radio stream titled `title`.
  void play_radio(const SonosSpeaker& s, std::string_view url, std::string_view title) const;

 private:
  upnp::SoapAnswer call(const upnp::Service& service, std::string_view action,
                        const upnp::SoapArgs& args) const;
  std::string value(const upnp::SoapAnswer& answer, std::string_view name,
                    std::string_view action) const;
  // The player a description text tells of. Throws std::runtime_error.
  SonosSpeaker speaker_of(const std::string& xml, const std::string& location) const;

  Options options_;
};

}  // namespace corvane::outputs
