#pragma once
// The music library: the SQLite index of the user's music and the records read from it.

#include "library/content_cache.hpp"
#include "library/database.hpp"
#include "library/loose_files.hpp"
#include "library/lyrics_cache.hpp"
#include "library/playlists.hpp"
#include "library/plays.hpp"
#include "library/scan_status.hpp"
#include "library/scope.hpp"
#include "library/statement.hpp"
#include "library/track.hpp"
#include "library/value.hpp"
#include "library/views.hpp"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <stdexcept>
#include <stop_token>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

namespace corvane::retro {
class RetroTools;
}

namespace corvane::library {

struct SearchText;  // views.cpp: a search text with its patterns

// One file's records as the scan stores them (scan.cpp).
struct FileRecords {
  std::string path;
  double mtime = 0;
  std::vector<Track> records;  // every song of the file; subsongs {0} or {1..N}
};

// A path of `tracks` with its stored modification time and kind.
struct KnownFile {
  double mtime = 0;
  std::string kind;
};

// Result of one online cover look-up.
struct OnlineCoverStatus {
  bool found = false;
  double checked_at = 0;
  bool operator==(const OnlineCoverStatus&) const = default;
};

// Owns the process's one connection to "library.db" and the lock that guards it.
//
// Locking. Every statement, every commit and every access to the ephemeral tables happens while
// holding `mutex_`, and a write is committed before the lock is released, so no thread sees
// another's half-done transaction. The lock is re-entrant by design: the library's operations
// are built from one another (a favorites list resolves tracks, a duration update reads the track
// first, the backup copy holds the lock while the caller may still run look-ups on the same
// thread), and each operation takes the lock itself so that it is safe alone and inside another.
// Long work (reading files, grouping duplicates) runs outside the lock and takes it only to read
// its input and to write its result.
//
// All operations may be called from any thread. Database errors reach the caller as SqliteError;
// look-ups of ids that do not exist give neutral results (nullopt, empty lists, 0).
// A library file that is not a database or fails its integrity check. The message, translated,
// names the file and says that it was left untouched.
class LibraryDamaged : public std::runtime_error {
 public:
  LibraryDamaged(const std::filesystem::path& file, const std::string& reason);
};

class Library {
 public:
  // The members by area, each area under its heading below, in this order:
  //   opening and closing;
  //   tracks and albums (library.cpp);
  //   online cover look-ups (library.cpp);
  //   statements of the folder browser and of tests, the `meta` table (library.cpp);
  //   backup copy (library.cpp);
  //   junk and duplicates (junk.cpp, duplicates.cpp);
  //   ephemeral tracks: files outside the library, kept for the run (library.cpp);
  //   browsing views (views.cpp);
  //   favorites (favorites.cpp);
  //   plays (plays.cpp);
  //   lyrics cache (lyrics_cache.cpp);
  //   playlists (playlists.cpp, playlist_m3u.cpp);
  //   folder scan and loose files (scan.cpp, scan_store.cpp, file_tracks.cpp).
  // Members whose name begins with "_" serve the library's own parts, start-up and tests.
  // Operations that resolve loose files (favorites, plays, playlists) take the folder scan's
  // `file_tracks` as a parameter and call it outside the lock; an empty one counts every loose
  // file as missing.

  // ==== Opening and closing ====

  // Opens, creates or migrates the database file before returning, once SQLite's quick check has
  // found it sound. Throws LibraryDamaged, leaving the file as it was, when it cannot be read as a
  // database or fails the check; SqliteError for other failures.
  explicit Library(const std::filesystem::path& file);
  Library(const Library&) = delete;
  Library& operator=(const Library&) = delete;

  // Stops a running scan between two files (what it stored stays) and waits for its threads.
  ~Library();

  // ==== Tracks and albums ====

  // The track record, or nullopt; a negative id gives a copy of the ephemeral track.
  std::optional<Track> track(std::int64_t id);
  // The records of `ids` in the order given; repeated ids repeat their record, unknown ids are
  // skipped. Library ids are fetched 500 per statement.
  std::vector<Track> tracks_by_ids(const std::vector<std::int64_t>& ids);
  // Every song of the same file (same path, `subsong` above 0), by subsong; empty for a
  // single-song file or an unknown id. Ephemeral tracks answer among the ephemeral tracks of
  // the same file version.
  std::vector<Track> subsongs_of(std::int64_t id);

