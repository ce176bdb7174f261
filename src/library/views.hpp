#pragma once
// The records returned by the browsing views of the library.

#include "library/track.hpp"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace corvane::library {

// One album with the tracks it shows; `album.track_count` and `album.duration` count those tracks.
struct AlbumView {
  Album album;
  std::vector<Track> tracks;
  bool operator==(const AlbumView&) const = default;
};

// One album artist (albums grouped by artist without case). `name` is spelled as on the group's
// album with the smallest id, whose id `album_id` is (its cover stands for the artist).
struct ArtistEntry {
  std::string name;
  std::int64_t album_count = 0;
  std::int64_t album_id = 0;
  bool operator==(const ArtistEntry&) const = default;
};

struct ArtistView {
  std::string name;
  std::vector<Album> albums;
  std::vector<Track> tracks;
};

// The characters of a search text that count, and the longest a search may take.
inline constexpr std::size_t MAX_SEARCH_CHARS = 200;
inline constexpr std::chrono::milliseconds SEARCH_TIME_LIMIT{3000};

struct SearchResult {
  std::vector<Track> tracks;
  std::vector<Album> albums;
  std::vector<ArtistEntry> artists;
};

struct GenreFacet {
  std::string value;  // genre_value of the genre
  std::string label;  // the smallest trimmed spelling found in the tags
  std::int64_t count = 0;
  bool operator==(const GenreFacet&) const = default;
};

struct YearFacet {
  std::string value;  // four digits, or empty for every track without a valid year
  std::int64_t count = 0;
  bool operator==(const YearFacet&) const = default;
};

struct Facets {
  std::vector<GenreFacet> genres;
  std::vector<YearFacet> years;
};

struct CodecCount {
  std::string codec;
  std::string kind;
  std::int64_t count = 0;
  bool operator==(const CodecCount&) const = default;
};

struct LibraryStats {
  std::int64_t tracks = 0;
  std::int64_t albums = 0;
  std::int64_t artists = 0;
  bool operator==(const LibraryStats&) const = default;
};

}  // namespace corvane::library
