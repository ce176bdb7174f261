/*
 * Finds a song-length text by climbing from a folder and turns it into a map from digest to
 * subsong lengths. Loading reads a bounded head of the file and cuts it at line breaks. Each line
 * is split at its first '=' and its times go into the caller's map. Lines without a usable form
 * are passed over without a report.
 */
#include "retro/songlengths.hpp"

#include "retro/tags_common.hpp"
#include "util/file.hpp"
#include "util/text.hpp"
#include "util/utf8.hpp"

#include <system_error>

namespace corvane::retro {
namespace {

bool is_regular(const std::filesystem::path& path) {
  std::error_code error;
  return std::filesystem::is_regular_file(path, error);
}

// One time of a song-length line: every "(...)" group removed, then read as a time.
std::optional<double> length_of(std::string_view piece) {
  if (piece.find('(') == std::string_view::npos) return _parse_time(piece);
  std::string kept;
  while (!piece.empty()) {
    const auto open = piece.find('(');
    const auto close = open == std::string_view::npos ? open : piece.find(')', open);
    // An unclosed bracket is kept with its text: "1:30(G" goes whole to _parse_time, while
    // "1:30(G)" goes as "1:30".
    if (close == std::string_view::npos) {
      kept.append(piece);
      break;
    }
    kept.append(piece.substr(0, open));
    piece.remove_prefix(close + 1);
  }
  // An attribute written apart from its time ("1:30 (G)") is not a length of its own.
  if (kept.empty()) return std::nullopt;
  return _parse_time(kept);
}

void parse_line(std::string_view line, SongLengths& into) {
  line = util::trim(line);
  if (line.empty() || line.front() == ';' || line.front() == '[') return;
  const auto equals = line.find('=');
  if (equals == std::string_view::npos) return;
  std::string key = util::ascii_lower(util::trim(line.substr(0, equals)));
  // One byte from 0x80 up is enough to convert the whole key from Latin-1. The loop must stop
  // there, because the string it walks has just been replaced.
  for (unsigned char c : key) {
    if (c >= 0x80) {
      key = util::latin1_to_utf8(key);
      break;
    }
  }
  // The position is the subsong number: "1:30 (G) 2:05" gives two entries, since the lone "(G)"
  // yields nothing and takes no place.
  std::vector<double> lengths;
  std::string_view rest = line.substr(equals + 1);
  while (true) {
    while (!rest.empty() && util::is_ascii_space(rest.front())) rest.remove_prefix(1);
    if (rest.empty()) break;
    std::size_t end = 0;
    while (end < rest.size() && !util::is_ascii_space(rest[end])) ++end;
    if (const auto length = length_of(rest.substr(0, end))) lengths.push_back(*length);
    rest.remove_prefix(end);
  }
  // A key with no times after '=' still gets an entry, with an empty list.
  into.insert_or_assign(std::move(key), std::move(lengths));
}

}  // namespace

std::optional<std::filesystem::path> find_songlengths(const std::filesystem::path& folder,
                                                      int max_levels) {
  std::error_code error;
  // A relative folder would run out of parents after its own parts, so the climb starts from the
  // absolute path.
  std::filesystem::path current = std::filesystem::absolute(folder, error);
  if (error) current = folder;
  for (int level = 0; level < max_levels; ++level) {
    for (const auto& candidate :
         {current / "DOCUMENTS" / "Songlengths.md5", current / "Songlengths.md5"}) {
      if (is_regular(candidate)) return candidate;
    }
    const std::filesystem::path parent = current.parent_path();
    if (parent.empty() || parent == current) break;
    current = parent;
  }
  return std::nullopt;
}

void parse_songlengths(std::string_view text, SongLengths& into) {
  while (!text.empty()) {
    const auto end = text.find_first_of("\r\n");
    parse_line(text.substr(0, end), into);
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
}

SongLengths load_songlengths(const std::filesystem::path& path) {
  SongLengths lengths;
  parse_songlengths(util::read_head(path, SONGLENGTHS_READ_LIMIT).value_or(""), lengths);
  return lengths;
}

}  // namespace corvane::retro
