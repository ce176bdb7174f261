#include "bridge/decoration.hpp"

#include <utility>

namespace corvane::bridge {
namespace {

using nlohmann::json;

json optional_int(const std::optional<int>& value) {
  return value ? json(*value) : json(nullptr);
}

json optional_id(const std::optional<std::int64_t>& value) {
  return value ? json(*value) : json(nullptr);
}

json optional_text(const std::optional<std::string>& value) {
  return value ? json(*value) : json(nullptr);
}

}  // namespace

json track_row(const library::Track& t, bool with_path) {
  json row = json::object();
  row["id"] = t.id;
  if (with_path) row["path"] = t.path;
  row["subsong"] = t.subsong;
  row["mtime"] = t.mtime;
  row["title"] = t.title;
  row["artist"] = t.artist;
  row["album_artist"] = t.album_artist;
  row["album"] = t.album;
  row["album_key"] = t.album_key;
  row["track_no"] = optional_int(t.track_no);
  row["disc_no"] = optional_int(t.disc_no);
  row["year"] = t.year;
  row["genre"] = t.genre;
  row["duration"] = t.duration;
  row["added_at"] = t.added_at;
  row["kind"] = t.kind;
  row["codec"] = t.codec;
  row["sample_rate"] = t.sample_rate;
  row["bits"] = t.bits;
  row["sub_offset"] = t.sub_offset;
  row["junk"] = t.junk ? 1 : 0;
  row["dup"] = t.dup;
  if (t.ephemeral) row["ephemeral"] = true;
  return row;
}

json album_row(const library::Album& a) {
  json row = json::object();
  row["id"] = a.id;
  row["key"] = a.key;
  row["title"] = a.title;
  row["artist"] = a.artist;
  row["year"] = a.year;
  row["track_count"] = a.track_count;
  row["duration"] = a.duration;
  row["cover_track_id"] = optional_id(a.cover_track_id);
  row["added_at"] = a.added_at;
  row["retro"] = a.retro ? 1 : 0;
  return row;
}

json scan_status_json(const library::ScanStatus& s) {
  json out = json::object();
  out["scanning"] = s.scanning;
  out["found"] = s.found;
  out["done"] = s.done;
  out["error"] = s.error;
  if (s.warning) out["warning"] = *s.warning;
  out["finished_at"] = s.finished_at;
  out["songlengths"] = s.songlengths;
  return out;
}

json stats_json(const library::LibraryStats& stats) {
  return json{{"tracks", stats.tracks}, {"albums", stats.albums}, {"artists", stats.artists}};
}

Decorator::Decorator(library::Library& library, const server::MediaServer& media)
    : library_(library), media_(media) {}

void Decorator::load_marks() {
  if (marks_loaded_) return;
  favorites_ = library_.favorite_keys();
  plays_ = library_.play_counts();
  marks_loaded_ = true;
}

std::optional<std::int64_t> Decorator::album_id(const std::string& key) {
  if (const auto it = album_ids_.find(key); it != album_ids_.end()) return it->second;
  ++album_lookups_;
  const auto id = library_.album_id_for_key(key);
  album_ids_.emplace(key, id);
  return id;
}

json Decorator::track(const library::Track& t) {
  load_marks();
  json out = track_row(t, false);
  const library::TrackKey key{t.path, t.subsong};
  out["favorite"] = !favorites_.empty() && favorites_.count(key) > 0;
  std::int64_t plays = 0;
  if (!plays_.empty())
    if (const auto it = plays_.find(key); it != plays_.end()) plays = it->second;
  out["plays"] = plays;
  const auto album = album_id(t.album_key);
  out["album_id"] = optional_id(album);
  out["cover"] = optional_text(media_.track_cover_url(t, album));
  if (t.dup > 0 && library_.hide_dups()) {
    const library::Track best = library_.best_version(t);
    out["url"] = media_.track_url(best);
    out["compat_url"] = optional_text(media_.compat_url(best));
  } else {
    out["url"] = media_.track_url(t);
    out["compat_url"] = optional_text(media_.compat_url(t));
  }
  return out;
}

json Decorator::tracks(const std::vector<library::Track>& tracks) {
  json out = json::array();
  for (const auto& t : tracks) out.push_back(track(t));
  return out;
}

json Decorator::album(const library::Album& a) const {
  json out = album_row(a);
  out["cover"] = media_.cover_url(a.id);
  return out;
}

json Decorator::albums(const std::vector<library::Album>& albums) const {
  json out = json::array();
  for (const auto& a : albums) out.push_back(album(a));
  return out;
}

json Decorator::artist(const library::ArtistEntry& a) const {
  return json{{"name", a.name},
              {"album_count", a.album_count},
              {"album_id", a.album_id},
              {"cover", media_.cover_url(a.album_id)}};
}

json Decorator::artists(const std::vector<library::ArtistEntry>& artists) const {
  json out = json::array();
  for (const auto& a : artists) out.push_back(artist(a));
  return out;
}

json Decorator::playlist_entry(const library::PlaylistSummary& p) const {
  return json{{"id", p.id},
              {"name", p.name},
              {"updated_at", p.updated_at},
              {"track_count", p.track_count},
              {"duration", p.duration},
              {"album_id", optional_id(p.album_id)},
              {"cover", p.album_id ? json(media_.cover_url(*p.album_id)) : json(nullptr)}};
}

}  // namespace corvane::bridge
