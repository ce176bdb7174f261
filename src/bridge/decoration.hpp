#pragma once
// Records as pages receive them: track, album, artist and playlist records completed with the
// user's marks and the media server's URLs, and track records stripped of their file path.

#include "library/library.hpp"
#include "server/media_server.hpp"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

namespace corvane::covers {
class CoverService;
}  // namespace corvane::covers

namespace corvane::bridge {

struct TrackMarks;

// The JSON form of the library's records, without decoration. `with_path` false leaves the
// track's `path` out, as every record sent to a page must.
nlohmann::json track_row(const library::Track& track, bool with_path = true);
nlohmann::json album_row(const library::Album& album);
nlohmann::json scan_status_json(const library::ScanStatus& status);
nlohmann::json stats_json(const library::LibraryStats& stats);

// Decorates the records of one call. Favorites and play counts are read once, at the first list or
// track (for a list of up to kBatch files, only those of its files); the album id of each distinct
// album key is looked up once (for a list, all its keys in one call to the library). One object per
// call: not shared between threads.
class Decorator {
 public:
  // `covers` (may be null: then no picture is known) tells which covers exist
  // (CoverService::has_covers).
  Decorator(library::Library& library, const server::MediaServer& media,
            covers::CoverService* covers = nullptr);

  // The track without `path`, with `favorite`, `plays`, `album_id`, `cover`, `has_cover` (a
  // picture is known behind `cover`: its album's, or the retro file's own), `url` (of the best
  // version: a hidden duplicate plays its better copy) and `compat_url` (null when none).
  nlohmann::json track(const library::Track& track);
  nlohmann::json tracks(const std::vector<library::Track>& tracks);
  // The same list appended to `out` as JSON text, without building it as a tree first.
  void tracks_text(const std::vector<library::Track>& tracks, std::string& out);

  // The album row with `cover`, the album cover URL of its id, and `has_cover`: false when the
  // page may show a placeholder without asking for it.
  nlohmann::json album(const library::Album& album);
  nlohmann::json albums(const std::vector<library::Album>& albums);
  // `name`, `album_count`, `album_id`, `cover` (the cover URL of the artist's first album that
  // has a picture, or null) and `has_cover`.
  nlohmann::json artist(const library::ArtistEntry& artist);
  nlohmann::json artists(const std::vector<library::ArtistEntry>& artists);
  // `id`, `name`, `updated_at`, `track_count`, `duration`, `album_id` and `cover` (null without
  // an album).
  nlohmann::json playlist_entry(const library::PlaylistSummary& playlist) const;

  // How many album keys this object looked up (each distinct key once).
  int album_lookups() const noexcept { return album_lookups_; }

  static constexpr std::size_t kBatch = 500;

 private:
  void load_marks();
  void load_marks(const std::vector<library::Track>& tracks);
  void load_album_ids(const std::vector<library::Track>& tracks);
  std::optional<std::int64_t> album_id(const std::string& key);
  TrackMarks marks(const library::Track& track);
  std::vector<std::int64_t> track_album_ids(const std::vector<library::Track>& tracks);
  // Asks the cover service about the albums not asked about yet, in one call.
  void load_has_cover(const std::vector<std::int64_t>& album_ids);
  bool has_cover(std::int64_t album_id);

  library::Library& library_;
  const server::MediaServer& media_;
  covers::CoverService* covers_;
  std::unordered_map<std::int64_t, bool> has_cover_;
  bool marks_loaded_ = false;
  std::set<library::TrackKey> favorites_;
  std::map<library::TrackKey, std::int64_t> plays_;
  std::unordered_map<std::string, std::optional<std::int64_t>> album_ids_;
  int album_lookups_ = 0;
};

}  // namespace corvane::bridge
