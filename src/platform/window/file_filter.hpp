#pragma once
// File-dialog filter labels: a description followed, in parentheses, by patterns separated by
// semicolons, as in "Playlist M3U (*.m3u8;*.m3u)".

#include <string>
#include <string_view>
#include <vector>

namespace corvane::platform {

struct FileFilter {
  std::string description;            // "Playlist M3U"
  std::vector<std::string> patterns;  // {"*.m3u8", "*.m3u"}
};

// Throws WindowError when the label has no "(patterns)" part at its end or no pattern in it.
FileFilter parse_filter_label(std::string_view label);

// The glob that matches `pattern` whatever the case of its letters ("*.m3u" -> "*.[mM]3[uU]"), so
// that files named on other systems ("SONG.MP3") are offered too. A pattern that already holds a
// bracket expression is returned unchanged.
std::string case_insensitive_glob(std::string_view pattern);

}  // namespace corvane::platform
