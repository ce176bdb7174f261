#pragma once
// The grouping rules of duplicate marking, free of the database so they can be tested alone.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace corvane::library {

// What the duplicate marking reads of one row (kind "audio", subsong 0).
struct DupCandidate {
  std::int64_t id = 0;
  std::string album_key;
  std::optional<int> disc_no;
  std::optional<int> track_no;
  std::string title;
  double duration = 0;  // 0 when unknown
  std::string codec;
  int bits = 0;
  int sample_rate = 0;
};

// Codecs without loss, compared with the codec in capitals.
bool is_lossless(std::string_view codec);

// The title case-folded and stripped of everything but 0-9 and a-z.
std::string normalised_title(std::string_view title);

// The (duplicate id, better id) pairs among `rows`: rows are grouped by album key with disc and
// track number (or, without a track number, by normalised title); within a group the best
// quality comes first (lossless, then bits, then sampling rate; ties by id), and a row that is the
// same recording as an earlier kept row duplicates the first such row.
std::vector<std::pair<std::int64_t, std::int64_t>> find_duplicates(std::vector<DupCandidate> rows);

}  // namespace corvane::library
