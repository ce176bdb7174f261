#pragma once
// The folder explorer: the music folders as roots, which paths lie inside them, and the listing of
// one folder with its crumbs, sub-folders and playable files.
//
// Paths are compared in their absolute, lexically normalized form ("." and ".." steps and repeated
// separators removed before the file system sees the path), so ".." can never lead out of a root.
// Where a path really leads is checked too, links resolved, against the roots resolved the same
// way: a symbolic link inside a root is followed while it stays in the music folders, and one that
// leads out of them is neither listed nor turned into tracks.

#include "library/library.hpp"
#include "retro/tools.hpp"

#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace corvane::bridge {

// Whether this platform's paths ignore letter case.
#if defined(_WIN32) || defined(__APPLE__)
inline constexpr bool kPathsIgnoreCase = true;
#else
inline constexpr bool kPathsIgnoreCase = false;
#endif

// `path` with repeated separators and "." and ".." steps removed, and without trailing separators
// (a root such as "/" keeps its own).
std::string normalize_path(std::string_view path);

struct Root {
  std::string written;     // as in the settings
  std::string normalized;  // normalize_path(written)
  std::string form;        // absolute, normalized, case-folded where paths ignore case
  std::string resolved;    // the same form of where it really leads, links resolved
};

// The music folders that are texts and not blank, in settings order.
std::vector<Root> music_roots(const nlohmann::json& folders);

// The first root holding `path` (the root itself or anything below it), or nothing. The path must
// also really lead inside one of the roots once its links are resolved.
std::optional<Root> root_of(const std::vector<Root>& roots, std::string_view path);

// Whether `path`, links resolved, leads inside one of the roots (also resolved).
bool leads_inside(const std::vector<Root>& roots, std::string_view path);

struct FolderEntry {
  std::string name;
  std::string path;
  std::string kind;   // files only
  std::string codec;  // files only
};

struct FolderListing {
  std::string path;  // normalized
  nlohmann::json crumbs = nlohmann::json::array();
  std::vector<FolderEntry> dirs;
  std::vector<FolderEntry> files;
};

// Lists the folder `path` under `root`: sub-folders, and regular files of a recognised kind, each
// list sorted by name under Unicode case folding. Entries that fail while being examined, and links
// that lead out of `roots`, are left out. Throws std::filesystem::filesystem_error when the folder
// cannot be read.
FolderListing list_folder(const retro::RetroTools& tools, const std::vector<Root>& roots,
                          const Root& root, std::string_view path);

// The crumbs from the root down to `folder` (normalized, under `root`): `name` and `path` (in the
// pages' form, util::path_for_page) each.
nlohmann::json crumbs_of(const Root& root, const std::string& folder);

// Per file path: the number of library tracks with exactly that path and the sum of their
// durations, for the files of one folder listing.
struct FileCount {
  std::int64_t tracks = 0;
  double duration = 0;
};
std::vector<FileCount> library_counts(library::Library& library,
                                      const std::vector<FolderEntry>& files);

}  // namespace corvane::bridge
