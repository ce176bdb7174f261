// The browsing views: album lists, one album, artists, tracks, search, facets, codecs, totals.
// Every value from the page travels as a bound parameter; orders come from fixed lists and
// limits are integers.

#include "library/library.hpp"
#include "library/scope.hpp"
#include "library/sqlite_error.hpp"
#include "library/statement.hpp"
#include "util/language.hpp"
#include "util/text.hpp"
#include "util/utf8.hpp"

#include <sqlite3.h>

#include <algorithm>
#include <optional>
#include <string>

namespace corvane::library {
namespace {

// Tracks in album order: disc (missing counts as 1), track (missing counts as 9999, so untagged
// tracks come last), path, subsong.
std::string album_order(std::string_view alias) {
  const std::string a = std::string(alias) + ".";
  return "COALESCE(" + a + "disc_no, 1), COALESCE(" + a + "track_no, 9999), " + a + "path, " + a +
         "subsong";
}

std::string_view album_order_by(std::string_view order) {
  if (order == "artist") return "a.artist COLLATE NOCASE, a.year, a.title COLLATE NOCASE, a.id";
  if (order == "recent") return "a.added_at DESC, a.id DESC";
  if (order == "random") return "random()";
  return "a.title COLLATE NOCASE, a.id";
}

std::vector<Track> read_tracks(Database& db, const std::string& sql,
                               const std::vector<Value>& params) {
  Statement s(db, sql);
  s.bind_all(params);
  std::vector<Track> out;
  while (s.step()) out.push_back(read_track(s));
  return out;
}

// The text as one FTS5 phrase for the trigram index, or nothing when it is shorter than three
// characters (the index cannot answer those) or holds a LIKE wildcard, which the user may type.
std::optional<std::string> trigram_phrase(std::string_view text) {
  if (text.find_first_of("%_") != std::string_view::npos) return std::nullopt;
  std::size_t characters = 0;
  for (unsigned char c : text) characters += (c & 0xC0) != 0x80;
  if (characters < 3) return std::nullopt;
  std::string phrase = "\"";
  for (char c : text) {
    phrase += c;
    if (c == '"') phrase += '"';
  }
  return phrase + "\"";
}

// Whether the trigram index finds at most a few thousand rows for the phrase. Then reading those
// rows and sorting them is fast; past that the text is common and walking the title index until
// the limit is met stops early.
bool few_matches(Database& db, const std::string& phrase) {
  constexpr int kFew = 5000;
  Statement s(db,
              "SELECT COUNT(*) FROM (SELECT 1 FROM tracks_search WHERE tracks_search MATCH ? "
              "LIMIT " +
                  std::to_string(kFew + 1) + ")");
  s.bind(1, Value(phrase));
  return s.step() && s.column_int(0) <= kFew;
}

std::vector<Value> joined(std::vector<Value> first, const std::vector<Value>& second) {
  first.insert(first.end(), second.begin(), second.end());
  return first;
}

std::string limit_clause(std::int64_t limit) {
  return limit > 0 ? " LIMIT " + std::to_string(limit) : std::string();
}

}  // namespace

std::vector<Album> Library::albums_locked(const std::string& where,
                                          const std::vector<Value>& params,
                                          std::string_view order_by, std::int64_t limit) {
  Statement s(db_, "SELECT " + album_columns("a") + " FROM albums a WHERE " + where + " ORDER BY " +
                       std::string(order_by) + limit_clause(limit));
  s.bind_all(params);
  std::vector<Album> out;
  while (s.step()) out.push_back(read_album(s));
  return out;
}

std::vector<ArtistEntry> Library::artists_locked(const std::string& where,
                                                 const std::vector<Value>& params,
                                                 std::int64_t limit) {
  // With MIN(), SQLite takes the bare column `artist` from the row holding the smallest id.
  Statement s(db_, "SELECT a.artist, COUNT(*), MIN(a.id) FROM albums a WHERE " + where +
                       " GROUP BY a.artist COLLATE NOCASE ORDER BY a.artist COLLATE NOCASE" +
                       limit_clause(limit));
  s.bind_all(params);
  std::vector<ArtistEntry> out;
  while (s.step()) out.push_back({s.column_text(0), s.column_int(1), s.column_int(2)});
  return out;
}

std::vector<Album> Library::albums(std::string_view order, std::int64_t limit, const Scope& scope) {
  const auto conditions = scope_conditions(scope, hide_junk(), hide_dups());
  std::lock_guard lock(mutex_);
  return albums_locked(conditions.album.sql, conditions.album.params, album_order_by(order), limit);
}

std::optional<AlbumView> Library::album(std::int64_t album_id) {
  const bool junk = hide_junk();
  const bool dups = hide_dups();
  std::lock_guard lock(mutex_);
  auto row = album_row(album_id);
  if (!row) return std::nullopt;
  const std::string all = "SELECT " + track_columns("t") + " FROM tracks t WHERE t.album_key = ?";
  const std::string order = " ORDER BY " + album_order("t");
  std::string visible = all;
  if (junk) visible += " AND t.junk = 0";
  if (dups) visible += " AND t.dup = 0";
  const std::string key = row->key;
  AlbumView view{*std::move(row), read_tracks(db_, visible + order, {key})};
  if (view.tracks.empty() && (junk || dups)) view.tracks = read_tracks(db_, all + order, {key});
  view.album.track_count = static_cast<std::int64_t>(view.tracks.size());
  view.album.duration = 0;
  for (const auto& t : view.tracks) view.album.duration += t.duration;
  return view;
}

std::vector<ArtistEntry> Library::artists(const Scope& scope) {
  const auto conditions = scope_conditions(scope, hide_junk(), hide_dups());
  std::lock_guard lock(mutex_);
  return artists_locked(conditions.album.sql, conditions.album.params, 0);
}

ArtistView Library::artist(std::string_view name, const Scope& scope) {
  const auto conditions = scope_conditions(scope, hide_junk(), hide_dups());
  ArtistView view;
  view.name = std::string(name);
  std::lock_guard lock(mutex_);
  view.albums = albums_locked("a.artist = ? COLLATE NOCASE AND " + conditions.album.sql,
                              joined({view.name}, conditions.album.params),
                              "a.year, a.title COLLATE NOCASE, a.id", 0);
  view.tracks = read_tracks(
      db_,
      "SELECT " + track_columns("t") +
          " FROM tracks t WHERE (t.album_artist = ? COLLATE NOCASE OR t.artist = ? COLLATE "
          "NOCASE) AND " +
          conditions.track.sql + " ORDER BY t.album COLLATE NOCASE, " + album_order("t"),
      joined({view.name, view.name}, conditions.track.params));
  return view;
}

std::vector<Track> Library::all_tracks(const Scope& scope) {
  const auto conditions = scope_conditions(scope, hide_junk(), hide_dups());
  std::lock_guard lock(mutex_);
  return read_tracks(
      db_,
      "SELECT " + track_columns("t") + " FROM tracks t WHERE " + conditions.track.sql +
          " ORDER BY t.artist COLLATE NOCASE, t.album COLLATE NOCASE, " + album_order("t"),
      conditions.track.params);
}

SearchResult Library::search(std::string_view text, std::int64_t limit, const Scope& scope) {
  if (limit < 1) limit = 50;
  constexpr std::string_view kBlanks = " \t\n\r\v\f";
  const auto first = text.find_first_not_of(kBlanks);
  std::string trimmed =
      first == std::string_view::npos
          ? std::string()
          : std::string(text.substr(first, text.find_last_not_of(kBlanks) - first + 1));
  // A longer text is searched by its beginning: what contains the whole text contains that.
  trimmed = util::first_characters(trimmed, MAX_SEARCH_CHARS);
  const Value pattern = "%" + trimmed + "%";
  const auto conditions = scope_conditions(scope, hide_junk(), hide_dups());
  SearchResult result;
  std::lock_guard lock(mutex_);
  // The wildcards "%" and "_" stay the user's: a pattern of many "_" over long titles is slow, so
  // the whole search has a time limit.
  const QueryTimeLimit time_limit(db_, std::chrono::milliseconds(search_limit_ms_.load()));
  try {
    search_locked(trimmed, pattern, conditions, limit, result);
  } catch (const SqliteError& e) {
    if (e.code() != SQLITE_INTERRUPT) throw;
    throw std::runtime_error(tr("Recherche trop longue : précisez-la"));
  }
  return result;
}

void Library::search_locked(const std::string& trimmed, const Value& pattern,
                            const ScopeConditions& conditions, std::int64_t limit,
                            SearchResult& result) {
  const std::string like =
      "(t.title LIKE ? OR t.artist LIKE ? OR t.album LIKE ?) AND " + conditions.track.sql;
  const auto like_params = joined({pattern, pattern, pattern}, conditions.track.params);
  const std::string order = " ORDER BY t.title COLLATE NOCASE, t.id" + limit_clause(limit);
  if (const auto phrase = trigram_phrase(trimmed); phrase && few_matches(db_, *phrase)) {
    // The trigram index names the candidates; LIKE keeps its own notion of a match (the index
    // folds more letters than LIKE does, so it finds a superset).
    result.tracks = read_tracks(db_,
                                "SELECT " + track_columns("t") +
                                    " FROM (SELECT rowid AS id FROM tracks_search WHERE "
                                    "tracks_search MATCH ?) m CROSS JOIN tracks t ON t.id = m.id "
                                    "WHERE " +
                                    like + order,
                                joined({Value(*phrase)}, like_params));
  } else {
    result.tracks = read_tracks(
        db_, "SELECT " + track_columns("t") + " FROM tracks t WHERE " + like + order, like_params);
  }
  result.albums = albums_locked("(a.title LIKE ? OR a.artist LIKE ?) AND " + conditions.album.sql,
                                joined({pattern, pattern}, conditions.album.params),
                                "a.title COLLATE NOCASE, a.id", limit);
  result.artists = artists_locked("a.artist LIKE ? AND " + conditions.album.sql,
                                  joined({pattern}, conditions.album.params), limit);
}

Facets Library::facets(const Scope& scope) {
  // The base name only: the choices must not shrink as the user picks genres and years.
  const auto conditions = scope_conditions(Scope{scope.name, {}, {}}, hide_junk(), hide_dups());
  const std::string where = " FROM tracks t WHERE " + conditions.track.sql;
  Facets facets;
  std::lock_guard lock(mutex_);
  {
    const std::string value = genre_value_sql("t");
    Statement s(db_, "SELECT " + value +
                         " AS v, MIN(trim(COALESCE(t.genre, ''), char(32, 9, 10, 13, 11, 12))) "
                         "AS label, COUNT(*)" +
                         where + " AND t.kind NOT IN " + std::string(kind_group_sql("retro")) +
                         " GROUP BY v ORDER BY v = '', label COLLATE NOCASE, v");
    s.bind_all(conditions.track.params);
    while (s.step()) facets.genres.push_back({s.column_text(0), s.column_text(1), s.column_int(2)});
  }
  {
    Statement s(db_,
                "SELECT CASE WHEN t.year GLOB '[0-9][0-9][0-9][0-9]' AND t.year <> '0000' "
                "THEN t.year ELSE '' END AS v, COUNT(*)" +
                    where + " GROUP BY v ORDER BY v = '', v DESC");
    s.bind_all(conditions.track.params);
    while (s.step()) facets.years.push_back({s.column_text(0), s.column_int(1)});
  }
  return facets;
}

std::vector<CodecCount> Library::codecs(std::string_view group) {
  std::string sql = "SELECT codec, kind, COUNT(*) AS n FROM tracks WHERE kind IN " +
                    std::string(kind_group_sql(group)) + " AND codec <> ''";
  if (hide_junk()) sql += " AND junk = 0";
  sql += " GROUP BY codec ORDER BY n DESC, codec";
  std::lock_guard lock(mutex_);
  Statement s(db_, sql);
  std::vector<CodecCount> out;
  while (s.step()) out.push_back({s.column_text(0), s.column_text(1), s.column_int(2)});
  return out;
}

LibraryStats Library::stats() {
  std::lock_guard lock(mutex_);
  Statement s(db_,
              "SELECT (SELECT COUNT(*) FROM tracks), (SELECT COUNT(*) FROM albums), "
              "(SELECT COUNT(DISTINCT artist) FROM albums)");
  s.step();
  return {s.column_int(0), s.column_int(1), s.column_int(2)};
}

}  // namespace corvane::library