  std::optional<Album> album_row(std::int64_t album_id);
  // Every album id, most recently added album first.
  std::vector<std::int64_t> album_ids();
  std::optional<std::int64_t> album_id_for_key(std::string_view key);
  // The album id of each key of `keys` that names an album; unknown keys are left out.
  std::unordered_map<std::string, std::int64_t> album_ids_for_keys(
      const std::vector<std::string>& keys);
  // The track named by the album's `cover_track_id`, or nullopt.
  std::optional<Track> cover_track(std::int64_t album_id);
  // The row and cover track of each existing album of `ids`, in no particular order.
  std::vector<AlbumCoverFacts> album_cover_facts(const std::vector<std::int64_t>& ids);

  // Records a duration learnt after the fact: for an ephemeral track, in memory; for a library
  // track, its `duration` and its album's total, committed together. Unknown ids change nothing.
  // Throws std::invalid_argument for a negative or non-finite duration.
  void set_duration(std::int64_t track_id, double seconds);

  // Rebuilds `albums` from `tracks` in one transaction: albums whose key has no track any more go,
  // the others are inserted or updated in place (keeping their id and added_at).
  void _rebuild_albums();

  // ==== Online cover look-ups ====

  // Online cover look-ups, keyed by album key (or "demo", U+001F, path for demo screenshots).
  std::optional<OnlineCoverStatus> online_cover_status(std::string_view key);
  void set_online_cover_status(std::string_view key, bool found);
  // Forgets every look-up that found nothing, so those albums are looked up again.
  void clear_online_cover_misses();

  // ==== Statements of the folder browser and of tests; the `meta` table ====

  // Runs one statement with its bound values under the lock and returns all rows keyed by
  // column name. A write is committed at once (autocommit), or with the library transaction that
  // the calling operation holds open. Values always travel as bound parameters, never inside the
  // SQL text; a text holding more than one statement is refused (std::invalid_argument).
  std::vector<Row> _query(std::string_view sql, const std::vector<Value>& params = {});
  // The `meta` value of `key`, or nullopt. `_set_meta` inserts or replaces it, committed.
  std::optional<std::string> _meta(std::string_view key);
  // The `meta` key under which a scan notes the folders for which junk, duplicates and albums are
  // up to date; emptied by whatever changes what those passes read.
  static constexpr std::string_view MARKS_META = "marks";
  void _set_meta(std::string_view key, std::string_view value);

  // ==== Backup copy ====

  // Writes a consistent copy of the whole database to `target` (SQLite's online backup, under the
  // lock for the whole copy), through a temporary file flushed to the disk and renamed over the
  // target. Throws SqliteError, or std::runtime_error when the flush or the rename fails.
  void backup_db(const std::filesystem::path& target);

  // ==== Junk and duplicates ====

  // Whether the views hide junk rows and duplicate rows. Both start true.
  bool hide_junk() const noexcept { return hide_junk_.load(); }
  void set_hide_junk(bool hide) noexcept { hide_junk_.store(hide); }
  bool hide_dups() const noexcept { return hide_dups_.load(); }
  void set_hide_dups(bool hide) noexcept { hide_dups_.store(hide); }

  // Recomputes every row's `junk` against the music folders (blank entries ignored), in one
  // transaction.
  void _mark_junk(const std::vector<std::string>& folders);
  // Recomputes every row's `dup`: the grouping runs outside the lock, the result is written in
  // one transaction.
  void _mark_duplicates();
  std::int64_t junk_count();
  std::int64_t dup_count();
  // With `hide_dups` set and `track.dup` above 0, the better version when it still exists;
  // otherwise `track` itself.
  Track best_version(const Track& track);

  // ==== Ephemeral tracks (files outside the library, kept for the run) ====

  // Stores the records of one loose file: each gets the next lower negative id, `path`, `mtime`,
  // `added_at` now, `junk` and `dup` 0 and `ephemeral` true. Returns them, in the given order.
  std::vector<Track> _add_ephemeral(const std::string& path, double mtime,
                                    std::vector<Track> records);
  // Copies of the ephemeral tracks of (path, mtime) in song order; empty when there are none.
  std::vector<Track> _ephemeral_tracks(const std::string& path, double mtime);

  // ==== Browsing views (views.cpp); every view reads under the lock ====

  // The longest a search may take (SEARCH_TIME_LIMIT unless changed, by tests).
  void set_search_time_limit(std::chrono::milliseconds limit) noexcept {
    search_limit_ms_.store(limit.count());
  }

