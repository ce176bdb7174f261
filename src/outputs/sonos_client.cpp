/*
 * Turns method calls into UPnP requests to Sonos players and their answers into plain values. A
 * SonosSpeaker is made from a device description and carries the four services that later calls
 * are sent to, so discover or describe comes first. Actions pass through call, which sends one
 * SOAP request; simple reads then pick one field with value and, for figures, parse it with
 * number. Topology answers go through parse_zone_groups, whose groups tell which rooms belong
 * together and which are hidden. The object holds nothing but its options, and unreadable answers
 * surface as exceptions.
 */
#include "outputs/sonos_client.hpp"

#include "outputs/output.hpp"
#include "util/text.hpp"
#include "util/version.hpp"

#include <fmt/format.h>
#include <pugixml.hpp>

#include <algorithm>
#include <charconv>
#include <stdexcept>

namespace corvane::outputs {
namespace {

using upnp::AVT;
using upnp::GRC;
using upnp::RC;
constexpr std::string_view ZGT = "urn:schemas-upnp-org:service:ZoneGroupTopology";
constexpr std::string_view LABEL = "Sonos";

platform::HttpClient http() {
  return platform::HttpClient(std::string(PRODUCT) + "/" + VERSION);
}

upnp::Service required(const upnp::Description& d, std::string_view kind) {
  if (auto service = d.service(kind)) return *service;
  throw std::runtime_error(fmt::format("Sonos {} : service absent ({})", d.host, kind));
}

// pugixml gives an empty string for an absent attribute, so a missing UUID shows up as an empty
// uid, which parse_zone_groups drops, and a missing Invisible mark leaves the member visible.
ZoneMember member_of(pugi::xml_node node, bool visible) {
  ZoneMember m;
  m.uid = node.attribute("UUID").value();
  m.name = util::first_characters(node.attribute("ZoneName").value(), MAX_DEVICE_TEXT);
  m.location = node.attribute("Location").value();
  // The argument is an upper bound: false keeps a satellite hidden whatever its attributes say,
  // while true still lets either mark hide the member.
  m.visible = visible && std::string_view(node.attribute("Invisible").value()) != "1" &&
              std::string_view(node.attribute("IsZoneBridge").value()) != "1";
  return m;
}

// The whole text has to be one decimal integer. "-3" passes; an empty text, "+3", " 3" and "3 dB"
// throw, as does a value too large for an int, so no half-read figure reaches a caller.
int number(const std::string& text, std::string_view what) {
  int value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size())
    throw std::runtime_error(fmt::format("Sonos {} : valeur illisible", what));
  return value;
}

const upnp::SoapArgs INSTANCE{{"InstanceID", "0"}};
const upnp::SoapArgs MASTER{{"InstanceID", "0"}, {"Channel", "Master"}};

upnp::SoapArgs with(upnp::SoapArgs args, std::string name, std::string value) {
  args.emplace_back(std::move(name), std::move(value));
  return args;
}

}  // namespace

// The pointer leads into members, so it holds only as long as the group lives and its member list
// is not changed. An unknown uid gives nullptr.
const ZoneMember* ZoneGroup::member(std::string_view uid) const {
  for (const auto& m : members) {
    if (m.uid == uid) return &m;
  }
  return nullptr;
}

std::vector<std::string> ZoneGroup::visible_names() const {
  std::vector<std::string> names;
  for (const auto& m : members) {
    if (m.visible) names.push_back(m.name);
  }
  std::sort(names.begin(), names.end());
  return names;
}

std::vector<ZoneGroup> parse_zone_groups(std::string_view xml) {
  pugi::xml_document doc;
  if (!doc.load_buffer(xml.data(), xml.size(), pugi::parse_default, pugi::encoding_utf8))
    throw std::runtime_error("Sonos : topologie illisible");
  std::vector<ZoneGroup> groups;
  for (pugi::xpath_node found : doc.select_nodes("//ZoneGroup")) {
    const pugi::xml_node node = found.node();
    ZoneGroup group;
    group.coordinator = node.attribute("Coordinator").value();
    for (pugi::xml_node member : node.children("ZoneGroupMember")) {
      ZoneMember m = member_of(member, true);
      if (!m.uid.empty()) group.members.push_back(std::move(m));
      // Satellites sit nested under their player in the XML but end up side by side with it in the
      // group, so member() finds them by uid and discover can hide them.
      for (pugi::xml_node satellite : member.children("Satellite")) {
        ZoneMember s = member_of(satellite, false);
        if (!s.uid.empty()) group.members.push_back(std::move(s));
      }
    }
    if (!group.coordinator.empty()) groups.push_back(std::move(group));
  }
  return groups;
}

