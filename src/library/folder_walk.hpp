#pragma once
// The directory walk of the folder scan.

#include <functional>
#include <stop_token>
#include <string>

namespace corvane::library {

// What the walk reports.
struct WalkVisitor {
  // A regular file other than a song-length file, with its modification time (seconds since the
  // epoch, with fraction) taken from the listing of its folder.
  std::function<void(const std::string& path, double mtime)> file;
  // A regular file named "songlengths.md5" in any letter case.
  std::function<void(const std::string& path)> songlengths;
  // A regular file, or a folder, whose path is too long for the system (PATH_MAX): nothing could
  // ever open it by its path, so it is reported apart and not entered.
  std::function<void(const std::string& path)> unusable;
};

// Folders kept open at once on the way down; deeper folders are opened by their path, so a tree
// of any depth never holds more descriptors than this.
inline constexpr int MAX_OPEN_FOLDERS = 32;

// Walks `root`: within a folder, its entries sorted by case-folded name, the folder's files first,
// then each subfolder's whole tree in turn (depth first). Symbolic links are neither followed nor
// reported; a subfolder that cannot be listed and an entry that cannot be examined are skipped.
// Paths are `root` joined with the entry names by "/". Stops early, between two entries, once
// `stop` is requested. At most MAX_OPEN_FOLDERS descriptors are open at once.
//
// Returns false when `root` itself cannot be opened and listed as a folder (nothing reported).
// Exceptions thrown by the visitor reach the caller.
bool walk_folder(const std::string& root, const WalkVisitor& visitor, std::stop_token stop = {});

}  // namespace corvane::library
