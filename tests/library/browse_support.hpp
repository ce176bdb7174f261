#pragma once
// Shared pieces of the tests of views, plays and playlists: a library in a temporary folder and a
// compact way to store tracks.

#include "library/library.hpp"
#include "support.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace corvane::library::testing {

struct Song {
  std::string path;
  std::string album = "Album";
  std::string kind = "audio";
  std::string codec = "MP3";
  std::optional<int> track_no{};
  std::string genre{};
  std::string year{};
  double duration = 100;
  int subsong = 0;
  std::string artist = "Artist";
  std::string title{};  // the file name's stem when empty
};

inline std::int64_t add_song(Library& library, const Song& song) {
  Track t = make_track(song.path, "artist\x1f" + song.album, song.kind, song.subsong);
  t.album = song.album;
  t.codec = song.codec;
  t.track_no = song.track_no;
  t.genre = song.genre;
  t.year = song.year;
  t.duration = song.duration;
  t.artist = song.artist;
  t.album_artist = song.artist;
  if (!song.title.empty()) t.title = song.title;
  return insert_track(library, t);
}

// A file-tracks stand-in for the folder scan: a path gives one loose record per subsong listed
// for it, with negative ids, while the file exists on disk.
class FakeFileTracks {
 public:
  void add(const std::filesystem::path& file, std::vector<int> subsongs = {0}) {
    files_.push_back({file.string(), std::move(subsongs)});
  }
  FileTracks function() {
    return [this](const std::vector<std::string>& paths, int sid_length) {
      ++calls;
      last_sid_length = sid_length;
      std::vector<Track> out;
      for (const auto& path : paths) {
        for (const auto& [file, subsongs] : files_) {
          if (file != path || !std::filesystem::exists(file)) continue;
          for (int subsong : subsongs) {
            Track t = make_track(file, "loose", "audio", subsong);
            t.id = --next_id_;
            t.ephemeral = true;
            out.push_back(t);
          }
        }
      }
      return out;
    };
  }
  int calls = 0;
  int last_sid_length = 0;

 private:
  std::vector<std::pair<std::string, std::vector<int>>> files_;
  std::int64_t next_id_ = 0;
};

inline std::vector<std::string> titles_of(const std::vector<Track>& tracks) {
  std::vector<std::string> out;
  for (const auto& t : tracks) out.push_back(t.title);
  return out;
}

inline std::vector<std::string> titles_of(const std::vector<Album>& albums) {
  std::vector<std::string> out;
  for (const auto& a : albums) out.push_back(a.title);
  return out;
}

inline std::vector<std::string> sorted(std::vector<std::string> v) {
  std::sort(v.begin(), v.end());
  return v;
}

}  // namespace corvane::library::testing
