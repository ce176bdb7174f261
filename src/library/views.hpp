#pragma once
// The records returned by the browsing views of the library.

#include "library/track.hpp"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace corvane::library {

// One album with the tracks it shows; `album.track_count` and `album.duration` count those tracks.
struct AlbumView {
  Album album;
  std::vector<Track> tracks;
  bool operator==(const AlbumView&) const = default;
};

// One album artist (albums grouped by artist without case). `name` is spelled as on the group's
// album with the smallest id, whose id `album_id` is (its cover stands for the artist);
// `album_ids` are the ids of all the group's albums, smallest first (a picture for the artist is
// taken from the first that has one).
struct ArtistEntry {
  std::string name;
  std::int64_t album_count = 0;
  std::int64_t album_id = 0;
  std::vector<std::int64_t> album_ids;
  bool operator==(const ArtistEntry&) const = default;
};

// What the cover service needs to know about an album's picture: its row and the track that
// stands for its cover (none for an album without tracks).
struct AlbumCoverFacts {
  Album album;
  std::optional<Track> cover_track;
};

struct ArtistView {
  std::string name;
  std::vector<Album> albums;
  std::vector<Track> tracks;
};

// A window of the tracks list (`Library::tracks_page`) and how many tracks the whole list holds.
struct TracksPage {
  std::vector<Track> tracks;
  std::int64_t total = 0;
};

// A window of an album list (`Library::albums_page`) and how many albums the whole list holds.
struct AlbumsPage {
  std::vector<Album> albums;
  std::int64_t total = 0;
};

// The characters of a search text that count, and the longest a search may take.
inline constexpr std::size_t MAX_SEARCH_CHARS = 200;
inline constexpr std::chrono::milliseconds SEARCH_TIME_LIMIT{3000};

// Which groups of a search were cut at their limit (more rows matched).
struct SearchMore {
  bool tracks = false;
  bool albums = false;
  bool artists = false;
  bool operator==(const SearchMore&) const = default;
};

struct SearchResult {
  std::vector<Track> tracks;
  std::vector<Album> albums;
  std::vector<ArtistEntry> artists;
  SearchMore more;
};

// One group of a search, paged on its own ("show all").
enum class SearchGroup { tracks, albums, artists };
// The group of that name ("tracks", "albums", "artists"), or nothing.
std::optional<SearchGroup> search_group_named(std::string_view name);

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
