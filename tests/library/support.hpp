#pragma once
// Shared pieces of the library tests: a temporary folder and a way to store track rows.

#include "fixtures/temp_dir.hpp"
#include "library/library.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <string_view>

namespace corvane::library::testing {

// A whole file's bytes; empty when it cannot be read.
inline std::string read_file(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// Writes `bytes` as the whole file, its folders made first.
inline void write_file(const std::filesystem::path& file, std::string_view bytes) {
  std::filesystem::create_directories(file.parent_path());
  std::ofstream(file, std::ios::binary)
      .write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

using fixtures::TempDir;

// A track record with the fields that matter to most tests.
inline Track make_track(std::string path, std::string album_key, std::string kind = "audio",
                        int subsong = 0) {
  Track t;
  t.path = std::move(path);
  t.subsong = subsong;
  t.mtime = 1000;
  t.title = std::filesystem::path(t.path).stem().string();
  t.artist = "Artist";
  t.album_artist = "Artist";
  t.album = album_key;
  t.album_key = std::move(album_key);
  t.added_at = 500;
  t.kind = std::move(kind);
  return t;
}

// Stores `t` as a new row (its id is chosen by SQLite unless set), with its folded texts as the
// scan writes them, and returns the row's id.
inline std::int64_t insert_track(Library& library, const Track& t) {
  const auto rows = library._query(
      "INSERT INTO tracks (id, path, subsong, mtime, title, artist, album_artist, album, "
      "album_key, track_no, disc_no, year, genre, duration, added_at, kind, codec, sample_rate, "
      "bits, sub_offset, junk, dup, title_fold, artist_fold, album_fold) VALUES (?, ?, ?, ?, ?, "
      "?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, corvane_fold(?5), corvane_fold(?6), "
      "corvane_fold(?8)) RETURNING id",
      {t.id > 0 ? Value(t.id) : Value(),
       t.path,
       t.subsong,
       t.mtime,
       t.title,
       t.artist,
       t.album_artist,
       t.album,
       t.album_key,
       t.track_no,
       t.disc_no,
       t.year,
       t.genre,
       t.duration,
       t.added_at,
       t.kind,
       t.codec,
       t.sample_rate,
       t.bits,
       t.sub_offset,
       t.junk,
       Value(t.dup)});
  return rows.at(0)["id"].as_int();
}

}  // namespace corvane::library::testing
