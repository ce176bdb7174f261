// The folder explorer and loose files: browsing the music folders, playing a folder, the ids of
// one file's songs, and files opened through the window's dialog.

#include "bridge/api.hpp"
#include "bridge/areas.hpp"
#include "bridge/explorer.hpp"
#include "retro/classify.hpp"
#include "util/language.hpp"
#include "util/utf8.hpp"

#include <variant>

namespace corvane::bridge {
namespace {

using nlohmann::json;

// Serves the page's folder views and the files picked in the window's dialog. A path sent by the
// page is matched against the configured music folders before anything is listed or any id is
// returned, and those folders are read from the settings on each call. Browsing and playing a
// folder share one lookup, which gives either a listing or a ready error record. Dialog files skip
// the folder check and are filtered by format instead.
json outside_roots() {
  return error_record(tr("Ce dossier n'est pas dans vos dossiers de musique"));
}

// The listing of `path`, or the error record of a path outside the music folders.
std::variant<FolderListing, json> listing_of(Api& api, const std::string& path) {
  const auto roots = music_roots(api.config().get("music_folders"));
  const auto root = root_of(roots, path);
  if (!root) return outside_roots();
  return list_folder(api.tools(), roots, *root, path);
}

json browse(Api& api, const std::optional<std::string>& path) {
  // An absent or empty path means the top level: the music folders themselves become the
  // directories, with a null path, no crumbs and no files.
  if (!path || path->empty()) {
    json dirs = json::array();
    for (const Root& root : music_roots(api.config().get("music_folders")))
      dirs.push_back({{"name", root.normalized}, {"path", util::path_for_page(root.normalized)}});
    return json{{"path", nullptr},
                {"crumbs", json::array()},
                {"dirs", std::move(dirs)},
                {"files", json::array()}};
  }
  auto result = listing_of(api, *path);
  // The error must leave here, because std::get below throws when the variant holds the error
  // record. Moving out is fine since result is a local.
  if (auto* error = std::get_if<json>(&result)) return std::move(*error);
  const FolderListing& listing = std::get<FolderListing>(result);
  json dirs = json::array();
  for (const auto& d : listing.dirs)
    dirs.push_back({{"name", d.name}, {"path", util::path_for_page(d.path)}});
  json files = json::array();
  // counts runs parallel to listing.files: entry i describes file i, so neither list may be
  // reordered or filtered before the loop.
  const auto counts = library_counts(api.library(), listing.files);
  for (std::size_t i = 0; i < listing.files.size(); ++i) {
    const auto& f = listing.files[i];
    // subsongs is filled only for files with several tracks: 12 tracks give 12, while 1 track
    // gives 0 with in_library still true.
    files.push_back({{"name", f.name},
                     {"path", util::path_for_page(f.path)},
                     {"kind", f.kind},
                     {"codec", f.codec},
                     {"in_library", counts[i].tracks > 0},
                     {"subsongs", counts[i].tracks > 1 ? counts[i].tracks : 0},
                     {"duration", counts[i].duration}});
  }
  return json{{"path", util::path_for_page(listing.path)},
              {"crumbs", listing.crumbs},
              {"dirs", std::move(dirs)},
              {"files", std::move(files)}};
}

}  // namespace

void register_explorer(FunctionTable& table, Api& api) {
  table.add("browse", {arg("path", nullptr)},
            [&api](const Args& a) { return browse(api, a.optional_path("path")); });

  table.add("folder_tracks", {arg("path"), arg("start_path", nullptr)}, [&api](const Args& a) {
    const auto start = a.optional_path("start_path");
    auto result = listing_of(api, a.path("path"));
    if (auto* error = std::get_if<json>(&result)) return std::move(*error);
    std::vector<std::string> paths;
    for (const auto& f : std::get<FolderListing>(result).files) paths.push_back(f.path);
    const auto tracks = api.library().file_tracks(paths, api.sid_length());
    std::size_t index = 0;
    // Several tracks can share one path when a file holds subsongs, so the search stops at the
    // first. For paths a, b, b, c and a start of b, index is 1. The comparison is exact text, and
    // a start that matches nothing leaves 0.
    if (start) {
      for (std::size_t i = 0; i < tracks.size(); ++i) {
        if (tracks[i].path == *start) {
          index = i;
          break;
        }
      }
    }
    return json{{"tracks", api.decorator().tracks(tracks)}, {"index", index}};
  });

  table.add("file_track_ids", {arg("path")}, [&api](const Args& a) {
    const std::string path = a.path("path");
    if (!root_of(music_roots(api.config().get("music_folders")), path)) return outside_roots();
    json ids = json::array();
    for (const auto& t : api.library().file_tracks({normalize_path(path)}, api.sid_length()))
      ids.push_back(t.id);
    return json{{"ids", std::move(ids)}};
  });

  table.add("open_files", {}, [&api](const Args&) {
    const auto chosen = api.window()->open_dialog(true, {});
    // A dialog closed without a choice is an empty result, not an error, unlike a choice where no
    // file is recognized.
    if (chosen.empty()) return json{{"tracks", json::array()}};
    std::vector<std::string> playable;
    for (const auto& file : chosen)
      if (retro::kind_of(api.tools(), file)) playable.push_back(file.string());
    if (playable.empty()) return error_record(tr("Format non reconnu par Corvane"));
    const auto tracks = api.library().file_tracks(playable, api.sid_length());
    // ignored counts the chosen files that were dropped: 5 chosen and 3 playable give 2.
    return json{{"tracks", api.decorator().tracks(tracks)},
                {"ignored", chosen.size() - playable.size()}};
  });
}

}  // namespace corvane::bridge
