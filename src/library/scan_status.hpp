#pragma once
// The progress record of the folder scan, polled by the interface.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace corvane::library {

struct ScanStatus {
  bool scanning = false;
  std::int64_t found = 0;  // files met by the walk so far, music or not
  std::int64_t done = 0;   // files dealt with so far: skipped as unchanged, or read
  std::string error;       // empty, or the message that ended the scan
  // Empty, or the message naming the folders skipped as unreachable; absent before the first scan.
  std::optional<std::string> warning;
  double finished_at = 0;                // seconds since the epoch; 0 while running and before
  std::vector<std::string> songlengths;  // song-length files used, sorted (set at the end)

  bool operator==(const ScanStatus&) const = default;
};

}  // namespace corvane::library
