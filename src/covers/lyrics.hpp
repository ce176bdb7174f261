#pragma once
// Lyrics of ordinary audio tracks: a side-car LRC file, lyrics embedded in the tags, then LRCLIB
// (an open lyrics database) with its answers kept in the library's lyrics cache. Only the artist,
// title, album and duration are sent online.

#include "library/library.hpp"
#include "library/lyrics_cache.hpp"
#include "library/track.hpp"

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace corvane::covers {

// A cached "not found" is asked again after RETRY_MISSING (cover_service.hpp), as a cover miss is.
// The most of a side-car LRC file that is read, in characters.
inline constexpr std::size_t LRC_READ_LIMIT = 524288;
// The longest a side-car read goes on: a file on a slow mount is passed over, not waited for.
inline constexpr std::chrono::milliseconds LRC_READ_TIME{2000};
// Connect and per-read time-out of an LRCLIB request.
inline constexpr std::chrono::milliseconds LYRICS_TIMEOUT{8000};
// Largest difference in seconds between a search result's duration and the track's.
inline constexpr double DURATION_TOLERANCE = 10;

// "Corvane/<version> (<project address>)".
std::string lyrics_user_agent();

// The timed lines of an LRC text, sorted by time (equal times keep their order). Lines without a
// time tag (the ID tags among them) are skipped; no offset is applied.
std::vector<library::SyncedLine> parse_lrc(std::string_view text);

// Whether a path, its links resolved, leads inside the music folders.
using InsideMusicFolders = std::function<bool(const std::filesystem::path&)>;

// Lyrics from the side-car ".lrc" beside the file, else from its tags; nothing when neither has
// any. The side-car is read as media files are: only where it really leads (links resolved) lies
// inside the music folders, only when that is a regular file (a FIFO or a device is passed over
// without blocking), at most LRC_READ_LIMIT characters and LRC_READ_TIME. Without `inside`, no
// side-car is read. Never throws.
std::optional<library::LyricsRecord> from_file(const std::filesystem::path& path,
                                               const InsideMusicFolders& inside);

// An LRCLIB answer that cannot be used (not JSON, or nested deeper than util::MAX_JSON_DEPTH).
class LyricsAnswerError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct LyricsOptions {
  std::string lrclib = "https://lrclib.net";  // base address, without a trailing slash
  std::chrono::milliseconds timeout = LYRICS_TIMEOUT;
  std::function<double()> now;  // seconds since the epoch; the system clock when empty
};

// Thread-safety: every member may be called from any number of threads at once (each request uses
// its own HTTP client; the cache goes through the library, which serializes itself).
class LyricsService {
 public:
  // `library` must outlive the service.
  explicit LyricsService(library::Library& library, LyricsOptions options = {});

  // The lyrics of a track: local files first (`inside` as for from_file), then the cache, then
  // LRCLIB when `online` is set. Blocks for up to two LRCLIB requests. Never throws for a failed
  // online look-up (the record's source is then "error").
  library::LyricsRecord get_lyrics(const library::Track& track, bool online,
                                   const InsideMusicFolders& inside);

  // Asks LRCLIB: the exact match when the duration is known, then a search. Throws
  // platform::HttpError on a network failure or an HTTP status other than 2xx and 404, and
  // LyricsAnswerError on an answer that is not JSON or nests too deep.
  library::LyricsRecord from_lrclib(const library::Track& track);

 private:
  library::Library& library_;
  LyricsOptions options_;
};

}  // namespace corvane::covers
