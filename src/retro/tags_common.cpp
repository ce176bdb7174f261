/*
 * Text and path helpers that turn loose tag strings into usable values, plus the JSON form of the
 * tag record. Unusable text raises no error: a time falls back to 0, a year to an empty string,
 * and a path without the expected folders to nothing. A time is cut at its colons, and each piece
 * must pass one strict number check before it is summed. The functions share no state.
 */
#include "retro/tags_common.hpp"

#include "util/text.hpp"
#include "util/utf8.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>

namespace corvane::retro {
namespace {

bool is_digit(char c) {
  return c >= '0' && c <= '9';
}

// A piece of a time: digits with at most one dot, at least one digit.
std::optional<double> decimal(std::string_view piece) {
  piece = util::trim(piece);
  // The scan admits digits and one dot only, because from_chars alone would also take a minus
  // sign, "1e5", "inf" or "nan".
  bool dot = false;
  bool digit = false;
  for (char c : piece) {
    if (is_digit(c)) {
      digit = true;
    } else if (c == '.' && !dot) {
      dot = true;
    } else {
      return std::nullopt;
    }
  }
  if (!digit) return std::nullopt;
  double value = 0;
  const auto [end, ec] = std::from_chars(piece.data(), piece.data() + piece.size(), value);
  if (ec != std::errc() || end != piece.data() + piece.size()) return std::nullopt;
  return value;
}

}  // namespace

// ordered_json keeps insertion order, so the order of these statements is the order of the output.
// Plain members are written even when they are "" or 0.
nlohmann::ordered_json to_json(const RetroTags& tags) {
  nlohmann::ordered_json out;
  out["title"] = tags.title;
  out["artist"] = tags.artist;
  if (tags.album) out["album"] = *tags.album;
  out["genre"] = tags.genre;
  if (tags.codec) out["codec"] = *tags.codec;
  out["duration"] = tags.duration;
  out["year"] = tags.year;
  if (tags.songs) out["songs"] = *tags.songs;
  if (tags.lengths) out["lengths"] = *tags.lengths;
  return out;
}

double bounded_seconds(double seconds, double ceiling) noexcept {
  // NaN has to be caught here, since std::min would hand it back; infinity also becomes 0, not the
  // ceiling.
  if (!std::isfinite(seconds) || seconds < 0) return 0;
  return std::min(seconds, ceiling);
}

double _parse_time(std::string_view text) {
  text = util::trim(text);
  if (text.empty()) return 0;
  double seconds = 0;
  while (true) {
    const auto colon = text.find(':');
    const auto value = decimal(text.substr(0, colon));
    if (!value) return 0;
    // Each colon moves the sum up one base-60 place: "1:02:03" runs through 1, 62 and 3723.
    seconds = seconds * 60 + *value;
    if (colon == std::string_view::npos) return seconds;
    text.remove_prefix(colon + 1);
  }
}

std::string _year(std::string_view text) {
  for (std::size_t i = 0; i + 4 <= text.size(); ++i) {
    const bool century =
        (text[i] == '1' && text[i + 1] == '9') || (text[i] == '2' && text[i + 1] == '0');
    // Digits on either side do not matter: "x119940" gives "1994".
    if (century && is_digit(text[i + 2]) && is_digit(text[i + 3]))
      return std::string(text.substr(i, 4));
  }
  return {};
}

std::optional<ModlandParts> modland_parts(const std::filesystem::path& path) {
  std::vector<std::string> parts;
  for (const auto& part : path) parts.push_back(part.string());
  std::size_t modules = parts.size();
  // Scanning from the end makes the "modules" folder nearest the file win.
  for (std::size_t i = parts.size(); i-- > 0;) {
    if (util::ascii_lower(parts[i]) == "modules") {
      modules = i;
      break;
    }
  }
  if (modules == parts.size() || parts.empty()) return std::nullopt;
  // The folders between "modules" and the file name: format, artist, optional album, ...
  const std::size_t first = modules + 1;
  const std::size_t last = parts.size() - 1;  // the file name
  // The first test keeps the unsigned subtraction from wrapping.
  if (last <= first || last - first < 2) return std::nullopt;
  // modules/XM/Ann/song.xm has no album folder, so the format "XM" serves as album;
  // modules/XM/Ann/Live/song.xm gives "Live".
  return ModlandParts{parts[first + 1], last - first >= 3 ? parts[first + 2] : parts[first]};
}

std::string ascii_upper(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return out;
}

std::string extension_of(const std::filesystem::path& path) {
  const std::string name = path.filename().string();
  const auto dot = name.rfind('.');
  // A name such as ".hidden" has no extension, only a leading dot.
  if (dot == std::string::npos || dot == 0) return {};
  return util::ascii_lower(std::string_view(name).substr(dot + 1));
}

}  // namespace corvane::retro
