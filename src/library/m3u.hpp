#pragma once
// Extended M3U text: writing a playlist and reading one back, free of the database.

#include "library/track.hpp"

#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace corvane::library {

// A playlist file that cannot be imported; the message names the reason.
class M3uError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The line that names the song of a multi-song file before its path.
inline constexpr std::string_view kSubsongTag = "#CORVANE-SUBSONG:";

// The "#EXTINF" seconds of a duration: rounded to the nearest whole second, a half going to the
// even neighbour; -1 when that gives 0 (or for a duration that is not a finite positive number).
std::int64_t extinf_seconds(double duration);

// The M3U text: "#EXTM3U", "#PLAYLIST:" and the name, then per track "#EXTINF:", the subsong
// line for a song of a multi-song file, and the path as stored; every line ends with CR LF.
// Line breaks inside the name, artists and titles become blanks so that they cannot make lines
// of their own; a track whose path holds a line break cannot be written and is left out.
std::string m3u_text(std::string_view name, const std::vector<Track>& tracks);

// How paths are compared: as the system does (Windows: without case, either slash).
enum class PathStyle { posix, windows };
#ifdef _WIN32
inline constexpr PathStyle kNativePathStyle = PathStyle::windows;
#else
inline constexpr PathStyle kNativePathStyle = PathStyle::posix;
#endif

// `path` with redundant separators, "." and ".." removed, in the style's path case (lower case
// and backslashes for Windows, unchanged for POSIX).
std::string normalise_path(std::string_view path, PathStyle style);

// One wanted entry of an M3U file: the normalised path and the subsong (0: the file as a whole).
struct M3uEntry {
  std::string path;
  int subsong = 0;
  bool operator==(const M3uEntry&) const = default;
};

struct M3uList {
  std::string name;
  std::vector<M3uEntry> entries;
};

// Text of an M3U file: UTF-8 (a leading byte-order mark dropped), else Latin-1.
std::string decode_m3u_text(std::string_view bytes);

// Reads decoded M3U text. `name` is the playlist's name until a "#PLAYLIST:" line gives one;
// relative paths are joined to `base_folder`. Throws M3uError for a subsong line whose value is
// not a whole number.
M3uList parse_m3u(std::string_view text, std::string name, std::string_view base_folder,
                  PathStyle style = kNativePathStyle);

}  // namespace corvane::library
