// User playlists. Items name tracks by (path, subsong), so a playlist survives rescans, holds
// loose files and keeps items whose files are missing (counted, not shown).

#include "library/library.hpp"
#include "library/statement.hpp"
#include "library/transaction.hpp"
#include "util/language.hpp"
#include "util/text.hpp"
#include "util/time.hpp"

namespace corvane::library {
namespace {

// Keeps playlists and their items in SQLite and turns stored items back into tracks for display.
// The Library methods here take mutex_ themselves, except append_items_locked, which expects its
// caller to hold it and to have a transaction open. Creating, adding and reordering all insert
// items through that method, so the size limits and the updated_at stamp are handled in one place.
// A limit exception leaves the caller before tx.commit(). Reading a playlist runs in two phases:
// rows are fetched under the lock, then items without a library row are resolved as loose files
// after it is released.
void touch(Database& db, std::int64_t playlist_id) {
  Statement s(db, "UPDATE playlists SET updated_at = ? WHERE id = ?");
  s.bind(1, util::epoch_now()).bind(2, Value(playlist_id)).execute();
}

}  // namespace

PlaylistTooLong::PlaylistTooLong()
    : std::runtime_error(
          tr("Une playlist contient au plus {max} titres", {{"max", MAX_PLAYLIST_ITEMS}})) {}

TooManyPlaylists::TooManyPlaylists()
    : std::runtime_error(tr("Vous avez déjà {max} playlists : supprimez-en avant d'en créer une",
                            {{"max", MAX_PLAYLISTS}})) {}

PlaylistsFull::PlaylistsFull()
    : std::runtime_error(tr("Les playlists contiennent au plus {max} titres en tout",
                            {{"max", MAX_PLAYLIST_ITEMS_TOTAL}})) {}

std::vector<PlaylistSummary> Library::playlists() {
  std::lock_guard lock(mutex_);
  // COALESCE turns the NULL sum of an empty playlist into 0. With three items, one of them absent
  // from tracks, the count is 3 while the duration covers two. The last subquery settles on the
  // first item found in tracks before it looks for the album, so a track without an album row
  // gives NULL and later items are not tried.
  Statement s(db_,
              "SELECT p.id, p.name, p.updated_at, "
              "(SELECT COUNT(*) FROM playlist_items i WHERE i.playlist_id = p.id), "
              "(SELECT COALESCE(SUM(t.duration), 0) FROM playlist_items i JOIN tracks t "
              " ON t.path = i.path AND t.subsong = i.subsong WHERE i.playlist_id = p.id), "
              "(SELECT (SELECT a.id FROM albums a WHERE a.key = t.album_key) "
              " FROM playlist_items i JOIN tracks t ON t.path = i.path AND t.subsong = i.subsong "
              " WHERE i.playlist_id = p.id ORDER BY i.position LIMIT 1) "
              "FROM playlists p ORDER BY p.name COLLATE NOCASE, p.id");
  std::vector<PlaylistSummary> out;
  while (s.step())
    out.push_back({s.column_int(0), s.column_text(1), s.column_double(2), s.column_int(3),
                   s.column_double(4), s.column_optional_int(5)});
  return out;
}

// Returns nullopt for an unknown id. Rows are collected into `items` first so that position order
// survives the later mix of library tracks and loose files.
std::optional<PlaylistView> Library::playlist(std::int64_t playlist_id,
                                              const FileTracks& file_tracks) {
  PlaylistView view;
  struct Item {
    TrackKey key;
    std::int64_t position;
    std::optional<Track> track;
  };
  std::vector<Item> items;
  {
    std::lock_guard lock(mutex_);
    Statement head(db_, "SELECT name, created_at, updated_at FROM playlists WHERE id = ?");
    head.bind(1, Value(playlist_id));
    if (!head.step()) return std::nullopt;
    view.id = playlist_id;
    view.name = head.column_text(0);
    view.created_at = head.column_double(1);
    view.updated_at = head.column_double(2);
    // The LEFT JOIN keeps items that have no library row, and column 3 tells the two cases apart.
    // read_track starts at column 4, so the four leading columns and that offset must change
    // together.
    Statement s(db_, "SELECT i.path, i.subsong, i.position, t.id IS NOT NULL, " +
                         track_columns("t") +
                         " FROM playlist_items i LEFT JOIN tracks t ON t.path = i.path AND "
                         "t.subsong = i.subsong WHERE i.playlist_id = ? ORDER BY i.position");
    s.bind(1, Value(playlist_id));
    while (s.step()) {
      Item item{
          {s.column_text(0), static_cast<int>(s.column_int(1))}, s.column_int(2), std::nullopt};
      if (s.column_int(3) != 0) item.track = read_track(s, 4);
      items.push_back(std::move(item));
    }
  }
  // Loose files are examined outside the lock.
  std::vector<TrackKey> loose;
  for (const auto& item : items)
    if (!item.track) loose.push_back(item.key);
  const auto resolved = resolve_loose(loose, file_tracks);
  for (auto& item : items) {
    if (item.track) {
      // The stored position is passed on, not an index into the view: items at 0, 1 and 2 with 1
      // unresolved give positions 0 and 2 and a `missing` of 1. set_playlist_order looks items up
      // by these stored positions.
      view.tracks.push_back({std::move(*item.track), item.position});
    } else if (auto it = resolved.find(item.key); it != resolved.end()) {
      // Copied, not moved, because a playlist may hold the same loose file twice and both items
      // find the same entry.
      view.tracks.push_back({it->second, item.position});
    } else {
      ++view.missing;
    }
  }
  return view;
}

std::int64_t Library::append_items_locked(std::int64_t playlist_id,
                                          const std::vector<TrackKey>& items) {
  // New items go after the highest position, and gaps are not filled: positions 0, 1 and 4 give 5
  // next, and an empty playlist starts at 0.
  Statement next(db_,
                 "SELECT COALESCE(MAX(position) + 1, 0) FROM playlist_items WHERE playlist_id = ?");
  next.bind(1, Value(playlist_id));
  next.step();
  std::int64_t position = next.column_int(0);
  Statement count(db_, "SELECT COUNT(*) FROM playlist_items WHERE playlist_id = ?");
  count.bind(1, Value(playlist_id));
  count.step();
  // Reaching the limit exactly is allowed: 99,990 items plus 10 pass, plus 11 throw. Both limits
  // are checked before the first insert.
  if (count.column_int(0) + static_cast<std::int64_t>(items.size()) > MAX_PLAYLIST_ITEMS)
    throw PlaylistTooLong();
  Statement total(db_, "SELECT COUNT(*) FROM playlist_items");
  total.step();
  if (total.column_int(0) + static_cast<std::int64_t>(items.size()) > MAX_PLAYLIST_ITEMS_TOTAL)
    throw PlaylistsFull();
  Statement insert(
      db_, "INSERT INTO playlist_items (playlist_id, position, path, subsong) VALUES (?, ?, ?, ?)");
  for (const auto& [path, subsong] : items) {
    insert.bind(1, Value(playlist_id)).bind(2, Value(position++)).bind(3, path).bind(4, subsong);
    insert.execute();
    insert.reset();
  }
  // Also runs for an empty `items`, so clearing a playlist through set_playlist_order still
  // updates its time.
  touch(db_, playlist_id);
  return static_cast<std::int64_t>(items.size());
}

namespace {
// Keeps the order and any repeats of the tracks, which become the order and repeats of the items.
std::vector<TrackKey> keys_of(const std::vector<Track>& tracks) {
  std::vector<TrackKey> keys;
  keys.reserve(tracks.size());
  for (const auto& t : tracks) keys.emplace_back(t.path, t.subsong);
  return keys;
}
}  // namespace

std::int64_t Library::create_playlist(std::string_view name,
                                      const std::vector<std::int64_t>& track_ids) {
  std::string clean(util::trim(name));
  if (clean.empty()) clean = kNewPlaylistName;
  std::lock_guard lock(mutex_);
  const auto tracks = tracks_by_ids(track_ids);
  Transaction tx(db_);
  Statement count(db_, "SELECT COUNT(*) FROM playlists");
  count.step();
  // The count is taken before the insert, so 999 existing playlists allow one more and 1000 do
  // not.
  if (count.column_int(0) >= MAX_PLAYLISTS) throw TooManyPlaylists();
  const double now = util::epoch_now();
  Statement s(db_, "INSERT INTO playlists (name, created_at, updated_at) VALUES (?, ?, ?)");
  s.bind(1, clean).bind(2, now).bind(3, now).execute();
  // Read before the items are added, since their inserts can replace the connection's last row id.
  const std::int64_t id = db_.last_insert_rowid();
  if (!tracks.empty()) append_items_locked(id, keys_of(tracks));
  tx.commit();
  return id;
}

// An unknown id matches no row and passes silently. A single UPDATE needs no explicit transaction.
void Library::rename_playlist(std::int64_t playlist_id, std::string_view name) {
  std::string clean(util::trim(name));
  if (clean.empty()) clean = kUntitledPlaylistName;
  std::lock_guard lock(mutex_);
  Statement s(db_, "UPDATE playlists SET name = ?, updated_at = ? WHERE id = ?");
  s.bind(1, clean).bind(2, util::epoch_now()).bind(3, Value(playlist_id)).execute();
}

// Both deletes share one transaction, so no items stay behind without their playlist and count
// towards the overall total.
void Library::delete_playlist(std::int64_t playlist_id) {
  std::lock_guard lock(mutex_);
  Transaction tx(db_);
  Statement items(db_, "DELETE FROM playlist_items WHERE playlist_id = ?");
  items.bind(1, Value(playlist_id)).execute();
  Statement list(db_, "DELETE FROM playlists WHERE id = ?");
  list.bind(1, Value(playlist_id)).execute();
  tx.commit();
}

std::int64_t Library::add_to_playlist(std::int64_t playlist_id,
                                      const std::vector<std::int64_t>& track_ids) {
  std::lock_guard lock(mutex_);
  const auto tracks = tracks_by_ids(track_ids);
  // Leaves before the transaction, so updated_at stays as it was when no track was found.
  if (tracks.empty()) return 0;
  Transaction tx(db_);
  const std::int64_t added = append_items_locked(playlist_id, keys_of(tracks));
  tx.commit();
  return added;
}

// `positions` lists the current positions in the wanted order. With A, B, C at 0, 1, 2, the list
// {2, 0, 9} stores C at 0 and A at 1, removes B and ignores 9. A position given twice duplicates
// its item.
void Library::set_playlist_order(std::int64_t playlist_id,
                                 const std::vector<std::int64_t>& positions) {
  std::lock_guard lock(mutex_);
  Transaction tx(db_);
  std::map<std::int64_t, TrackKey> old;
  {
    Statement s(db_,
                "SELECT position, path, subsong FROM playlist_items WHERE playlist_id = ? "
                "ORDER BY position");
    s.bind(1, Value(playlist_id));
    while (s.step())
      old.emplace(s.column_int(0), TrackKey{s.column_text(1), static_cast<int>(s.column_int(2))});
  }
  std::vector<TrackKey> items;
  for (std::int64_t position : positions)
    if (auto it = old.find(position); it != old.end()) items.push_back(it->second);
  // The old rows must go before the append: numbering then restarts at 0, and the replaced items
  // do not count against either limit.
  Statement clear(db_, "DELETE FROM playlist_items WHERE playlist_id = ?");
  clear.bind(1, Value(playlist_id)).execute();
  append_items_locked(playlist_id, items);
  tx.commit();
}

}  // namespace corvane::library
