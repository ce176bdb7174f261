#pragma once
// HVSC song-length files ("Songlengths.md5"): finding them above a folder and reading them.

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace corvane::retro {

// Lower-case MD5 hex digest of a SID file -> lengths of its subsongs in seconds, subsong 1 first.
using SongLengths = std::unordered_map<std::string, std::vector<double>>;

// Largest song-length file read; the real HVSC file is a few MiB.
inline constexpr std::size_t SONGLENGTHS_READ_LIMIT = 64 * 1024 * 1024;

// Looks in `folder` and up to `max_levels` - 1 folders above it (stopping at the root) for
// "DOCUMENTS/Songlengths.md5", then "Songlengths.md5"; the first existing file wins.
std::optional<std::filesystem::path> find_songlengths(const std::filesystem::path& folder,
                                                      int max_levels = 8);

// Parses the text of a song-length file (Latin-1). Adds to `into`; a later line with the same
// key replaces an earlier one.
void parse_songlengths(std::string_view text, SongLengths& into);

// Reads a song-length file; an unreadable file gives what could be read (usually nothing).
SongLengths load_songlengths(const std::filesystem::path& path);

}  // namespace corvane::retro
