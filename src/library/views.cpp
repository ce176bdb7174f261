// The browsing views: album lists, one album, artists, tracks, search, facets, codecs, totals.
// Every value from the page travels as a bound parameter; orders come from fixed lists and
// limits are integers.

#include "library/library.hpp"
#include "library/scope.hpp"
#include "library/sqlite_error.hpp"
#include "library/statement.hpp"
#include "util/language.hpp"
#include "util/search_fold.hpp"
#include "util/text.hpp"
#include "util/utf8.hpp"

#include <sqlite3.h>

#include <algorithm>
#include <initializer_list>
#include <optional>
#include <string>

namespace corvane::library {

// What a search compares: the user's text as the LIKE pattern "%text%" on the stored columns,
// and the same text folded (util::search_fold) on the folded columns. A row matching either is
// found, so a search finds at least what the plain pattern finds.
struct SearchText {
  std::string trimmed;
  Value pattern;
  std::optional<Value> folded;  // none when the text folds to nothing (marks only)
  // A text of ASCII without "_" matches a stored text only where it matches its folded form
  // (folding maps ASCII letters to their lower case and never splits or joins two of them), so
  // the folded columns alone decide.
  bool folded_only = false;
  // What the trigram index over the folded columns can tell of a match, from the folded literal
  // runs between the wildcards: runs of three characters or more appear whole in every match;
  // runs of two that a later literal follows are never at the end of the matched text, so a
  // trigram beginning with them appears.
  std::vector<std::string> phrases;
  std::vector<std::string> pairs;
  // A text of several words also matches a row that holds every word in one column or another
  // ("copper coffee": an artist and an album): each word folded, as "%word%".
  std::vector<Value> words;
};

namespace {

// Tracks in album order: disc (missing counts as 1), track (missing counts as 9999, so untagged
// tracks come last), path, subsong.
std::string album_order(std::string_view alias) {
  const std::string a = std::string(alias) + ".";
  return "COALESCE(" + a + "disc_no, 1), COALESCE(" + a + "track_no, 9999), " + a + "path, " + a +
         "subsong";
}

// The tracks list: artist and album without case, then album order. The same expressions as
// idx_tracks_listing, which serves it.
std::string listing_order(std::string_view alias) {
  const std::string a = std::string(alias) + ".";
  return a + "artist COLLATE NOCASE, " + a + "album COLLATE NOCASE, " + album_order(alias);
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

// A term as one FTS5 phrase, its quotes doubled.
std::string fts_phrase(std::string_view text) {
  std::string phrase = "\"";
  for (char c : text) {
    phrase += c;
    if (c == '"') phrase += '"';
  }
  return phrase + "\"";
}

// The query for the trigram index that every match of the text meets ("" when the index
// cannot narrow the search), or nothing when no row can match.
std::optional<std::string> trigram_query(Database& db, const SearchText& text) {
  std::string query;
  auto add = [&](const std::string& part) {
    if (!query.empty()) query += " AND ";
    query += part;
  };
  for (const std::string& run : text.phrases) add(fts_phrase(run));
  // A pair counts only where no longer run narrows the search: its trigrams are looked up in
  // the index's term list.
  if (!query.empty()) return query;
  for (const std::string& pair : text.pairs) {
    Statement s(db, "SELECT term FROM temp.tracks_search_terms WHERE term >= ? AND term < ?");
    s.bind(1, Value(pair)).bind(2, Value(pair + '\xFF'));
    std::string terms;
    while (s.step()) terms += (terms.empty() ? "" : " OR ") + fts_phrase(s.column_text(0));
    if (terms.empty()) return std::nullopt;
    add("(" + terms + ")");
  }
  return query;
}

// Whether the trigram index finds at most a few thousand rows for the phrase. Then reading those
// rows and sorting them is fast; past that the text is common and walking the title index until
// the limit is met stops early.
bool few_matches(Database& db, const std::string& query) {
  constexpr int kFew = 5000;
  Statement s(db,
              "SELECT COUNT(*) FROM (SELECT 1 FROM tracks_search WHERE tracks_search MATCH ? "
              "LIMIT " +
                  std::to_string(kFew + 1) + ")");
  s.bind(1, Value(query));
  return s.step() && s.column_int(0) <= kFew;
}

std::vector<Value> joined(std::vector<Value> first, const std::vector<Value>& second) {
  first.insert(first.end(), second.begin(), second.end());
  return first;
}

std::string limit_clause(std::int64_t limit, std::int64_t offset = 0) {
  if (limit <= 0) return std::string();
  std::string clause = " LIMIT " + std::to_string(limit);
  if (offset > 0) clause += " OFFSET " + std::to_string(offset);
  return clause;
}

// "(a LIKE ? OR b LIKE ? …)" over the stored and folded columns that the text needs, with its
// parameters appended to `params`.
std::string match_sql(const SearchText& text, std::initializer_list<std::string_view> columns,
                      std::vector<Value>& params) {
  std::string sql = "(";
  auto add = [&](std::string_view column, const Value& pattern) {
    if (sql.size() > 1) sql += " OR ";
    sql.append(column).append(" LIKE ?");
    params.push_back(pattern);
  };
  if (!text.folded_only)
    for (std::string_view column : columns) add(column, text.pattern);
  if (text.folded)
    for (std::string_view column : columns) add(std::string(column) + "_fold", *text.folded);
  if (text.words.empty()) return sql + ")";
  sql += " OR (";
  for (std::size_t w = 0; w < text.words.size(); ++w) {
    sql += w == 0 ? "(" : " AND (";
    for (auto column = columns.begin(); column != columns.end(); ++column) {
      if (column != columns.begin()) sql += " OR ";
      sql.append(*column).append("_fold LIKE ?");
      params.push_back(text.words[w]);
    }
    sql += ")";
  }
  return sql + "))";
}

// Keeps the first `limit` items and says whether there were more (the query asked one more).
template <class T>
bool cut(std::vector<T>& items, std::int64_t limit) {
  if (static_cast<std::int64_t>(items.size()) <= limit) return false;
  items.resize(static_cast<std::size_t>(limit));
  return true;
}

SearchText search_text(std::string_view text) {
  // A longer text is searched by its beginning: what contains the whole text contains that.
  std::string trimmed = util::first_characters(util::trim(text), MAX_SEARCH_CHARS);
  SearchText out;
  out.pattern = Value("%" + trimmed + "%");
  const std::string folded = util::search_fold(trimmed);
  if (!folded.empty()) {
    out.folded = Value("%" + folded + "%");
    out.folded_only = trimmed.find('_') == std::string::npos &&
                      std::all_of(trimmed.begin(), trimmed.end(), [](char c) {
                        return (static_cast<unsigned char>(c) & 0x80) == 0;
                      });
  }
  // Each run is folded on its own: a stored match holds the run as stored (ASCII case aside),
  // so its folded text holds the folded run, whatever the wildcards stood for. A run is cut
  // again where its folding made a wildcard ("％" folds to "%"), which the folded pattern obeys.
  // Runs are taken word by word: a row that holds the words in different columns holds each
  // word's runs, and so does one that holds the whole text.
  auto literal_runs = [](std::string_view text) {
    std::vector<std::string_view> out;
    for (const std::string_view run : util::split(text, '%'))
      for (const std::string_view part : util::split(run, '_')) out.push_back(part);
    return out;
  };
  std::vector<std::string_view> words;
  for (const std::string_view word : util::split(trimmed, ' '))
    if (!word.empty()) words.push_back(word);
  for (const std::string_view word : words) {
    std::vector<std::string> runs;
    for (const std::string_view part : literal_runs(word)) {
      const std::string folded_part = util::search_fold(part);
      for (const std::string_view run : literal_runs(folded_part)) runs.emplace_back(run);
    }
    for (std::size_t i = 0; i < runs.size(); ++i) {
      const std::size_t length = util::character_count(runs[i]);
      if (length >= 3)
        out.phrases.push_back(runs[i]);
      else if (length == 2 && i + 1 < runs.size())
        out.pairs.push_back(runs[i]);
    }
    if (words.size() > 1) {
      const std::string folded_word = util::search_fold(word);
      if (!folded_word.empty()) out.words.emplace_back("%" + folded_word + "%");
    }
  }
  if (out.words.size() < 2) out.words.clear();
  out.trimmed = std::move(trimmed);
  return out;
}

}  // namespace

std::vector<Album> Library::albums_locked(const std::string& where,
                                          const std::vector<Value>& params,
                                          std::string_view order_by, std::int64_t limit,
                                          std::int64_t offset) {
  Statement s(db_, "SELECT " + album_columns("a") + " FROM albums a WHERE " + where + " ORDER BY " +
                       std::string(order_by) + limit_clause(limit, offset));
  s.bind_all(params);
  std::vector<Album> out;
  while (s.step()) out.push_back(read_album(s));
  return out;
}

std::vector<ArtistEntry> Library::artists_locked(const std::string& where,
                                                 const std::vector<Value>& params,
                                                 std::int64_t limit, std::int64_t offset) {
  // With MIN(), SQLite takes the bare column `artist` from the row holding the smallest id.
  Statement s(db_, "SELECT a.artist, COUNT(*), MIN(a.id), GROUP_CONCAT(a.id) FROM albums a WHERE " +
                       where +
                       " GROUP BY a.artist COLLATE NOCASE ORDER BY a.artist COLLATE NOCASE" +
                       limit_clause(limit, offset));
  s.bind_all(params);
  std::vector<ArtistEntry> out;
  while (s.step()) {
    ArtistEntry entry{s.column_text(0), s.column_int(1), s.column_int(2), {}};
    const std::string ids = s.column_text(3);
    for (const std::string_view id : util::split(ids, ','))
      entry.album_ids.push_back(std::stoll(std::string(id)));
    std::sort(entry.album_ids.begin(), entry.album_ids.end());
    out.push_back(std::move(entry));
  }
  return out;
}

std::vector<Album> Library::albums(std::string_view order, std::int64_t limit, const Scope& scope) {
  const auto conditions = scope_conditions(scope, hide_junk(), hide_dups());
  std::lock_guard lock(mutex_);
  return albums_locked(conditions.album.sql, conditions.album.params, album_order_by(order), limit);
}

AlbumsPage Library::albums_page(std::string_view order, const Scope& scope, std::int64_t offset,
                                std::int64_t limit) {
  const auto conditions = scope_conditions(scope, hide_junk(), hide_dups());
  if (order == "random") offset = 0;
  AlbumsPage page;
  // Under one hold of the lock no write comes between the window and its count.
  std::lock_guard lock(mutex_);
  page.albums = albums_locked(conditions.album.sql, conditions.album.params, album_order_by(order),
                              std::clamp<std::int64_t>(limit, 1, MAX_ALBUMS_PAGE),
                              std::max<std::int64_t>(offset, 0));
  page.total = count_locked("albums a", conditions.album);
  return page;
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
  return read_tracks(db_,
                     "SELECT " + track_columns("t") + " FROM tracks t WHERE " +
                         conditions.track.sql + " ORDER BY " + listing_order("t"),
                     conditions.track.params);
}

TracksPage Library::tracks_page(const Scope& scope, std::int64_t offset, std::int64_t limit) {
  const auto conditions = scope_conditions(scope, hide_junk(), hide_dups());
  TracksPage page;
  // Under one hold of the lock no write comes between the window and its count.
  std::lock_guard lock(mutex_);
  page.tracks = read_tracks(db_,
                            "SELECT " + track_columns("t") + " FROM tracks t WHERE " +
                                conditions.track.sql + " ORDER BY " + listing_order("t") +
                                limit_clause(std::clamp<std::int64_t>(limit, 1, MAX_TRACKS_PAGE),
                                             std::max<std::int64_t>(offset, 0)),
                            conditions.track.params);
  page.total = count_locked("tracks t", conditions.track);
  return page;
}

std::optional<SearchGroup> search_group_named(std::string_view name) {
  if (name == "tracks") return SearchGroup::tracks;
  if (name == "albums") return SearchGroup::albums;
  if (name == "artists") return SearchGroup::artists;
  return std::nullopt;
}

SearchResult Library::search(std::string_view text, std::int64_t limit, const Scope& scope) {
  if (limit < 1) limit = 50;
  return run_search(text, std::nullopt, 0, limit, scope);
}

SearchResult Library::search_group(std::string_view text, SearchGroup group, std::int64_t offset,
                                   std::int64_t limit, const Scope& scope) {
  if (limit < 1) limit = 50;
  return run_search(text, group, std::max<std::int64_t>(offset, 0), limit, scope);
}

SearchResult Library::run_search(std::string_view text, std::optional<SearchGroup> only,
                                 std::int64_t offset, std::int64_t limit, const Scope& scope) {
  const SearchText search = search_text(text);
  const auto conditions = scope_conditions(scope, hide_junk(), hide_dups());
  SearchResult result;
  std::lock_guard lock(mutex_);
  // The wildcards "%" and "_" stay the user's: a pattern of many "_" over long titles is slow, so
  // the whole search has a time limit.
  const QueryTimeLimit time_limit(db_, std::chrono::milliseconds(search_limit_ms_.load()));
  try {
    // Each group asks one row more than it keeps, to tell whether it was cut.
    if (!only || *only == SearchGroup::tracks) {
      result.tracks = search_tracks_locked(search, conditions, offset, limit + 1);
      result.more.tracks = cut(result.tracks, limit);
    }
    if (!only || *only == SearchGroup::albums) {
      std::vector<Value> params;
      const std::string match = match_sql(search, {"a.title", "a.artist"}, params);
      result.albums = albums_locked(match + " AND " + conditions.album.sql,
                                    joined(params, conditions.album.params),
                                    "a.title COLLATE NOCASE, a.id", limit + 1, offset);
      result.more.albums = cut(result.albums, limit);
    }
    if (!only || *only == SearchGroup::artists) {
      std::vector<Value> params;
      const std::string match = match_sql(search, {"a.artist"}, params);
      result.artists = artists_locked(match + " AND " + conditions.album.sql,
                                      joined(params, conditions.album.params), limit + 1, offset);
      result.more.artists = cut(result.artists, limit);
    }
  } catch (const SqliteError& e) {
    if (e.code() != SQLITE_INTERRUPT) throw;
    throw std::runtime_error(tr("Recherche trop longue : précisez-la"));
  }
  return result;
}

std::vector<Track> Library::search_tracks_locked(const SearchText& search,
                                                 const ScopeConditions& conditions,
                                                 std::int64_t offset, std::int64_t count) {
  std::vector<Value> params;
  const std::string like = match_sql(search, {"t.title", "t.artist", "t.album"}, params) + " AND " +
                           conditions.track.sql;
  params = joined(params, conditions.track.params);
  const std::string order = " ORDER BY t.title COLLATE NOCASE, t.id" + limit_clause(count, offset);
  const std::optional<std::string> query = trigram_query(db_, search);
  if (!query) return {};
  if (!query->empty() && few_matches(db_, *query)) {
    // The trigram index over the folded columns names the candidates: what the pattern matches,
    // as stored or folded, holds the folded runs. LIKE keeps its own notion of a match.
    return read_tracks(db_,
                       "SELECT " + track_columns("t") +
                           " FROM (SELECT rowid AS id FROM tracks_search WHERE "
                           "tracks_search MATCH ?) m CROSS JOIN tracks t ON t.id = m.id "
                           "WHERE " +
                           like + order,
                       joined({Value(*query)}, params));
  }
  return read_tracks(db_, "SELECT " + track_columns("t") + " FROM tracks t WHERE " + like + order,
                     params);
}

Facets Library::facets(const Scope& scope) {
  // The base name only: the choices must not shrink as the user picks genres and years.
  const auto conditions = scope_conditions(Scope{scope.name, {}, {}}, hide_junk(), hide_dups());
  const std::string where = " FROM tracks t WHERE " + conditions.track.sql;
  std::lock_guard lock(mutex_);
  const auto mark = content_mark_locked();
  ContentCache<Facets>::Key key{"facets " + conditions.track.sql, conditions.track.params};
  if (const Facets* kept = facets_kept_.find(mark, key)) return *kept;
  Facets facets;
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
  facets_kept_.keep(mark, std::move(key), facets);
  return facets;
}

std::optional<ContentMark> Library::content_mark_locked() {
  if (db_.in_transaction()) return std::nullopt;
  Statement others(db_, "PRAGMA data_version");
  others.step();
  return ContentMark{db_.total_changes(), others.column_int(0)};
}

std::int64_t Library::count_locked(const std::string& from, const SqlCondition& condition) {
  const auto mark = content_mark_locked();
  ContentCache<std::int64_t>::Key key{from + " WHERE " + condition.sql, condition.params};
  if (const std::int64_t* kept = counts_kept_.find(mark, key)) return *kept;
  Statement count(db_, "SELECT COUNT(*) FROM " + key.what);
  count.bind_all(condition.params);
  count.step();
  const std::int64_t total = count.column_int(0);
  counts_kept_.keep(mark, std::move(key), total);
  return total;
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