// A group coordinated by Kitchen with a visible Bath, a visible Hall and a hidden satellite reads
// "Kitchen + 2"; with only the satellite beside it, the label is "Kitchen".
std::string group_label(const ZoneGroup& group) {
  const ZoneMember* coordinator = group.member(group.coordinator);
  const std::string name = coordinator ? coordinator->name : std::string();
  const auto others = std::count_if(group.members.begin(), group.members.end(), [&](auto& m) {
    return m.visible && m.uid != group.coordinator;
  });
  return others > 0 ? fmt::format("{} + {}", name, others) : name;
}

SonosClient::SonosClient(Options options) : options_(std::move(options)) {}

// Only transfer errors are reworded, to name the action and the host. A SoapFault keeps its type
// and code, which SonosManager's retry and seek_to depend on to tell a busy speaker from a real
// refusal.
upnp::SoapAnswer SonosClient::call(const upnp::Service& service, std::string_view action,
                                   const upnp::SoapArgs& args) const {
  auto client = http();
  try {
    return upnp::soap_call(client, service, action, args, LABEL, {options_.soap_timeout});
  } catch (const platform::TransferError& e) {
    throw std::runtime_error(
        fmt::format("Sonos {} ({}) : {}", action, upnp::url_host(service.control_url), e.what()));
  }
}

std::string SonosClient::value(const upnp::SoapAnswer& answer, std::string_view name,
                               std::string_view action) const {
  const auto it = answer.find(name);
  if (it == answer.end())
    throw std::runtime_error(fmt::format("Sonos {} : réponse sans {}", action, name));
  return it->second;
}

SonosSpeaker SonosClient::describe(const std::string& location) const {
  auto client = http();
  return speaker_of(upnp::fetch_xml(client, location, options_.description_timeout), location);
}

SonosSpeaker SonosClient::speaker_of(const std::string& xml, const std::string& location) const {
  const auto d = upnp::parse_description(xml, location);
  if (!d) throw std::runtime_error("Sonos : description illisible (" + location + ")");
  SonosSpeaker s;
  // The topology writes uids without the prefix, so "uuid:RINCON_1" must become "RINCON_1" for
  // member() and the manager's tables to match.
  s.uid = d->udn.starts_with("uuid:") ? d->udn.substr(5) : d->udn;
  if (s.uid.empty()) throw std::runtime_error("Sonos : description sans UDN (" + location + ")");
  const auto room = d->fields.find("roomName");
  s.name = util::first_characters(
      room != d->fields.end() && !room->second.empty() ? room->second : d->friendly_name,
      MAX_DEVICE_TEXT);
  s.ip = d->host;
  s.location = location;
  s.avt = required(*d, AVT);
  s.rc = required(*d, RC);
  s.grc = required(*d, GRC);
  s.zgt = required(*d, ZGT);
  return s;
}

std::vector<SonosSpeaker> SonosClient::discover(double timeout) const {
  std::vector<SonosSpeaker> speakers;
  const auto locations = upnp::ssdp_search(ZONE_PLAYER, timeout, options_.ssdp);
  const auto texts = upnp::fetch_descriptions(locations, options_.description_timeout);
  for (std::size_t i = 0; i < locations.size(); ++i) {
    if (!texts[i]) continue;  // a player whose description cannot be read is not listed
    // The try covers a single player, so an unreadable description or an absent service costs that
    // player its place and leaves the rest of the search intact.
    try {
      SonosSpeaker s = speaker_of(*texts[i], locations[i]);
      const bool known = std::any_of(speakers.begin(), speakers.end(),
                                     [&](const SonosSpeaker& other) { return other.uid == s.uid; });
      if (!known) speakers.push_back(std::move(s));
    } catch (const std::exception&) {
    }
  }
  // One topology tells which rooms are hidden; without one, every room stays.
  std::vector<ZoneGroup> groups;
  // Players are asked in turn until one answers; its topology is then taken as the word on all of
  // them.
  for (const auto& s : speakers) {
    try {
      groups = zone_groups(s);
      break;
    } catch (const std::exception&) {
    }
  }
  // A player that none of the groups name is kept, just as all are when no topology was read and
  // groups is empty.
  std::erase_if(speakers, [&groups](const SonosSpeaker& candidate) {
    for (const auto& g : groups) {
      if (const auto* m = g.member(candidate.uid)) return !m->visible;
    }
    return false;
  });
  return speakers;
}

