#pragma once
// The lyrics record stored by the lyrics cache and exchanged with the lyrics look-up.

#include <optional>
#include <string>
#include <vector>

namespace corvane::library {

struct SyncedLine {
  double seconds = 0;
  std::string text;
  bool operator==(const SyncedLine&) const = default;
};

struct LyricsRecord {
  bool found = false;
  std::optional<std::vector<SyncedLine>> synced;  // nullopt when there are no timed lines
  std::string plain;                              // empty when there is no text
  std::string source;
  std::optional<double> fetched_at;  // set on records read back from the cache
  bool operator==(const LyricsRecord&) const = default;
};

}  // namespace corvane::library
