#pragma once
// The track and album records that the whole program passes around: one row of `tracks` and one
// row of `albums`.

#include "library/value.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace corvane::library {

class Statement;

// One playable song. A library track has a positive `id`; an ephemeral track (a file outside the
// library, kept in memory for the run) has a negative one and `ephemeral` true.
struct Track {
  std::int64_t id = 0;
  std::string path;
  int subsong = 0;   // 0: a file with one song; 1..N: the songs of a multi-song file
  double mtime = 0;  // the file's modification time when read; -1: read it again
  std::string title;
  std::string artist;
  std::string album_artist;
  std::string album;
  std::string album_key;
  std::optional<int> track_no;
  std::optional<int> disc_no;
  std::string year;     // four digits or empty (NULL in the database reads as empty)
  std::string genre;    // empty when unknown (NULL reads as empty)
  double duration = 0;  // seconds; 0 while unknown (NULL reads as 0)
  double added_at = 0;
  std::string kind = "audio";
  std::string codec;
  int sample_rate = 0;
  int bits = 0;
  int sub_offset = 0;
  bool junk = false;
  std::int64_t dup = 0;  // 0, or the id of the better version of the same recording
  bool ephemeral = false;

  bool operator==(const Track&) const = default;
};

// One album: the tracks sharing one `album_key`.
struct Album {
  std::int64_t id = 0;
  std::string key;
  std::string title;
  std::string artist;
  std::string year;  // the largest year of its tracks, or empty
  std::int64_t track_count = 0;
  double duration = 0;
  std::optional<std::int64_t> cover_track_id;
  double added_at = 0;
  bool retro = false;

  bool operator==(const Album&) const = default;
};

// The columns that read_track expects, in its order; `alias` ("t") qualifies each of them.
std::string track_columns(std::string_view alias = {});
// The track whose columns (as track_columns) start at `first` in the current row.
Track read_track(const Statement& statement, int first = 0);
// A track from a row keyed by column name (missing columns keep their defaults).
Track track_from_row(const Row& row);

std::string album_columns(std::string_view alias = {});
// How many columns album_columns names.
inline constexpr int ALBUM_COLUMN_COUNT = 10;
Album read_album(const Statement& statement, int first = 0);

}  // namespace corvane::library
