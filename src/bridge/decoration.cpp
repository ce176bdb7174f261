/*
 * Turns library records into JSON, either as a tree or, for track lists, directly as text. Both
 * track forms run through write_track with a different sink, so they carry the same members in the
 * same order. A Decorator answers from caches that live as long as it does: the user's marks,
 * album ids by album key, and picture flags by album id. Its list methods fill these caches in
 * bulk, then decorate each record with the single-record code, which finds its answers there. For
 * tracks, album ids must be loaded before picture flags, since the flags are asked for by album
 * id.
 */
#include "bridge/decoration.hpp"

#include "covers/cover_service.hpp"
#include "util/json_text.hpp"

#include <algorithm>
#include <string_view>
#include <unordered_set>
#include <utility>

namespace corvane::bridge {

// The members a decorated track record adds.
struct TrackMarks {
  bool favorite = false;
  std::int64_t plays = 0;
  // Empty when the library knows no album for the track's key; it is then written as null, not
  // left out.
  std::optional<std::int64_t> album_id;
  std::optional<std::string> cover;
  bool has_cover = false;
  std::string url;
  std::optional<std::string> compat_url;
};

namespace {

using nlohmann::json;

json optional_id(const std::optional<std::int64_t>& value) {
  return value ? json(*value) : json(nullptr);
}

// Builds a record as a JSON object, its members inserted in key order at the end of the map,
// which makes each insertion constant time: a view may hold 100,000 of them.
class ObjectSink {
 public:
  template <class T>
  void put(const char* key, const T& value) {
    // The hint is constant time only while keys arrive in ascending order. A key put twice keeps
    // its first value.
    object_.emplace_hint(object_.end(), key, value);
  }
  // Chosen over the general overload for optionals, so that an empty one still gives its member,
  // as null.
  template <class T>
  void put(const char* key, const std::optional<T>& value) {
    object_.emplace_hint(object_.end(), key, value ? json(*value) : json(nullptr));
  }
  // Moves the map out, so the sink must not be used afterwards.
  json take() { return json(std::move(object_)); }

 private:
  json::object_t object_;
};

// Writes a record as JSON text, the text that ObjectSink's object would dump to.
class TextSink {
 public:
  // The opening brace is written here but the closing one only by close(), which must be called
  // before anything else is appended to `out`.
  explicit TextSink(std::string& out) : out_(out) { out_ += '{'; }
  void close() { out_ += '}'; }

  void put(const char* key, const std::string& value) {
    member(key);
    string(value);
  }
  // A character pointer would land here too, since its conversion to bool is preferred to building
  // a std::string; texts must therefore be passed as std::string.
  void put(const char* key, bool value) {
    member(key);
    out_ += value ? "true" : "false";
  }
  // Without this overload an int such as `t.junk ? 1 : 0` would be ambiguous between bool, 64-bit
  // integer and double.
  void put(const char* key, int value) { put(key, static_cast<std::int64_t>(value)); }
  void put(const char* key, std::int64_t value) {
    member(key);
    out_ += std::to_string(value);
  }
  // A number that is not finite comes out as null, which is how the JSON library dumps it.
  void put(const char* key, double value) {
    member(key);
    out_ += json(value).dump();  // the same shortest form as the tree's
  }
  template <class T>
  void put(const char* key, const std::optional<T>& value) {
    // The overload for the value's own type writes the key as well, so member() must run only on
    // the null path.
    if (value) return put(key, *value);
    member(key);
    out_ += "null";
  }

