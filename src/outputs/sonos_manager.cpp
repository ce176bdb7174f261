/*
 * Carries out play, seek, volume and grouping requests on Sonos rooms by driving SonosClient. Two
 * tables under lock_ feed it: players_ holds the rooms of the last discovery, zones_ the
 * coordinators found by group_listing. Playback and group volume look up zones_, single-room
 * settings players_, so discover has to run before either finds anything. Speakers are copied out
 * of the tables, and lock_ is not held during a network call. play fills the queue under
 * play_lock_, and play_seq_ lets the newest request win.
 */
#include "outputs/sonos_manager.hpp"

#include "library/library.hpp"
#include "library/tag_reading.hpp"
#include "platform/network.hpp"
#include "server/media_urls.hpp"
#include "util/language.hpp"
#include "util/log.hpp"
#include "util/utf8.hpp"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <set>
#include <thread>

namespace corvane::outputs {
namespace {

using Clock = std::chrono::steady_clock;

Clock::time_point after(double seconds) {
  return Clock::now() + std::chrono::milliseconds(static_cast<long long>(seconds * 1000));
}

// How many pauses a polling loop of `wait` seconds with pauses of `pause` seconds makes at most.
int pauses(double wait, double pause) {
  return static_cast<int>(std::ceil(wait / pause));
}

template <class T>
void sort_by_name(std::vector<T>& items) {
  std::stable_sort(items.begin(), items.end(), [](const T& a, const T& b) {
    return util::casefold(a.name) < util::casefold(b.name);
  });
}

}  // namespace

std::string_view play_mode_for(std::string_view repeat) {
  if (repeat == "all") return "REPEAT_ALL";
  if (repeat == "one") return "REPEAT_ONE";
  return "NORMAL";
}

std::string_view transport_state_for(std::string_view state) {
  if (state == "PLAYING" || state == "TRANSITIONING") return "playing";
  if (state == "PAUSED_PLAYBACK") return "paused";
  return "stopped";
}

bool is_transition_error(std::string_view code) {
  return code == "701";
}

SpeakerNotFound::SpeakerNotFound()
    : std::runtime_error(tr("Enceinte introuvable, relancez la recherche.")) {}

SonosManager::SonosManager(server::MediaServer& media, Options options)
    : media_(media), client_(options.client), options_(std::move(options)) {
  // Defaults fill the gaps here so that later code calls sleep and warm without a check; prefetch
  // gets none, and play tests it first.
  if (!options_.sleep) {
    options_.sleep = [](double seconds) {
      std::this_thread::sleep_for(
          std::chrono::milliseconds(static_cast<long long>(seconds * 1000)));
    };
  }
  if (!options_.warm) {
    options_.warm = [&media](const library::Track& track) { media.warm(track, true); };
  }
}

// ---- Tables ----

SonosSpeaker SonosManager::zone(const std::string& uid) {
  std::lock_guard lock(lock_);
  const auto it = zones_.find(uid);
  if (it == zones_.end()) throw SpeakerNotFound();
  return it->second;
}

SonosSpeaker SonosManager::room(const std::string& uid) {
  std::lock_guard lock(lock_);
  const auto it = players_.find(uid);
  if (it == players_.end()) throw SpeakerNotFound();
  return it->second;
}

std::map<std::string, SonosSpeaker> SonosManager::players_copy() {
  std::lock_guard lock(lock_);
  return players_;
}

std::vector<SonosZone> SonosManager::discover(double timeout) {
  std::map<std::string, SonosSpeaker> found;
  // The search can last for the whole timeout and runs before the lock is taken. The finished map
  // then replaces players_ in one step, so a room missed this time is gone from it.
  for (auto& speaker : client_.discover(timeout)) {
    const std::string uid = speaker.uid;
    found.emplace(uid, std::move(speaker));
  }
  {
    std::lock_guard lock(lock_);
    players_ = std::move(found);
  }
  return group_listing();
}

// Asks each known room for its own group, and the first room to answer for a group creates the
// entry. With Kitchen coordinating Bath, whichever is asked second finds the coordinator already
// in zones and is skipped.
std::vector<SonosZone> SonosManager::group_listing() {
  const auto players = players_copy();
  std::map<std::string, SonosSpeaker> zones;
  std::vector<SonosZone> listing;
  for (const auto& [uid, room] : players) {
    ZoneGroup group;
    try {
      group = client_.group_of(room);
    } catch (const std::exception&) {
      continue;  // a room that does not answer is left out
    }
    if (zones.contains(group.coordinator)) continue;
    SonosSpeaker coordinator;
    if (const auto known = players.find(group.coordinator); known != players.end()) {
      coordinator = known->second;
    } else {
      // A coordinator that discovery missed is reached at the location the topology gives.
      const ZoneMember* member = group.member(group.coordinator);
      if (!member || member->location.empty()) continue;
      try {
        coordinator = client_.describe(member->location);
      } catch (const std::exception&) {
        continue;
      }
      // The uid is checked because the location may by now belong to another device, and zones_
      // must not file a speaker under a key that is not its own.
      if (coordinator.uid != group.coordinator) continue;
    }
    SonosZone entry{coordinator.uid, group_label(group), coordinator.ip, group.visible_names()};
    if (entry.name.empty()) entry.name = coordinator.name;
    if (entry.members.empty()) entry.members = {coordinator.name};
    // Entered only once everything above has succeeded. If describing the coordinator fails, the
    // next room of that group gets to try again.
    zones.emplace(coordinator.uid, coordinator);
    listing.push_back(std::move(entry));
  }
  {
    std::lock_guard lock(lock_);
    zones_ = std::move(zones);
  }
  sort_by_name(listing);
  return listing;
}

std::vector<SonosRoom> SonosManager::players() {
  std::vector<SonosRoom> rooms;
  for (const auto& [uid, room] : players_copy()) {
    try {
      rooms.push_back({uid, room.name, client_.group_of(room).coordinator});
    } catch (const std::exception&) {
    }
  }
  sort_by_name(rooms);
  return rooms;
}

// Each member comes from the nearest source at hand: the coordinator as passed in, then the
// players table, and last a description fetched from its location. One that none of these yields
// is left out; a failure to read the group itself goes to the caller.
std::vector<SonosSpeaker> SonosManager::members_of(const SonosSpeaker& coordinator,
                                                   bool visible_only) {
  const ZoneGroup group = client_.group_of(coordinator);
  const auto players = players_copy();
  std::vector<SonosSpeaker> members;
  for (const auto& member : group.members) {
    if (visible_only && !member.visible) continue;
    if (member.uid == coordinator.uid) {
      members.push_back(coordinator);
    } else if (const auto known = players.find(member.uid); known != players.end()) {
      members.push_back(known->second);
    } else if (!member.location.empty()) {
      try {
        SonosSpeaker described = client_.describe(member.location);
        if (described.uid == member.uid) members.push_back(std::move(described));
      } catch (const std::exception&) {
      }
    }
  }
  // The coordinator first, then by name.
  std::stable_sort(members.begin(), members.end(),
                   [&](const SonosSpeaker& a, const SonosSpeaker& b) {
                     const bool a_first = a.uid == coordinator.uid;
                     const bool b_first = b.uid == coordinator.uid;
                     if (a_first != b_first) return a_first;
                     return util::casefold(a.name) < util::casefold(b.name);
                   });
  return members;
}

// ---- Volumes and tone ----

SonosVolumes SonosManager::member_volumes(const std::string& coordinator_uid) {
  const SonosSpeaker coordinator = zone(coordinator_uid);
  SonosVolumes result;
  for (const auto& member : members_of(coordinator, true)) {
    try {
      result.members.push_back({member.uid, member.name, client_.volume(member)});
    } catch (const std::exception&) {
    }
  }
  try {
    result.group = client_.group_volume(coordinator);
  } catch (const std::exception&) {
    result.group = client_.volume(coordinator);
  }
  return result;
}

std::vector<MemberEq> SonosManager::member_eq(const std::string& coordinator_uid) {
  const SonosSpeaker coordinator = zone(coordinator_uid);
  std::vector<MemberEq> result;
  for (const auto& member : members_of(coordinator, true)) {
    try {
      result.push_back({member.uid, member.name, client_.bass(member), client_.treble(member),
                        client_.loudness(member)});
    } catch (const std::exception&) {
    }
  }
  return result;
}

void SonosManager::set_member_eq(const std::string& member_uid, const std::string& setting,
                                 double value) {
  const SonosSpeaker member = room(member_uid);
  if (setting == "bass") {
    client_.set_bass(member, clamped(value, -10, 10));
  } else if (setting == "treble") {
    client_.set_treble(member, clamped(value, -10, 10));
  } else if (setting == "loudness") {
    client_.set_loudness(member, value != 0);
  } else {
    throw std::invalid_argument("Réglage inconnu : " + setting);
  }
}

void SonosManager::set_member_volume(const std::string& member_uid, int volume) {
  client_.set_volume(room(member_uid), std::clamp(volume, 0, 100));
}

std::vector<std::string> SonosManager::lift_mutes(const SonosSpeaker& coordinator) {
  std::vector<SonosSpeaker> members;
  try {
    members = members_of(coordinator, true);
  } catch (const std::exception&) {
    members = {coordinator};  // a coordinator without a group plays alone
  }
  std::vector<std::string> unmuted;
  for (const auto& member : members) {
    try {
      if (client_.mute(member)) {
        client_.set_mute(member, false);
        // Reached only when the unmute went through, so the returned names are rooms whose mute
        // was really lifted.
        unmuted.push_back(member.name);
      }
    } catch (const std::exception&) {
    }
  }
  return unmuted;
}

// ---- Grouping ----

std::vector<SonosZone> SonosManager::set_group(const std::string& coordinator_uid,
                                               const std::vector<std::string>& member_uids) {
  const auto players = players_copy();
  const auto found = players.find(coordinator_uid);
  if (found == players.end()) throw SpeakerNotFound();
  const SonosSpeaker& coordinator = found->second;
  // The set drops duplicates. The coordinator is taken out since it cannot join itself and since
  // the settling loop below compares against members without it.
  std::set<std::string> wanted(member_uids.begin(), member_uids.end());
  wanted.erase(coordinator_uid);

  // Only differences are sent. If Kitchen holds Bath and Hall and the wish is Bath and Study, then
  // Study joins, Hall leaves and Bath gets no request.
  for (const auto& [uid, room] : players) {
    if (uid == coordinator_uid) continue;
    std::string current;
    try {
      current = client_.group_of(room).coordinator;
    } catch (const std::exception&) {
      continue;  // a room that does not answer cannot be moved
    }
    if (wanted.contains(uid) && current != coordinator_uid) {
      retry([&, &room = room] { client_.join(room, coordinator_uid); }, false);
    } else if (!wanted.contains(uid) && current == coordinator_uid) {
      retry([&, &room = room] { client_.leave(room); }, false);
    }
  }

  const auto deadline = after(SETTLE_WAIT);
  for (int pause = 0;; ++pause) {
    try {
      std::set<std::string> members;
      // Hidden members are passed over, since a pair's second speaker shows up in the topology
      // without having been asked for and would keep the sets from matching.
      for (const auto& m : client_.group_of(coordinator).members) {
        if (m.visible && m.uid != coordinator_uid) members.insert(m.uid);
      }
      if (members == wanted) break;
    } catch (const std::exception&) {
    }
    // Two limits end the wait: the clock, for polls that are slow, and the count of pauses, for a
    // replaced sleep that returns at once. Running out is no error; the listing returned shows
    // whatever grouping was reached.
    if (pause >= pauses(SETTLE_WAIT, SETTLE_POLL) || Clock::now() >= deadline) break;
    options_.sleep(SETTLE_POLL);
  }
  return group_listing();
}

// ---- Playback ----

void SonosManager::retry(const std::function<void()>& action, bool quiet) {
  // Repeats the action only for the fault that is_transition_error accepts; other faults and
  // exceptions leave at once. RETRY_TRIES counts attempts, so a value of 3 would mean three
  // actions with two pauses between them. After the last, quiet decides between returning silently
  // and throwing.
  for (int attempt = 1;; ++attempt) {
    try {
      action();
      return;
    } catch (const upnp::SoapFault& fault) {
      if (!is_transition_error(fault.code())) throw;
      if (attempt >= RETRY_TRIES) {
        if (quiet) return;
        throw std::runtime_error(tr("L'enceinte est occupée (chargement du titre), réessayez."));
      }
    }
    options_.sleep(RETRY_PAUSE);
  }
}

void SonosManager::seek_to(const SonosSpeaker& coordinator, double seconds) {
  try {
    retry([&] { client_.seek(coordinator, upnp::hms(seconds)); }, true);
  } catch (const upnp::SoapFault& fault) {
    if (fault.code() != "711") throw;
    log().info("Sonos {} : saut à {} s refusé (711)", coordinator.name,
               static_cast<long long>(std::max(0.0, seconds)));
  }
}

void SonosManager::wait_until_loaded(const SonosSpeaker& coordinator) {
  const auto deadline = after(LOAD_WAIT);
  for (int pause = 0;; ++pause) {
    try {
      const std::string state = client_.transport_state(coordinator);
      // TRANSITIONING does not end the wait. Nothing tells the caller a loaded track from a wait
      // that ran out: it seeks either way, and retry deals with a speaker that is still busy.
      if (state == "PLAYING" || state == "PAUSED_PLAYBACK") return;
    } catch (const std::exception&) {
      // a failed poll counts as no state
    }
    if (pause >= pauses(LOAD_WAIT, LOAD_POLL) || Clock::now() >= deadline) return;
    options_.sleep(LOAD_POLL);
  }
}

QueueItem SonosManager::queue_item(const library::Track& track, const std::string& host,
                                   AlbumIds& albums) {
  QueueItem item;
  const auto compat = media_.compat_url(track, host);
  item.url = compat ? *compat : media_.track_url(track, host);
  const std::string extension =
      item.url.ends_with(".flac") ? ".flac" : server::served_extension(track);
  std::optional<std::int64_t> album_id;
  // albums is shared across the whole list, so twelve tracks of one album cost a single library
  // look-up. An empty album key leaves the id unset.
  if (!track.album_key.empty()) {
    auto known = albums.find(track.album_key);
    if (known == albums.end())
      known =
          albums.emplace(track.album_key, media_.library().album_id_for_key(track.album_key)).first;
    album_id = known->second;
  }
  auto& m = item.metadata;
  m.id = "corvane-" + std::to_string(track.id);
  m.parent_id = "-1";
  m.title = track.title;
  m.artist = track.artist;
  m.album = track.album;
  m.album_art = media_.track_cover_url(track, album_id, host);
  m.url = item.url;
  m.mime = std::string(library::mime_type_of(std::filesystem::path("track" + extension)));
  return item;
}

std::vector<std::string> SonosManager::play(const std::string& uid,
                                            const std::vector<library::Track>& tracks, int index,
                                            double position, std::string_view repeat) {
  long long seq = 0;
  {
    std::lock_guard lock(lock_);
    // The number is drawn before any slow step, so requests rank by when they arrived, not by when
    // their items were ready.
    seq = ++play_seq_;
  }
  const SonosSpeaker coordinator = zone(uid);
  std::vector<std::string> unmuted = lift_mutes(coordinator);
  // Also refuses an empty list, as index 0 is then not below size 0. It runs before the queue is
  // cleared, so a bad index leaves the queue as it was.
  if (index < 0 || static_cast<std::size_t>(index) >= tracks.size())
    throw std::out_of_range(tr("Titre de départ hors de la liste"));
  const std::string host = platform::local_ip_towards(coordinator.ip);

  options_.warm(tracks[static_cast<std::size_t>(index)]);
  if (options_.prefetch) {
    const auto first = tracks.begin() + index + 1;
    // Cut at the end of the list: with five tracks and index 3 only one follows, however many
    // PREFETCH would allow.
    const auto count =
        std::min<std::ptrdiff_t>(static_cast<std::ptrdiff_t>(PREFETCH), tracks.end() - first);
    options_.prefetch(std::vector<library::Track>(first, first + count));
  }

  // The items are made before the play lock: a long queue's look-ups hold no other request.
  std::vector<QueueItem> items;
  items.reserve(tracks.size());
  {
    AlbumIds albums;
    for (const auto& track : tracks) items.push_back(queue_item(track, host, albums));
  }
  {
    std::unique_lock playing(play_lock_);
    {
      std::lock_guard lock(lock_);
      // Request 4 may wait on play_lock_ while 5 draws its number; on waking, 4 sees the newer
      // number and stops before touching the queue. The mutes it lifted are still reported.
      if (play_seq_ != seq) {
        log().info("Sonos : demande de lecture n°{} dépassée, abandonnée", seq);
        return unmuted;
      }
    }
    client_.clear_queue(coordinator);
    // Forty tracks go out as 16, 16 and 8, each batch appended after the last, so list order
    // becomes queue order and index points at the right track.
    for (std::size_t start = 0; start < items.size(); start += QUEUE_BATCH) {
      const auto end =
          items.begin() + static_cast<std::ptrdiff_t>(std::min(items.size(), start + QUEUE_BATCH));
      client_.add_to_queue(
          coordinator,
          std::vector<QueueItem>(items.begin() + static_cast<std::ptrdiff_t>(start), end));
    }
    client_.set_play_mode(coordinator, play_mode_for(repeat));
    retry([&] { client_.play_from_queue(coordinator, index); }, false);
  }
  // A start at one second or less is simply played from the top. The wait and the seek run after
  // play_lock_ is released, so a slow load blocks no other play request.
  if (position > 1) {
    wait_until_loaded(coordinator);
    seek_to(coordinator, position);
  }
  return unmuted;
}

void SonosManager::play_live(const std::string& uid, int port, const std::string& path,
                             const std::string& title) {
  const SonosSpeaker coordinator = zone(uid);
  const std::string host = platform::local_ip_towards(coordinator.ip);
  lift_mutes(coordinator);
  const std::string url = "http://" + host + ":" + std::to_string(port) + path;
  retry([&] { client_.play_radio(coordinator, url, title); }, false);
}

void SonosManager::command(const std::string& uid, const std::string& cmd,
                           const CommandValue& value) {
  const SonosSpeaker c = zone(uid);
  if (cmd == "play") {
    // Plain transport commands are quiet: a speaker still busy after the last try is passed over
    // without an error, whereas jump and unknown commands throw.
    retry([&] { client_.play(c); }, true);
  } else if (cmd == "pause") {
    retry([&] { client_.pause(c); }, true);
  } else if (cmd == "next") {
    retry([&] { client_.next(c); }, true);
  } else if (cmd == "previous") {
    retry([&] { client_.previous(c); }, true);
  } else if (cmd == "stop") {
    retry([&] { client_.stop(c); }, true);
  } else if (cmd == "seek") {
    seek_to(c, number_of(value, cmd));
  } else if (cmd == "jump") {
    // The upper bound leaves room for the + 1 in play_from_queue, which would overflow at the
    // largest int.
    const int index = clamped(number_of(value, cmd), 0, 1 << 30);
    retry([&] { client_.play_from_queue(c, index); }, false);
  } else if (cmd == "volume") {
    // These wide limits only make the number fit an int; set_group_volume narrows it to 0..100. A
    // volume above 0 also lifts mutes, as a muted room would stay silent.
    const int volume = clamped(number_of(value, cmd), -(1 << 30), 1 << 30);
    client_.set_group_volume(c, volume);
    if (volume > 0) lift_mutes(c);
  } else if (cmd == "repeat") {
    const auto* text = std::get_if<std::string>(&value);
    client_.set_play_mode(c, play_mode_for(text ? *text : std::string()));
  } else {
    throw std::invalid_argument("Commande inconnue : " + cmd);
  }
}

SonosState SonosManager::state(const std::string& uid) {
  const SonosSpeaker c = zone(uid);
  const TrackInfo info = client_.track_info(c);
  SonosState s;
  s.state = std::string(transport_state_for(client_.transport_state(c)));
  try {
    s.volume = client_.group_volume(c);
  } catch (const std::exception&) {
    s.volume = client_.volume(c);
  }
  s.position = upnp::seconds_of(info.position);
  s.duration = upnp::seconds_of(info.duration);
  // The player counts from 1, so "3" becomes index 2. Empty or non-numeric text gives -1, and so
  // does "0".
  int track = 0;
  const auto [end, error] =
      std::from_chars(info.track.data(), info.track.data() + info.track.size(), track);
  s.index =
      error == std::errc() && end == info.track.data() + info.track.size() && !info.track.empty()
          ? track - 1
          : -1;
  // The track counts as ours when its URL has this server's token between "/m/" and the next
  // slash; a stream started elsewhere does not.
  s.ours = info.uri.find("/m/" + media_.token() + "/") != std::string::npos;
  return s;
}

}  // namespace corvane::outputs
