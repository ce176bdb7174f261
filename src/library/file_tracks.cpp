// file_tracks: files outside the library (opened from the disk or the folder browser, or named by
// a favorite, a playlist or the play history) get ephemeral tracks, kept in memory for the run.

#include "library/library.hpp"
#include "library/statement.hpp"
#include "library/tag_reading.hpp"
#include "retro/classify.hpp"
#include "retro/formats.hpp"
#include "retro/songlengths.hpp"
#include "retro/tools.hpp"
#include "retro/uade_bridge.hpp"
#include "util/log.hpp"
#include "util/random.hpp"

#include <sys/stat.h>

#include <exception>
#include <set>

namespace corvane::library {
namespace fs = std::filesystem;
namespace {

std::optional<double> regular_file_mtime(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  return static_cast<double>(st.st_mtim.tv_sec) + static_cast<double>(st.st_mtim.tv_nsec) / 1e9;
}

struct Missing {
  std::string path;
  double mtime = 0;
  std::string kind;
};

}  // namespace

std::vector<Track> Library::file_tracks(const std::vector<std::string>& paths, double sid_length) {
  const retro::RetroTools* tools = retro_tools_.load();

  // 1. Library rows, known ephemeral tracks, or files to read.
  std::vector<std::vector<Track>> found(paths.size());
  std::vector<std::pair<std::size_t, Missing>> missing;  // index in `paths`, file
  for (std::size_t i = 0; i < paths.size(); ++i) {
    const std::string& path = paths[i];
    {
      std::lock_guard lock(mutex_);
      Statement s(db_,
                  "SELECT " + track_columns() + " FROM tracks WHERE path = ? ORDER BY subsong");
      s.bind(1, path);
      while (s.step()) found[i].push_back(read_track(s));
    }
    if (!found[i].empty()) continue;
    // Only regular files are looked into: a FIFO named like a song would block its reader.
    const auto mtime = regular_file_mtime(path);
    if (!mtime) continue;
    const auto kind = detect_kind(tools, path);
    if (!kind || (*kind != "audio" && !tools)) continue;
    found[i] = _ephemeral_tracks(path, *mtime);
    if (found[i].empty()) missing.push_back({i, {path, *mtime, *kind}});
  }

  // 2. Read every missing file, outside the lock: UADE once for the Amiga files, one song-length
  // map for the SIDs.
  if (!missing.empty()) {
    std::map<std::string, retro::UadeInfo> uade_answers;
    std::vector<fs::path> amiga;
    std::set<std::string> songlength_files;
    for (const auto& [index, file] : missing) {
      if (file.kind == "amiga") amiga.emplace_back(file.path);
      if (file.kind == "sid")
        if (auto found_file = retro::find_songlengths(fs::path(file.path).parent_path()))
          songlength_files.insert(found_file->string());
    }
    if (!amiga.empty()) {
      const fs::path staging =
          fs::temp_directory_path() / ("corvane-uade-" + util::random_token(9));
      uade_answers = tools->uade().get_info(amiga, staging);
    }
    retro::SongLengths songlengths;
    for (const std::string& file : songlength_files)
      for (auto& [md5, lengths] : retro::load_songlengths(file))
        songlengths.insert_or_assign(md5, std::move(lengths));

    for (auto& [index, file] : missing) {
      std::optional<retro::UadeInfo> info;
      if (auto it = uade_answers.find(file.path); it != uade_answers.end()) info = it->second;
      std::vector<Track> records;
      try {
        records = expand_tags(file.path, file.kind, songlengths, sid_length, info, tools);
      } catch (const std::exception& e) {
        log().debug("fichier non lu : {} ({})", file.path, e.what());
        continue;
      }
      // Registered under the lock, unless another call registered the same file meanwhile.
      std::lock_guard lock(mutex_);
      found[index] = _ephemeral_tracks(file.path, file.mtime);
      if (found[index].empty()) {
        for (Track& t : records) t.ephemeral = true;
        found[index] = _add_ephemeral(file.path, file.mtime, std::move(records));
        std::stable_sort(found[index].begin(), found[index].end(),
                         [](const Track& a, const Track& b) { return a.subsong < b.subsong; });
      }
    }
  }

  // 3. In the order of the paths.
  std::vector<Track> out;
  for (auto& tracks : found)
    for (Track& t : tracks) out.push_back(std::move(t));
  return out;
}

}  // namespace corvane::library
