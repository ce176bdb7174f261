/*
 * Writes tracks as extended M3U text and turns such text back into path and subsong entries. The
 * subsong line precedes the path it belongs to, so the reader holds its number until the next path
 * line. File bytes go through decode_m3u_text before parse_m3u, which normalises every path it
 * stores; whatever is compared with those entries must have gone through normalise_path with the
 * same style.
 */
#include "library/m3u.hpp"

#include "util/language.hpp"
#include "util/text.hpp"
#include "util/utf8.hpp"

#include <cctype>
#include <charconv>
#include <cmath>

namespace corvane::library {
namespace {

using util::trim;

std::string one_line(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c == '\r' || c == '\n') c = ' ';
  return out;
}

bool starts_with_nocase(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() &&
         util::ascii_lower(text.substr(0, prefix.size())) == util::ascii_lower(prefix);
}

bool is_absolute(std::string_view path, PathStyle style) {
  if (style == PathStyle::posix) return path.starts_with('/');
  if (path.starts_with('\\') || path.starts_with('/')) return true;
  return path.size() >= 3 && std::isalpha(static_cast<unsigned char>(path[0])) && path[1] == ':' &&
         (path[2] == '\\' || path[2] == '/');
}

}  // namespace

std::int64_t extinf_seconds(double duration) {
  if (!std::isfinite(duration) || duration <= 0) return -1;
  // nearbyint rounds halves to the even neighbour in the default rounding mode.
  const double seconds = std::nearbyint(duration);
  // 0.5 rounds to 0 and so gives -1, while 1.5 and 2.5 both give 2.
  return seconds == 0 ? -1 : static_cast<std::int64_t>(seconds);
}

std::string m3u_text(std::string_view name, const std::vector<Track>& tracks) {
  std::string out = "#EXTM3U\r\n#PLAYLIST:" + one_line(name) + "\r\n";
  for (const auto& t : tracks) {
    if (t.path.find_first_of("\r\n") != std::string::npos) continue;
    out += "#EXTINF:" + std::to_string(extinf_seconds(t.duration)) + "," + one_line(t.artist) +
           " - " + one_line(t.title) + "\r\n";
    // Subsong 0 needs no line, as parse_m3u assumes it for a path without one.
    if (t.subsong > 0) out += std::string(kSubsongTag) + std::to_string(t.subsong) + "\r\n";
    out += t.path + "\r\n";
  }
  return out;
}

std::string normalise_path(std::string_view path, PathStyle style) {
  const char sep = style == PathStyle::windows ? '\\' : '/';
  std::string text(path);
  if (style == PathStyle::windows) {
    // Slashes are unified first, because the root search and the splitting below look for the
    // backslash alone.
    for (char& c : text)
      if (c == '/') c = '\\';
    text = util::casefold(text);
  }
  // The root that ".." never climbs above: "/", "\", "c:\", "c:", or "\\server\share\".
  std::string root;
  // Offset where the text after the root begins. "\\srv\share\a\..\..\b" has the root
  // "\\srv\share\" once the separator is added, and comes out as "\\srv\share\b".
  std::size_t rest = 0;
  if (style == PathStyle::windows && text.starts_with("\\\\")) {
    // A network path: "\\server\share" is its root.
    const std::size_t server_end = text.find('\\', 2);
    const std::size_t share_end =
        server_end == std::string::npos ? std::string::npos : text.find('\\', server_end + 1);
    rest = share_end == std::string::npos ? text.size() : share_end;
    root = text.substr(0, rest);
  } else if (style == PathStyle::windows && text.size() >= 2 && text[1] == ':') {
    root = text.substr(0, 2);
    rest = 2;
  }
  if (rest < text.size() && text[rest] == sep) {
    root += sep;
    ++rest;
  }
  // These are views into text, which must stay unchanged until they are joined.
  std::vector<std::string_view> parts;
  const std::string_view tail = std::string_view(text).substr(rest);
  std::size_t start = 0;
  while (start <= tail.size()) {
    std::size_t end = tail.find(sep, start);
    if (end == std::string_view::npos) end = tail.size();
    const std::string_view part = tail.substr(start, end - start);
    // A ".." cancels the folder before it. With none left it vanishes under a root but stays in a
    // relative path: "/../b" gives "/b", while "a/../../b" gives "../b".
    if (part == "..") {
      if (!parts.empty() && parts.back() != "..")
        parts.pop_back();
      else if (root.empty())
        parts.push_back(part);
    } else if (!part.empty() && part != ".") {
      parts.push_back(part);
    }
    start = end + 1;
  }
  std::string out = root;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) out += sep;
    out += parts[i];
  }
  return out.empty() ? "." : out;
}

std::string decode_m3u_text(std::string_view bytes) {
  // The mark goes first, since a first line beginning with it would not start with '#' and could
  // be taken for a path.
  if (bytes.starts_with("\xEF\xBB\xBF")) bytes.remove_prefix(3);
  if (util::is_valid_utf8(bytes)) return std::string(bytes);
  return util::latin1_to_utf8(bytes);
}

M3uList parse_m3u(std::string_view text, std::string name, std::string_view base_folder,
                  PathStyle style) {
  M3uList list;
  list.name = std::move(name);
  // Pending number for the next path line, which resets it to 0; other comment lines and empty
  // lines in between leave it alone.
  int subsong = 0;
  std::size_t start = 0;
  while (start < text.size()) {
    // Either character ends a line, so CR LF leaves an empty line between the two, skipped below.
    std::size_t end = text.find_first_of("\r\n", start);
    if (end == std::string_view::npos) end = text.size();
    const std::string_view line = trim(text.substr(start, end - start));
    start = end + 1;
    if (line.empty()) continue;
    if (starts_with_nocase(line, "#PLAYLIST:")) {
      const std::string_view value = trim(line.substr(line.find(':') + 1));
      if (!value.empty()) list.name = std::string(value);
    } else if (starts_with_nocase(line, kSubsongTag)) {
      const std::string_view value = trim(line.substr(line.find(':') + 1));
      int number = 0;
      const auto [ptr, error] = std::from_chars(value.data(), value.data() + value.size(), number);
      // The number must use up the whole value: "3x" stops at the x and is refused, as is "-1",
      // which from_chars itself accepts. An empty value counts as 0.
      const bool whole = value.empty() || (error == std::errc() &&
                                           ptr == value.data() + value.size() && number >= 0);
      if (!whole)
        throw M3uError(tr("Ligne de sous-morceau invalide dans la playlist : {line}",
                          {{"line", std::string(line.substr(0, 100))}}));
      subsong = value.empty() ? 0 : number;
    } else if (line.starts_with('#')) {
      continue;
    } else {
      std::string path(line);
      if (!is_absolute(path, style) && !path.starts_with("\\\\")) {
        std::string joined(base_folder);
        if (!joined.empty() && joined.back() != '/' &&
            !(style == PathStyle::windows && joined.back() == '\\'))
          joined += style == PathStyle::windows ? '\\' : '/';
        path = joined + path;
      }
      list.entries.push_back({normalise_path(path, style), subsong});
      subsong = 0;
    }
  }
  return list;
}

}  // namespace corvane::library