  // Albums in the scope. `order`: "title" (default, and any unknown value), "artist" (then year,
  // then title), "recent" (newest first) or "random". `limit` above 0 keeps that many.
  std::vector<Album> albums(std::string_view order = "title", std::int64_t limit = 0,
                            const Scope& scope = {});
  // The albums of albums(order) from `offset` (below 0 counts as 0), at most `limit` (clamped to
  // 1..MAX_ALBUMS_PAGE), and the list's length. A random order has no windows that join up: its
  // window is a fresh random draw, whatever the offset.
  AlbumsPage albums_page(std::string_view order, const Scope& scope, std::int64_t offset,
                         std::int64_t limit);
  static constexpr std::int64_t MAX_ALBUMS_PAGE = 5000;
  // The album with its tracks in album order, without hidden junk and duplicates unless that
  // leaves none; its track count and duration are those of the tracks shown. No scope.
  std::optional<AlbumView> album(std::int64_t album_id);
  // Album artists in the scope, grouped and ordered without case.
  std::vector<ArtistEntry> artists(const Scope& scope = {});
  // The albums (by year, then title) and tracks (by album, then album order) of one artist.
  ArtistView artist(std::string_view name, const Scope& scope = {});
  // Every track in the scope, by artist, album, then album order.
  std::vector<Track> all_tracks(const Scope& scope = {});
  // The tracks of all_tracks from `offset` (below 0 counts as 0), at most `limit` (clamped to
  // 1..MAX_TRACKS_PAGE), in the same order, and the list's length. The index over that order
  // serves the window without sorting the whole list.
  TracksPage tracks_page(const Scope& scope, std::int64_t offset, std::int64_t limit);
  static constexpr std::int64_t MAX_TRACKS_PAGE = 5000;
  // Tracks, albums and artists matching "%text%" (SQL LIKE: ASCII letters without case, "%" and
  // "_" act as wildcards), or whose folded title, artist or album (util::search_fold: case and
  // accents in every script) matches the folded pattern; at most `limit` of each (a limit below 1
  // means 50), `more` telling which group was cut. Only the first MAX_SEARCH_CHARS characters of
  // the text count. Throws std::runtime_error ("Recherche trop longue") when the search takes more
  // than SEARCH_TIME_LIMIT.
  SearchResult search(std::string_view text, std::int64_t limit = 50, const Scope& scope = {});
  // One group of the same search, from `offset` (below 0 counts as 0): at most `limit` items in
  // that group's list of the result, and its `more` flag. The other lists stay empty.
  SearchResult search_group(std::string_view text, SearchGroup group, std::int64_t offset,
                            std::int64_t limit = 50, const Scope& scope = {});
  // Genre and year choices of the scope's base name (the selections themselves left out). The
  // answer is kept until the database's content changes.
  Facets facets(const Scope& scope = {});
  // Formats present in a kind group ("retro" default, "consoles", "music"), most tracks first.
  std::vector<CodecCount> codecs(std::string_view group = "retro");
  // Unfiltered totals.
  LibraryStats stats();

  // ==== Favorites (favorites.cpp) ====

  // Adds the track's (path, subsong) to the favorites or removes it; returns the new state. An
  // unknown id returns false and changes nothing.
  bool toggle_favorite(std::int64_t track_id);
  std::set<TrackKey> favorite_keys();
  // The favorites among the songs of the files at `paths`.
  std::set<TrackKey> favorite_keys_of(const std::vector<std::string>& paths);
  // Favorites newest first; junk and duplicates are not hidden.
  FavoritesList favorites(const FileTracks& file_tracks = {});

  // ==== Plays (plays.cpp) ====

  // One more play of the track, in one upsert statement; returns the new count (0 for an
  // unknown id).
  std::int64_t record_play(std::int64_t track_id);
  std::map<TrackKey, std::int64_t> play_counts();
  // The stored play counts of the songs of the files at `paths`.
  std::map<TrackKey, std::int64_t> play_counts_of(const std::vector<std::string>& paths);
  std::int64_t play_count(std::string_view path, int subsong);
  PlayStats play_stats(std::string_view path, int subsong);
  // Every row with a count above 0, by path then subsong.
  std::vector<PlayRow> all_plays();
  // Merges plays from another computer in one transaction: a new pair is inserted; a known pair
  // takes the higher count and the later time when the incoming row has either. Rows with a
  // negative count or a time that is not a finite number are skipped. Returns the rows inserted
  // or changed.
  std::int64_t merge_plays(const std::vector<PlayRow>& rows);
  // Up to `limit` tracks by play count, then latest play; duplicates hidden with `hide_dups`.
  std::vector<PlayedTrack> most_played(std::int64_t limit = 50, const FileTracks& file_tracks = {});
  // Up to `limit` tracks that have a last-play time, latest first.
  std::vector<PlayedTrack> history(std::int64_t limit = 100, const FileTracks& file_tracks = {});

