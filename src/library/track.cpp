/*
 * Maps rows of `tracks` and `albums` to Track and Album records. The column lists feed the SELECT
 * statements, and read_track and read_album then take the values by position, so each list and its
 * reader must keep the same order. track_from_row looks columns up by name instead and does not
 * depend on order.
 */
#include "library/track.hpp"

#include "library/statement.hpp"

#include <array>

namespace corvane::library {
namespace {

// read_track counts through these names: a column inserted, removed or moved here needs the same
// change there, or the later fields take their neighbour's value. `ephemeral` has no column, as
// such tracks live in memory only.
constexpr std::array<std::string_view, 22> kTrackColumns = {
    "id",           "path",       "subsong",   "mtime",    "title",   "artist",
    "album_artist", "album",      "album_key", "track_no", "disc_no", "year",
    "genre",        "duration",   "added_at",  "kind",     "codec",   "sample_rate",
    "bits",         "sub_offset", "junk",      "dup"};

// The array size ties this list to ALBUM_COLUMN_COUNT: one name too many does not compile, but one
// too few leaves an empty name in the SQL. The order is that of read_album.
constexpr std::array<std::string_view, ALBUM_COLUMN_COUNT> kAlbumColumns = {
    "id",          "key",      "title",          "artist",   "year",
    "track_count", "duration", "cover_track_id", "added_at", "retro"};

// Alias "t" gives "t.id, t.path, ..."; an empty alias gives the bare names.
template <std::size_t N>
std::string join_columns(const std::array<std::string_view, N>& columns, std::string_view alias) {
  std::string out;
  for (std::string_view column : columns) {
    if (!out.empty()) out += ", ";
    if (!alias.empty()) out.append(alias).append(".");
    out += column;
  }
  return out;
}

// Keeps NULL apart from a stored 0, which a plain integer read could not do.
std::optional<int> optional_int(const Statement& s, int column) {
  if (s.is_null(column)) return std::nullopt;
  return static_cast<int>(s.column_int(column));
}

std::optional<int> optional_int(const Value& value) {
  if (value.is_null()) return std::nullopt;
  return static_cast<int>(value.as_int());
}

}  // namespace

std::string track_columns(std::string_view alias) {
  return join_columns(kTrackColumns, alias);
}

std::string album_columns(std::string_view alias) {
  return join_columns(kAlbumColumns, alias);
}

// `first` lets a query put other columns ahead: with first = 2, the id is column 2 and `dup`, the
// last of 22, is column 23.
Track read_track(const Statement& s, int first) {
  Track t;
  int c = first;
  t.id = s.column_int(c++);
  t.path = s.column_text(c++);
  t.subsong = static_cast<int>(s.column_int(c++));
  t.mtime = s.column_double(c++);
  t.title = s.column_text(c++);
  t.artist = s.column_text(c++);
  t.album_artist = s.column_text(c++);
  t.album = s.column_text(c++);
  t.album_key = s.column_text(c++);
  t.track_no = optional_int(s, c++);
  t.disc_no = optional_int(s, c++);
  t.year = s.column_text(c++);
  t.genre = s.column_text(c++);
  t.duration = s.column_double(c++);
  t.added_at = s.column_double(c++);
  t.kind = s.column_text(c++);
  t.codec = s.column_text(c++);
  t.sample_rate = static_cast<int>(s.column_int(c++));
  t.bits = static_cast<int>(s.column_int(c++));
  t.sub_offset = static_cast<int>(s.column_int(c++));
  t.junk = s.column_int(c++) != 0;
  t.dup = s.column_int(c++);
  return t;
}

// An absent column reads as NULL and so becomes 0, an empty text or no number, which are the
// defaults of those fields.
Track track_from_row(const Row& row) {
  Track t;
  t.id = row["id"].as_int();
  t.path = row["path"].as_text();
  t.subsong = static_cast<int>(row["subsong"].as_int());
  t.mtime = row["mtime"].as_real();
  t.title = row["title"].as_text();
  t.artist = row["artist"].as_text();
  t.album_artist = row["album_artist"].as_text();
  t.album = row["album"].as_text();
  t.album_key = row["album_key"].as_text();
  t.track_no = optional_int(row["track_no"]);
  t.disc_no = optional_int(row["disc_no"]);
  t.year = row["year"].as_text();
  t.genre = row["genre"].as_text();
  t.duration = row["duration"].as_real();
  t.added_at = row["added_at"].as_real();
  // Needs its own test because the default is "audio": an absent column would otherwise blank it.
  if (row.contains("kind")) t.kind = row["kind"].as_text();
  t.codec = row["codec"].as_text();
  t.sample_rate = static_cast<int>(row["sample_rate"].as_int());
  t.bits = static_cast<int>(row["bits"].as_int());
  t.sub_offset = static_cast<int>(row["sub_offset"].as_int());
  t.junk = row["junk"].as_int() != 0;
  t.dup = row["dup"].as_int();
  return t;
}

Album read_album(const Statement& s, int first) {
  Album a;
  int c = first;
  a.id = s.column_int(c++);
  a.key = s.column_text(c++);
  a.title = s.column_text(c++);
  a.artist = s.column_text(c++);
  a.year = s.column_text(c++);
  a.track_count = s.column_int(c++);
  a.duration = s.column_double(c++);
  // An album without a cover track keeps an empty optional here, not id 0.
  a.cover_track_id = s.column_optional_int(c++);
  a.added_at = s.column_double(c++);
  a.retro = s.column_int(c++) != 0;
  return a;
}

}  // namespace corvane::library
