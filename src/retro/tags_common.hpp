#pragma once
// The tag record of the retro readers and the small text helpers they share.

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace corvane::retro {

// What a retro tag reader learns about one file. Members absent for a kind stay empty optionals;
// the library completes the record (album artist, track numbers, subsong rows).
struct RetroTags {
  std::string title;                 // falls back to the display name
  std::string artist;                // may be empty
  std::optional<std::string> album;  // "game" only
  std::string genre;                 // fixed per kind
  std::optional<std::string> codec;  // "sid", "game", "stream", "midi" only
  double duration = 0;               // seconds, 0 when unknown
  std::string year;                  // four digits or empty
  std::optional<int> songs;          // "sid", "game", "stream": number of subsongs (>= 1)
  std::optional<std::vector<double>>
      lengths;  // "sid": HVSC lengths of subsongs 1, 2, ... in seconds

  bool operator==(const RetroTags&) const = default;
};

// The record as JSON, members in their fixed order, absent members left out.
nlohmann::ordered_json to_json(const RetroTags& tags);

// Artist and album read from a Modland-style folder tree.
struct ModlandParts {
  std::string artist;
  std::string album;

  bool operator==(const ModlandParts&) const = default;
};

// `seconds` as a length no longer than `ceiling`: 0 for a negative or non-finite value.
double bounded_seconds(double seconds, double ceiling) noexcept;

// "03:25.120" -> 205.12, "1:02:03" -> 3723. Any piece that is not a plain decimal number (a
// fraction allowed), and an empty text, give 0.
double _parse_time(std::string_view text);

// The first "19xx" or "20xx" anywhere in the text, else empty.
std::string _year(std::string_view text);

// Artist and album of a file lying under a "modules" folder (compared in any letter case):
// .../modules/<format>/<artist>[/<album>/...]/file. Nothing when the tree is shallower.
std::optional<ModlandParts> modland_parts(const std::filesystem::path& path);

// ASCII-only upper case (codec names).
std::string ascii_upper(std::string_view text);

// Lower-case extension of the base name without its dot ("" when there is none).
std::string extension_of(const std::filesystem::path& path);

}  // namespace corvane::retro
