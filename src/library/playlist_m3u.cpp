// Export of a playlist as extended M3U and import of an M3U or M3U8 file as a new playlist.

#include "library/library.hpp"
#include "library/m3u.hpp"
#include "library/statement.hpp"
#include "library/transaction.hpp"
#include "util/file.hpp"
#include "util/language.hpp"

#include <fstream>
#include <iterator>
#include <unordered_map>

namespace corvane::library {
namespace {

// A playlist file larger than this is refused rather than read whole: 100,000 entries with their
// "#EXTINF" lines fit many times over.
constexpr std::uintmax_t kMaxM3uBytes = 64 * 1024 * 1024;

std::string read_playlist_file(const std::filesystem::path& file) {
  std::string bytes;
  try {
    bytes = util::read_file(file, kMaxM3uBytes);
  } catch (const util::FileTooLarge&) {
    throw M3uError(tr("Playlist trop volumineuse : {path}", {{"path", file}}));
  } catch (const std::runtime_error&) {
    throw M3uError(tr("Impossible de lire la playlist : {path}", {{"path", file}}));
  }
  // No line of a playlist holds NUL, which no path can contain: the file is something else.
  if (bytes.find('\0') != std::string::npos)
    throw M3uError(tr("Ce fichier n'est pas une playlist M3U : {path}", {{"path", file}}));
  return bytes;
}

}  // namespace

std::string Library::export_m3u(std::int64_t playlist_id, const FileTracks& file_tracks) {
  const auto view = playlist(playlist_id, file_tracks);
  if (!view) throw std::runtime_error(tr("Playlist introuvable"));
  std::vector<Track> tracks;
  tracks.reserve(view->tracks.size());
  for (const auto& entry : view->tracks) tracks.push_back(entry.track);
  return m3u_text(view->name, tracks);
}

void Library::save_m3u(std::int64_t playlist_id, const std::filesystem::path& target,
                       const FileTracks& file_tracks) {
  const std::string text = export_m3u(playlist_id, file_tracks);
  std::filesystem::path temporary = target;
  temporary += ".tmp";
  try {
    util::write_file_atomically(target, text, temporary);
  } catch (const std::runtime_error&) {
    throw std::runtime_error(tr("Impossible d'écrire la playlist : {path}", {{"path", target}}));
  }
}

M3uImport Library::import_m3u(const std::filesystem::path& file) {
  const std::string text = decode_m3u_text(read_playlist_file(file));
  const auto base = file.parent_path().u8string();
  const auto stem = file.stem().u8string();
  const M3uList list =
      parse_m3u(text, std::string(stem.begin(), stem.end()), std::string(base.begin(), base.end()));

  std::lock_guard lock(mutex_);
  // Every library row under its normalised path, in path and subsong order.
  std::unordered_map<std::string, std::vector<TrackKey>> index;
  {
    Statement s(db_, "SELECT path, subsong FROM tracks ORDER BY path, subsong");
    while (s.step()) {
      std::string path = s.column_text(0);
      index[normalise_path(path, kNativePathStyle)].emplace_back(std::move(path),
                                                                 static_cast<int>(s.column_int(1)));
    }
  }
  std::vector<TrackKey> items;
  M3uImport result;
  for (const auto& entry : list.entries) {
    const auto it = index.find(entry.path);
    const std::size_t before = items.size();
    if (it != index.end()) {
      for (const auto& key : it->second)
        if (key.second == entry.subsong) items.push_back(key);
      // A file named without a subsong line stands for all its songs.
      if (items.size() == before && entry.subsong == 0)
        items.insert(items.end(), it->second.begin(), it->second.end());
    }
    if (items.size() == before) ++result.not_found;
  }
  Transaction tx(db_);
  result.playlist_id = create_playlist(list.name);
  result.added = items.empty() ? 0 : append_items_locked(result.playlist_id, items);
  tx.commit();
  return result;
}

}  // namespace corvane::library