std::vector<ZoneGroup> SonosClient::zone_groups(const SonosSpeaker& s) const {
  const auto answer = call(s.zgt, "GetZoneGroupState", {});
  return parse_zone_groups(value(answer, "ZoneGroupState", "GetZoneGroupState"));
}

ZoneGroup SonosClient::group_of(const SonosSpeaker& s) const {
  for (auto& group : zone_groups(s)) {
    // group is a reference into the temporary list, so the move has to be written out to avoid
    // copying its members; the list is thrown away on return.
    if (group.member(s.uid)) return std::move(group);
  }
  throw std::runtime_error(fmt::format("Sonos {} : absent de la topologie", s.name));
}

// Pattern shared by the numeric getters: call sends the request, value picks the field and number
// parses it. Any of the three can throw, so a returned figure was really read.
int SonosClient::volume(const SonosSpeaker& s) const {
  return number(value(call(s.rc, "GetVolume", MASTER), "CurrentVolume", "GetVolume"), "GetVolume");
}

void SonosClient::set_volume(const SonosSpeaker& s, int volume) const {
  call(s.rc, "SetVolume",
       with(MASTER, "DesiredVolume", std::to_string(std::clamp(volume, 0, 100))));
}

bool SonosClient::mute(const SonosSpeaker& s) const {
  return value(call(s.rc, "GetMute", MASTER), "CurrentMute", "GetMute") == "1";
}

void SonosClient::set_mute(const SonosSpeaker& s, bool mute) const {
  call(s.rc, "SetMute", with(MASTER, "DesiredMute", mute ? "1" : "0"));
}

int SonosClient::bass(const SonosSpeaker& s) const {
  return number(value(call(s.rc, "GetBass", INSTANCE), "CurrentBass", "GetBass"), "GetBass");
}

void SonosClient::set_bass(const SonosSpeaker& s, int value) const {
  call(s.rc, "SetBass", with(INSTANCE, "DesiredBass", std::to_string(std::clamp(value, -10, 10))));
}

int SonosClient::treble(const SonosSpeaker& s) const {
  return number(value(call(s.rc, "GetTreble", INSTANCE), "CurrentTreble", "GetTreble"),
                "GetTreble");
}

void SonosClient::set_treble(const SonosSpeaker& s, int value) const {
  call(s.rc, "SetTreble",
       with(INSTANCE, "DesiredTreble", std::to_string(std::clamp(value, -10, 10))));
}

bool SonosClient::loudness(const SonosSpeaker& s) const {
  return value(call(s.rc, "GetLoudness", MASTER), "CurrentLoudness", "GetLoudness") == "1";
}

void SonosClient::set_loudness(const SonosSpeaker& s, bool on) const {
  call(s.rc, "SetLoudness", with(MASTER, "DesiredLoudness", on ? "1" : "0"));
}

int SonosClient::group_volume(const SonosSpeaker& s) const {
  return number(value(call(s.grc, "GetGroupVolume", INSTANCE), "CurrentVolume", "GetGroupVolume"),
                "GetGroupVolume");
}

void SonosClient::set_group_volume(const SonosSpeaker& s, int volume) const {
  call(s.grc, "SetGroupVolume",
       with(INSTANCE, "DesiredVolume", std::to_string(std::clamp(volume, 0, 100))));
}

void SonosClient::clear_queue(const SonosSpeaker& s) const {
  call(s.avt, "RemoveAllTracksFromQueue", INSTANCE);
}

// An empty list sends nothing. Otherwise URLs and metadata are built as two space-separated lists
// in step, so the n-th entry of one belongs to the n-th entry of the other.
void SonosClient::add_to_queue(const SonosSpeaker& s, const std::vector<QueueItem>& items) const {
  if (items.empty()) return;
  if (items.size() > QUEUE_BATCH) throw std::invalid_argument("Sonos : trop de titres à la fois");
  std::string uris;
  std::string metadata;
  for (const auto& item : items) {
    if (!uris.empty()) {
      uris += ' ';
      metadata += ' ';
    }
    uris += item.url;
    metadata += upnp::didl(item.metadata);
  }
  call(s.avt, "AddMultipleURIsToQueue",
       {{"InstanceID", "0"},
        {"UpdateID", "0"},
        {"NumberOfURIs", std::to_string(items.size())},
        {"EnqueuedURIs", uris},
        {"EnqueuedURIsMetaData", metadata},
        {"ContainerURI", ""},
        {"ContainerMetaData", ""},
        {"DesiredFirstTrackNumberEnqueued", "0"},
        {"EnqueueAsNext", "0"}});
}