 private:
  void member(const char* key) {
    // The comma goes before each member but the first, so none is left trailing: {"a":1,"b":2}.
    if (!first_) out_ += ',';
    first_ = false;
    out_ += '"';
    out_ += key;  // keys are plain ASCII names
    out_ += "\":";
  }
  // Plain printable ASCII is copied; anything else takes the serializer's escaping and its
  // replacement of invalid UTF-8.
  void string(const std::string& value) {
    // Bytes of 0x80 and above fail this test whether char is signed (negative, so below 0x20) or
    // unsigned (above 0x7f). An empty text counts as plain and gives "".
    const bool plain = std::all_of(value.begin(), value.end(), [](char c) {
      return c >= 0x20 && c < 0x7f && c != '"' && c != '\\';
    });
    if (plain) {
      out_ += '"';
      out_ += value;
      out_ += '"';
    } else {
      out_ += util::json_text(value);
    }
  }

  std::string& out_;
  bool first_ = true;
};

// The members of a track record in key order, into either sink.
template <class Sink>
void write_track(Sink& sink, const library::Track& t, bool with_path, const TrackMarks* marks) {
  // The text sink writes members in the order given, while the tree sorts them, so a new member
  // must be put at its sorted place or the two forms will differ. The order is by byte:
  // "sub_offset" precedes "subsong" because '_' (0x5F) is below 's' (0x73).
  sink.put("added_at", t.added_at);
  sink.put("album", t.album);
  sink.put("album_artist", t.album_artist);
  if (marks) sink.put("album_id", marks->album_id);
  sink.put("album_key", t.album_key);
  sink.put("artist", t.artist);
  sink.put("bits", t.bits);
  sink.put("codec", t.codec);
  if (marks) {
    sink.put("compat_url", marks->compat_url);
    sink.put("cover", marks->cover);
  }
  sink.put("disc_no", t.disc_no);
  sink.put("dup", t.dup);
  sink.put("duration", t.duration);
  // Present only when true; a reader must take its absence as false.
  if (t.ephemeral) sink.put("ephemeral", true);
  if (marks) sink.put("favorite", marks->favorite);
  sink.put("genre", t.genre);
  if (marks) sink.put("has_cover", marks->has_cover);
  sink.put("id", t.id);
  // Sent as the number 1 or 0, not as a boolean.
  sink.put("junk", t.junk ? 1 : 0);
  sink.put("kind", t.kind);
  sink.put("mtime", t.mtime);
  if (with_path) sink.put("path", t.path);
  if (marks) sink.put("plays", marks->plays);
  sink.put("sample_rate", t.sample_rate);
  sink.put("sub_offset", t.sub_offset);
  sink.put("subsong", t.subsong);
  sink.put("title", t.title);
  sink.put("track_no", t.track_no);
  if (marks) sink.put("url", marks->url);
  sink.put("year", t.year);
}

json track_record(const library::Track& t, bool with_path, const TrackMarks* marks) {
  ObjectSink sink;
  write_track(sink, t, with_path, marks);
  return sink.take();
}

}  // namespace

// Without marks, the members that need the media server, the cover service or the user's marks are
// left out entirely, not set to null.
json track_row(const library::Track& t, bool with_path) {
  return track_record(t, with_path, nullptr);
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
  // Left out when there is no warning, unlike `error`, which is written in each status.
  if (s.warning) out["warning"] = *s.warning;
  out["finished_at"] = s.finished_at;
  out["songlengths"] = s.songlengths;
  return out;
}

json stats_json(const library::LibraryStats& stats) {
  return json{{"tracks", stats.tracks}, {"albums", stats.albums}, {"artists", stats.artists}};
}

// Keeps references and a pointer without owning them, so all three objects must outlive this one.
Decorator::Decorator(library::Library& library, const server::MediaServer& media,
                     covers::CoverService* covers)
    : library_(library), media_(media), covers_(covers) {}

void Decorator::load_has_cover(const std::vector<std::int64_t>& album_ids) {
  std::vector<std::int64_t> asked;
  // Entering false first both removes duplicates and remembers that the id was asked about: for
  // {7, 7, 9} with 9 already known, only 7 is asked.
  for (const std::int64_t id : album_ids)
    if (has_cover_.emplace(id, false).second) asked.push_back(id);
  // Without a cover service the new ids simply keep their false.
  if (!covers_ || asked.empty()) return;
  const std::vector<bool> known = covers_->has_covers(asked);
  // Answers are matched to ids by position.
  for (std::size_t i = 0; i < asked.size(); ++i) has_cover_[asked[i]] = known[i];
}

bool Decorator::has_cover(std::int64_t album_id) {
  if (const auto it = has_cover_.find(album_id); it != has_cover_.end()) return it->second;
  // An album that no list prepared costs a call of its own, but only the first time.
  load_has_cover({album_id});
  return has_cover_[album_id];
}

void Decorator::load_marks() {
  if (marks_loaded_) return;
  favorites_ = library_.favorite_keys();
  plays_ = library_.play_counts();
  marks_loaded_ = true;
}

// A short list reads only the marks of its own files, one query each; a long one reads them all.
void Decorator::load_marks(const std::vector<library::Track>& tracks) {
  // The first load settles the marks for the life of the object; after a short first list they
  // cover only that list's files.
  if (marks_loaded_) return;
  std::vector<std::string> paths;
  // Subsongs share their file's path, so files are counted, not tracks. The views point into
  // `tracks`, which is not changed meanwhile.
  std::unordered_set<std::string_view> seen;
  for (const auto& t : tracks)
    if (seen.insert(t.path).second) paths.push_back(t.path);
  // 500 distinct files are still read one by one; 501 switch to the full read.
  if (paths.size() > kBatch) return load_marks();
  favorites_ = library_.favorite_keys_of(paths);
  plays_ = library_.play_counts_of(paths);
  marks_loaded_ = true;
}

// The album ids of every album key of the list not known yet, in one look-up.
void Decorator::load_album_ids(const std::vector<library::Track>& tracks) {
  // Each new key is first stored without an id. One that the library does not answer for stays
  // that way and is not looked up again.
  std::vector<std::string> keys;
  for (const auto& t : tracks)
    if (album_ids_.emplace(t.album_key, std::nullopt).second) keys.push_back(t.album_key);
  // Counts keys, not calls: a list with 12 new keys adds 12.
  album_lookups_ += static_cast<int>(keys.size());
  for (auto& [key, id] : library_.album_ids_for_keys(keys)) album_ids_[key] = id;
}

std::optional<std::int64_t> Decorator::album_id(const std::string& key) {
  if (const auto it = album_ids_.find(key); it != album_ids_.end()) return it->second;
  ++album_lookups_;
  const auto id = library_.album_id_for_key(key);
  album_ids_.emplace(key, id);
  return id;
}

TrackMarks Decorator::marks(const library::Track& t) {
  // Does nothing after a list has loaded its marks; a single track decorated first triggers the
  // full read.
  load_marks();
  TrackMarks marks;
  // Marks belong to a path and subsong together, so two tunes in one file are marked separately.
  const library::TrackKey key{t.path, t.subsong};
  marks.favorite = !favorites_.empty() && favorites_.count(key) > 0;
  if (!plays_.empty())
    if (const auto it = plays_.find(key); it != plays_.end()) marks.plays = it->second;
  marks.album_id = album_id(t.album_key);
  // Comes before has_cover, which stays false when there is no cover URL.
  marks.cover = media_.track_cover_url(t, marks.album_id);
  // A retro file has a picture of its own (its generated cover or its screenshot).
  marks.has_cover = marks.cover && ((marks.album_id && has_cover(*marks.album_id)) ||
                                    (covers_ && t.kind != "audio" && !t.kind.empty()));
  // A hidden duplicate keeps its own record but plays its better copy.
  const library::Track* played = &t;
  // Declared outside the condition because `played` may point to it until both URLs are built.
  library::Track best;
  if (t.dup > 0 && library_.hide_dups()) {
    best = library_.best_version(t);
    played = &best;
  }
  // Only the URLs follow the better copy; the favorite, plays, album and cover above are those of
  // `t` itself.
  marks.url = media_.track_url(*played);
  marks.compat_url = media_.compat_url(*played);
  return marks;
}

json Decorator::track(const library::Track& t) {
  const TrackMarks m = marks(t);
  return track_record(t, false, &m);
}

// The album ids of the list's tracks, each once.
std::vector<std::int64_t> Decorator::track_album_ids(const std::vector<library::Track>& tracks) {
  // Relies on load_album_ids having run: album_id() then answers from the cache instead of making
  // one look-up per key. Tracks without an album add nothing.
  std::vector<std::int64_t> ids;
  std::unordered_set<std::int64_t> seen;
  for (const auto& t : tracks)
    if (const auto id = album_id(t.album_key); id && seen.insert(*id).second) ids.push_back(*id);
  return ids;
}

json Decorator::tracks(const std::vector<library::Track>& tracks) {
  load_marks(tracks);
  load_album_ids(tracks);
  load_has_cover(track_album_ids(tracks));
  json out = json::array();
  for (const auto& t : tracks) out.push_back(track(t));
  return out;
}

// Appends without clearing `out`; an empty list gives [].
void Decorator::tracks_text(const std::vector<library::Track>& tracks, std::string& out) {
  load_marks(tracks);
  load_album_ids(tracks);
  load_has_cover(track_album_ids(tracks));
  out += '[';
  for (std::size_t i = 0; i < tracks.size(); ++i) {
    if (i > 0) out += ',';
    const TrackMarks m = marks(tracks[i]);
    // A fresh sink for each record, since the sink remembers whether a comma is due.
    TextSink sink(out);
    write_track(sink, tracks[i], false, &m);
    sink.close();
  }
  out += ']';
}

json Decorator::album(const library::Album& a) {
  json out = album_row(a);
  // The URL is given even when no picture is known; has_cover tells the two cases apart.
  out["cover"] = media_.cover_url(a.id);
  out["has_cover"] = has_cover(a.id);
  return out;
}

json Decorator::albums(const std::vector<library::Album>& albums) {
  std::vector<std::int64_t> ids;
  ids.reserve(albums.size());
  for (const auto& a : albums) ids.push_back(a.id);
  // Asks for all the albums together, so that album() below makes no call per record.
  load_has_cover(ids);
  json out = json::array();
  for (const auto& a : albums) out.push_back(album(a));
  return out;
}

json Decorator::artist(const library::ArtistEntry& a) {
  // The pictured album can differ from `album_id`, which is passed on as the library gave it.
  std::optional<std::int64_t> pictured;
  for (const std::int64_t id : a.album_ids) {
    if (has_cover(id)) {
      pictured = id;
      break;
    }
  }
  return json{{"name", a.name},
              {"album_count", a.album_count},
              {"album_id", a.album_id},
              {"cover", pictured ? json(media_.cover_url(*pictured)) : json(nullptr)},
              {"has_cover", pictured.has_value()}};
}

json Decorator::artists(const std::vector<library::ArtistEntry>& artists) {
  // Each artist's first album settles most artists: those are asked about together, the
  // others' albums only when that one has no picture.
  std::vector<std::int64_t> first;
  for (const auto& a : artists)
    if (!a.album_ids.empty()) first.push_back(a.album_ids.front());
  load_has_cover(first);
  // With artists {1, 2} and {3, 4} and a picture only for 1, the first round asks about 1 and 3,
  // and the second only about 4.
  std::vector<std::int64_t> rest;
  for (const auto& a : artists)
    if (!a.album_ids.empty() && !has_cover_[a.album_ids.front()])
      rest.insert(rest.end(), a.album_ids.begin() + 1, a.album_ids.end());
  load_has_cover(rest);
  json out = json::array();
  for (const auto& a : artists) out.push_back(artist(a));
  return out;
}

// Does not consult the cover service, so `cover` may be set for an album without a known picture.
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