  // ==== Lyrics cache (lyrics_cache.cpp) ====

  // The cached look-up with `source` "lrclib" and `fetched_at`, or nullopt.
  std::optional<LyricsRecord> lyrics_cache(std::string_view path, int subsong);
  // Stores a look-up result (`found`, `synced`, `plain`) with the time of now, replacing any.
  void save_lyrics(std::string_view path, int subsong, const LyricsRecord& result);

  // ==== Playlists (playlists.cpp, playlist_m3u.cpp) ====

  // Every playlist, by name without case.
  std::vector<PlaylistSummary> playlists();
  // The playlist with its resolved items, or nullopt. Junk and duplicates are not hidden.
  std::optional<PlaylistView> playlist(std::int64_t playlist_id,
                                       const FileTracks& file_tracks = {});
  // Creates a playlist (a blank name gives "Nouvelle playlist") holding the given tracks, in one
  // transaction; returns its id.
  std::int64_t create_playlist(std::string_view name,
                               const std::vector<std::int64_t>& track_ids = {});
  // Sets the trimmed name ("Sans titre" when blank); an unknown id changes nothing.
  void rename_playlist(std::int64_t playlist_id, std::string_view name);
  void delete_playlist(std::int64_t playlist_id);
  // Appends the tracks' (path, subsong) after the last item (unknown ids skipped, repeats kept);
  // returns the number appended. Throws SqliteError (foreign key) for an unknown playlist.
  std::int64_t add_to_playlist(std::int64_t playlist_id,
                               const std::vector<std::int64_t>& track_ids);
  // The new order as a list of old positions: positions left out are removed, unknown ones
  // ignored, repeated ones repeat the item; the items are renumbered 0, 1, 2...
  void set_playlist_order(std::int64_t playlist_id, const std::vector<std::int64_t>& positions);
  // The extended M3U text of the playlist's listed tracks. Throws std::runtime_error
  // ("Playlist introuvable") for an unknown id.
  std::string export_m3u(std::int64_t playlist_id, const FileTracks& file_tracks = {});
  // Writes export_m3u's text to `target` through a temporary file renamed over it.
  void save_m3u(std::int64_t playlist_id, const std::filesystem::path& target,
                const FileTracks& file_tracks = {});
  // Creates a playlist from an M3U or M3U8 file, matching its entries against library rows only.
  // Throws std::runtime_error, creating nothing, for an unreadable or malformed file.
  M3uImport import_m3u(const std::filesystem::path& file);

  // ==== Folder scan and loose files (scan.cpp, scan_store.cpp, file_tracks.cpp) ====

  // Adds a callback run (on the scan thread) after every scan that ended without error.
  void on_scan_done(std::function<void()> callback);
  // Runs the callbacks in the order they were added, outside the lock.
  void _run_scan_done();

  // The converters that detect and read retro files. Without them, the scan and file_tracks know
  // ordinary audio files only. `tools` must outlive the library (or be replaced first).
  void set_retro_tools(const retro::RetroTools* tools) noexcept;

  // Starts a background scan of the music folders; `sid_length` is the length given to a C64 song
  // of unknown length. Returns false, changing nothing, when a scan is running. Safe from any
  // thread: two calls at once never start two scans.
  bool start_scan(const std::vector<std::string>& folders, double sid_length = 180);
  bool start_scan(const std::string& folder, double sid_length = 180);
  // A consistent copy of the current scan's progress. `scanning` turns false before the scan-done
  // callbacks run; wait_scan_finished() waits for them too.
  ScanStatus scan_status() const;
  // Blocks until every scan started so far has ended and its scan-done callbacks have returned
  // (a scan that a callback starts is waited for as well). Returns at once when none runs. Never
  // call it from a scan-done callback.
  void wait_scan_finished();
  // Asks a running scan to stop before its next file or batch; the batches stored so far stay, and
  // the scan ends with an error (its callbacks do not run). Returns at once.
  void _stop_scan();

