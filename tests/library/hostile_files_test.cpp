// Files and databases made to hurt: huge tags, searches of wildcards over them, endless playlists,
// damaged library files, folder trees deeper than the descriptors or the path length allow.

#include "library/folder_walk.hpp"
#include "library/library.hpp"
#include "library/tag_reading.hpp"
#include "support.hpp"
#include "util/language.hpp"

#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <dirent.h>

#include <fstream>
#include <iterator>

#include "fixtures/audio_fixtures.hpp"

namespace corvane::library::testing {
namespace {

namespace fs = std::filesystem;

std::size_t open_descriptors() {
  std::size_t count = 0;
  for ([[maybe_unused]] const auto& entry : fs::directory_iterator("/proc/self/fd")) ++count;
  return count;
}

std::string read_all(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Removes the folder `name` under the open folder `parent` with everything in it, by descriptors
// (its paths may be too long for the system).
void remove_tree(int parent, const char* name) {
  const int fd = ::openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return;
  DIR* dir = ::fdopendir(fd);
  std::vector<std::pair<std::string, bool>> entries;
  while (const dirent* e = ::readdir(dir)) {
    const std::string entry = e->d_name;
    if (entry != "." && entry != "..") entries.emplace_back(entry, e->d_type == DT_DIR);
  }
  for (const auto& [entry, folder] : entries) {
    if (folder) remove_tree(::dirfd(dir), entry.c_str());
    ::unlinkat(::dirfd(dir), entry.c_str(), folder ? AT_REMOVEDIR : 0);
  }
  ::closedir(dir);
}

TEST(HostileFiles, TagTextsAreCappedWhenRead) {
  fixtures::TempDir dir;
  const auto wav = fixtures::make_tone_wav(dir / "tone.wav", 0.2);
  const auto mp3 = fixtures::make_mp3(dir / "long.mp3", wav, {"-b", "128"});
  std::string title;
  for (int i = 0; i < 500000; ++i) title += "\xC3\xA9";  // "é", a megabyte of it
  fixtures::prepend(mp3,
                    fixtures::Id3v2Builder().text("TIT2", {title}).text("TPE1", {title}).bytes());
  const TagRecord tags = read_tags(mp3);
  EXPECT_EQ(tags.title, title.substr(0, 2 * MAX_TAG_CHARS));
  EXPECT_EQ(tags.artist, tags.title);
}

TEST(HostileFiles, SearchTimeIsBoundedAndLongTextsAreCut) {
  TempDir dir;
  Library library(dir / "library.db");
  // A title stored whole by an earlier version, and a text of wildcards.
  Track t = make_track("/m/long.mp3", "k");
  t.title = std::string(1000000, 'a');
  insert_track(library, t);
  insert_track(library, make_track("/m/short.mp3", "k"));
  library._query(
      "INSERT INTO tracks (path, mtime, title, artist, album_artist, album, album_key, added_at) "
      "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 3000) "
      "SELECT '/m/' || i || '.mp3', 1, 'title ' || i, 'a', 'a', 'k', 'k', 1 FROM n");
  EXPECT_EQ(library.search(std::string(50000, 'x')).tracks.size(), 0u);  // no SQL error
  // A limit already over: the first look of the progress handler stops the search.
  library.set_search_time_limit(std::chrono::milliseconds(0));
  try {
    library.search(std::string(50000, '_'));
    FAIL() << "the search should have been stopped";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "Recherche trop longue : précisez-la");
  }
  library.set_search_time_limit(SEARCH_TIME_LIMIT);
  EXPECT_EQ(library.search("short").tracks.size(), 1u);  // the limit is gone with the search
}

TEST(HostileFiles, PlaylistsStopAtTheirLength) {
  TempDir dir;
  Library library(dir / "library.db");
  const auto id = insert_track(library, make_track("/m/a.mp3", "k"));
  const auto playlist = library.create_playlist("P", {id});
  // Repeated positions repeat the item: one call must not make it grow without end.
  EXPECT_THROW(
      library.set_playlist_order(playlist, std::vector<std::int64_t>(MAX_PLAYLIST_ITEMS + 1, 0)),
      PlaylistTooLong);
  library.set_playlist_order(playlist, std::vector<std::int64_t>(MAX_PLAYLIST_ITEMS, 0));
  EXPECT_THROW(library.add_to_playlist(playlist, {id}), PlaylistTooLong);
  EXPECT_EQ(library.playlist(playlist)->tracks.size(),
            static_cast<std::size_t>(MAX_PLAYLIST_ITEMS));
  try {
    library.add_to_playlist(playlist, {id});
  } catch (const PlaylistTooLong& e) {
    EXPECT_STREQ(e.what(), "Une playlist contient au plus 100000 titres");
  }
}

TEST(HostileFiles, ADamagedLibraryStopsTheStartAndIsLeftUntouched) {
  TempDir dir;
  const fs::path file = dir / "library.db";
  {
    Library library(file);
    for (int i = 0; i < 400; ++i)
      insert_track(library, make_track("/m/" + std::to_string(i) + std::string(200, 'x'), "k"));
  }
  // One page in the middle of the file overwritten.
  std::string bytes = read_all(file);
  ASSERT_GT(bytes.size(), 8u * 4096u);
  std::fill(bytes.begin() + 4 * 4096, bytes.begin() + 5 * 4096, '\x5A');
  std::ofstream(file, std::ios::binary | std::ios::trunc) << bytes;
  const fs::path garbage = dir / "garbage.db";
  std::ofstream(garbage, std::ios::binary) << std::string(8192, '\x42');

  LANG.store(Lang::en);
  for (const fs::path& damaged : {file, garbage}) {
    const std::string before = read_all(damaged);
    try {
      Library library(damaged);
      ADD_FAILURE() << damaged << " opened";
    } catch (const LibraryDamaged& e) {
      const std::string message = e.what();
      EXPECT_TRUE(message.starts_with("The library " + damaged.string() + " is damaged ("))
          << message;
      EXPECT_TRUE(message.ends_with("): it was left as it was.")) << message;
    }
    EXPECT_EQ(read_all(damaged), before);
  }
  LANG.store(Lang::fr);
}

TEST(HostileFiles, DeepTreesHoldFewDescriptors) {
  fixtures::TempDir dir;
  fs::path deep = dir / "root";
  for (int i = 0; i < 300; ++i) deep /= "d";
  fs::create_directories(deep);
  fixtures::write_bytes(deep / "bottom.mp3", {1});
  const std::size_t before = open_descriptors();
  std::size_t during = 0;
  std::vector<std::string> files;
  walk_folder((dir / "root").string(), {[&](const std::string& path, double) {
                                          files.push_back(path);
                                          during = open_descriptors();
                                        },
                                        {},
                                        {}});
  EXPECT_EQ(files, std::vector<std::string>{(deep / "bottom.mp3").string()});
  EXPECT_LE(during, before + MAX_OPEN_FOLDERS + 1);  // directory_iterator itself holds one
}

TEST(HostileFiles, PathsPastTheSystemsLengthAreReportedApart) {
  fixtures::TempDir dir;
  const std::string name(250, 'd');
  int fd = ::open(dir.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  std::string path = dir.path().string();
  std::string last_usable_folder;
  std::vector<std::string> expected_unusable;
  // Folders of 250-character names until their path is longer than the system allows.
  while (true) {
    ASSERT_EQ(::mkdirat(fd, name.c_str(), 0700), 0);
    path += "/" + name;
    if (path.size() >= PATH_MAX) {
      expected_unusable.push_back(path);
      break;
    }
    const int child = ::openat(fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ::close(fd);
    fd = child;
    last_usable_folder = path;
  }
  // In the last usable folder: a short name that fits and a long one that does not.
  for (const std::string& file : {std::string("ok.mp3"), name + ".mp3"}) {
    const int out = ::openat(fd, file.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_GE(out, 0);
    ::close(out);
  }
  ::close(fd);
  const std::string long_file = last_usable_folder + "/" + name + ".mp3";
  if (long_file.size() >= PATH_MAX) expected_unusable.insert(expected_unusable.begin(), long_file);

  std::vector<std::string> files, unusable;
  walk_folder(dir.path().string(), {[&](const std::string& path, double) { files.push_back(path); },
                                    {},
                                    [&](const std::string& path) { unusable.push_back(path); }});
  EXPECT_EQ(files, std::vector<std::string>{last_usable_folder + "/ok.mp3"});
  EXPECT_EQ(unusable, expected_unusable);

  const int root = ::open(dir.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  remove_tree(root, name.c_str());
  ::unlinkat(root, name.c_str(), AT_REMOVEDIR);
  ::close(root);
}

}  // namespace
}  // namespace corvane::library::testing
