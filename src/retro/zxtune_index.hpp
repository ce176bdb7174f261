#pragma once
// The index that zxtune123 writes for a file: one row per song it finds in it.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace corvane::retro {

// Largest index file read back from the tool.
inline constexpr std::size_t ZXTUNE_INDEX_LIMIT = 16 * 1024 * 1024;

struct ZxtuneRow {
  std::string subpath;  // "#2" for the second song of a multi-song file
  std::string title;
  std::string author;
  std::string program;
  std::string date;

  bool operator==(const ZxtuneRow&) const = default;
};

// Parses the "|"-separated index (double-quote quoting as in ordinary CSV). The first line is a
// header; every later line with at least 5 fields gives a row of trimmed fields.
std::vector<ZxtuneRow> parse_zxtune_index(std::string_view text);

// True for a subpath of one song of a multi-song file: "#" and one or more digits.
bool is_subsong_subpath(std::string_view subpath);

}  // namespace corvane::retro