  // The track records of files given by path, in the order of the paths, every song of a file in
  // song order: the library's rows when it holds the exact path, else ephemeral tracks (made on
  // first use, kept for the run per path and modification time). Paths of no known kind and files
  // that cannot be examined or read are left out. Files are read outside the lock.
  std::vector<Track> file_tracks(const std::vector<std::string>& paths, double sid_length = 180);

  // Scan steps, each under the lock.
  // Every distinct path of `tracks` with its stored modification time and kind.
  std::unordered_map<std::string, KnownFile> _known_files();
  // Stores the files in one transaction: each record upserted by (path, subsong) with the file's
  // path and mtime and `added_at` for new rows (id, added_at, junk and dup of existing rows kept),
  // then the file's rows whose subsong is not among its new records deleted.
  void _store_batch(const std::vector<FileRecords>& files, double added_at);
  // Deletes every row of these paths, in one transaction.
  void _remove_paths(const std::vector<std::string>& paths);
  // For tests: called on the scan thread with each file the walk reports, before it is dealt with.
  // Set it before start_scan.
  void _set_scan_file_hook(std::function<void(const std::string& path)> hook);

 private:
  void run_scan(std::vector<std::string> folders, double sid_length, std::stop_token stop);
  void update_status(const std::function<void(ScanStatus&)>& change);

  std::atomic<const retro::RetroTools*> retro_tools_{nullptr};
  mutable std::mutex status_mutex_;
  ScanStatus status_;                                       // guarded by status_mutex_
  std::function<void(const std::string&)> scan_file_hook_;  // guarded by status_mutex_
  std::condition_variable scan_finished_;  // with status_mutex_, when running_scans_ drops
  int running_scans_ = 0;                  // guarded by status_mutex_, callbacks included
  std::mutex thread_mutex_;
  std::jthread scan_thread_;  // guarded by thread_mutex_
  // Threads of scans that started a new scan from their callbacks; guarded by thread_mutex_.
  std::vector<std::jthread> retired_scans_;

 private:
  std::optional<Track> track_locked(std::int64_t id);
  // The content's mark for the caches, or nothing while a transaction is open.
  std::optional<ContentMark> content_mark_locked();
  // SELECT COUNT(*) FROM `from` WHERE `condition`, kept until the content changes.
  std::int64_t count_locked(const std::string& from, const SqlCondition& condition);
  std::vector<Track> ephemeral_subsongs_locked(const Track& track);
  // Browsing views, plays and playlists: helpers that expect the lock held.
  std::vector<Album> albums_locked(const std::string& where, const std::vector<Value>& params,
                                   std::string_view order_by, std::int64_t limit,
                                   std::int64_t offset = 0);
  std::vector<ArtistEntry> artists_locked(const std::string& where,
                                          const std::vector<Value>& params, std::int64_t limit,
                                          std::int64_t offset = 0);
  std::vector<PlayedTrack> played_list(bool history, std::int64_t limit,
                                       const FileTracks& file_tracks);
  std::int64_t append_items_locked(std::int64_t playlist_id, const std::vector<TrackKey>& items);
  // Every group, or only `only`, from `offset`, `limit` of each.
  SearchResult run_search(std::string_view text, std::optional<SearchGroup> only,
                          std::int64_t offset, std::int64_t limit, const Scope& scope);
  std::vector<Track> search_tracks_locked(const SearchText& search,
                                          const ScopeConditions& conditions, std::int64_t offset,
                                          std::int64_t count);

  mutable std::recursive_mutex mutex_;
  Database db_;
  std::atomic<bool> hide_junk_{true};
  std::atomic<bool> hide_dups_{true};
  std::atomic<std::int64_t> search_limit_ms_{SEARCH_TIME_LIMIT.count()};

  // The prepared look-up of one track by id (`track_locked`), guarded by mutex_; destroyed before
  // the connection.
  std::optional<Statement> track_by_id_;

  // Facets and the lengths of whole lists (each reads every track of its scope), kept while the
  // content is unchanged; guarded by mutex_.
  ContentCache<Facets> facets_kept_;
  ContentCache<std::int64_t> counts_kept_;

  // Ephemeral tables, guarded by mutex_.
  std::map<std::int64_t, Track> ephemeral_;
  std::map<std::pair<std::string, double>, std::vector<std::int64_t>> ephemeral_index_;
  std::int64_t last_ephemeral_id_ = 0;

  std::vector<std::function<void()>> scan_done_;  // guarded by mutex_
};

}  // namespace corvane::library