void SonosClient::set_play_mode(const SonosSpeaker& s, std::string_view mode) const {
  call(s.avt, "SetPlayMode", with(INSTANCE, "NewPlayMode", std::string(mode)));
}

// Three requests in a fixed order: the queue becomes the source, the track is chosen in it, then
// playback starts. If one throws, the later ones are not sent, and a caller that retries starts
// again from the first.
void SonosClient::play_from_queue(const SonosSpeaker& s, int index) const {
  call(s.avt, "SetAVTransportURI",
       {{"InstanceID", "0"},
        {"CurrentURI", "x-rincon-queue:" + s.uid + "#0"},
        {"CurrentURIMetaData", ""}});
  // Track numbers start at 1 on the player, so index 4 is sent as "5".
  call(s.avt, "Seek",
       {{"InstanceID", "0"}, {"Unit", "TRACK_NR"}, {"Target", std::to_string(index + 1)}});
  play(s);
}

void SonosClient::seek(const SonosSpeaker& s, std::string_view target) const {
  call(s.avt, "Seek", {{"InstanceID", "0"}, {"Unit", "REL_TIME"}, {"Target", std::string(target)}});
}

std::string SonosClient::transport_state(const SonosSpeaker& s) const {
  return value(call(s.avt, "GetTransportInfo", INSTANCE), "CurrentTransportState",
               "GetTransportInfo");
}

// Fields are read leniently here: one missing from the answer becomes an empty text instead of the
// error that value would raise. SonosManager::state turns an empty track into index -1.
TrackInfo SonosClient::track_info(const SonosSpeaker& s) const {
  const auto answer = call(s.avt, "GetPositionInfo", INSTANCE);
  const auto get = [&answer](std::string_view name) {
    const auto it = answer.find(name);
    return it == answer.end() ? std::string() : it->second;
  };
  return {get("Track"), get("RelTime"), get("TrackDuration"), get("TrackURI")};
}

void SonosClient::play(const SonosSpeaker& s) const {
  call(s.avt, "Play", with(INSTANCE, "Speed", "1"));
}

void SonosClient::pause(const SonosSpeaker& s) const {
  call(s.avt, "Pause", INSTANCE);
}

void SonosClient::next(const SonosSpeaker& s) const {
  call(s.avt, "Next", INSTANCE);
}

void SonosClient::previous(const SonosSpeaker& s) const {
  call(s.avt, "Previous", INSTANCE);
}

void SonosClient::stop(const SonosSpeaker& s) const {
  call(s.avt, "Stop", INSTANCE);
}

// The request goes to the joining room, not to the coordinator: the room takes the coordinator's
// uid as its source, as in "x-rincon:RINCON_1".
void SonosClient::join(const SonosSpeaker& member, std::string_view coordinator_uid) const {
  call(member.avt, "SetAVTransportURI",
       {{"InstanceID", "0"},
        {"CurrentURI", "x-rincon:" + std::string(coordinator_uid)},
        {"CurrentURIMetaData", ""}});
}

void SonosClient::leave(const SonosSpeaker& member) const {
  call(member.avt, "BecomeCoordinatorOfStandaloneGroup", INSTANCE);
}

void SonosClient::play_radio(const SonosSpeaker& s, std::string_view url,
                             std::string_view title) const {
  std::string_view rest = url;
  if (rest.starts_with("http://")) rest.remove_prefix(7);
  upnp::DidlItem item;
  item.id = "R:0/0/0";
  item.parent_id = "R:0/0";
  item.restricted = "true";
  item.title = std::string(title);
  item.upnp_class = "object.item.audioItem.audioBroadcast";
  item.desc.emplace("urn:schemas-rinconnetworks-com:metadata-1-0/", "SA_RINCON65031_");
  call(s.avt, "SetAVTransportURI",
       {{"InstanceID", "0"},
        {"CurrentURI", "x-rincon-mp3radio://" + std::string(rest)},
        {"CurrentURIMetaData", upnp::didl(item)}});
  play(s);
}

}  // namespace corvane::outputs
