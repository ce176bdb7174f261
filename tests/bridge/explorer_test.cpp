// The folder explorer through the bridge: roots, containment, crumbs, sorting, library counts,
// folder playback and the ids of one file.

#include "bridge_fixture.hpp"

#include "bridge/explorer.hpp"
#include "util/utf8.hpp"

#include <gmock/gmock.h>

#include <sys/stat.h>

namespace corvane::bridge::testing {
namespace {

// Keeps the order of the entries, so that comparing the result with a list checks the sorting as
// well as the content.
std::vector<std::string> names_of(const json& entries) {
  std::vector<std::string> out;
  for (const auto& e : entries) out.push_back(e["name"].get<std::string>());
  return out;
}

// These functions work on the text of a path. Empty parts and "." are dropped and ".." removes the
// part before it, so "/a//b/./c/../d/" becomes "/a/b/d". Symbolic links are tested separately
// below.
TEST(Explorer, NormalizesAndContains) {
  EXPECT_EQ(normalize_path("/a//b/./c/../d/"), "/a/b/d");
  EXPECT_EQ(normalize_path("/"), "/");
  // The blank text and the number 3 are skipped, which leaves two roots of four entries. A root
  // keeps the form the user wrote for display and a normalized one for comparison.
  const auto roots = music_roots(json{"  ", "/music/", 3, "/other"});
  ASSERT_EQ(roots.size(), 2u);
  EXPECT_EQ(roots[0].written, "/music/");
  EXPECT_EQ(roots[0].normalized, "/music");
  EXPECT_TRUE(root_of(roots, "/music"));
  EXPECT_TRUE(root_of(roots, "/music/a/b"));
  EXPECT_EQ(root_of(roots, "/other/x")->written, "/other");
  // "/musical" begins with the same letters as "/music" but is another folder, so a match must end
  // at a slash. "/music/a/../../etc" is "/etc" once normalized, which is why normalizing comes
  // before the comparison.
  for (const char* outside :
       {"/musical", "/music/../etc", "/music/a/../../etc", "/", "", "/MUSIC/a", "relative"})
    EXPECT_FALSE(root_of(roots, outside)) << outside;
  // The root "/" is a special case: it already ends in a slash, and adding one to compare prefixes
  // would give "//", which no normalized path starts with.
  EXPECT_TRUE(root_of(music_roots(json{"/"}), "/etc"));
}

TEST_F(BridgeTest, BrowseWithoutAPathListsTheRoots) {
  // The trailing slash disappears from the answer, the blank entry is skipped, and "/elsewhere" is
  // listed although nothing here creates it.
  config_->set("music_folders", json{music().string() + "/", "   ", "/elsewhere"});
  EXPECT_EQ(call("browse"), (json{{"path", nullptr},
                                  {"crumbs", json::array()},
                                  {"dirs",
                                   {{{"name", music().string()}, {"path", music().string()}},
                                    {{"name", "/elsewhere"}, {"path", "/elsewhere"}}}},
                                  {"files", json::array()}}));
  // An empty path means the same as no path: the list of roots.
  EXPECT_EQ(call("browse", json{""})["path"], nullptr);
}

// The new folder is built after the library scan, so its files are known only from the disk. The
// scanned folders at the end show what the library adds to such entries.
TEST_F(BridgeTest, BrowseListsSortedEntriesWithCrumbsAndCounts) {
  fixtures::TempDir extra;
  const fs::path root = extra / "Root";
  for (const char* name : {"b", "A", "c", "Élan"})
    fs::create_directories(root / "Sub/Deeper" / name);
  const fs::path mp3 = music() / "Artist B/Second/b.mp3";
  fs::copy_file(mp3, root / "Sub/Deeper/zeta.mp3");
  fs::copy_file(mp3, root / "Sub/Deeper/Alpha.mp3");
  // A file that is not music must not appear among "files".
  write_text(root / "Sub/Deeper/readme.txt", "text");
  config_->set("music_folders",
               json{(extra / "Root/").string(), music().string(), retro().string()});

  // The request may contain doubled slashes, "." and a final slash. The answer gives the
  // normalized path, and so do the crumbs.
  const json deeper = call("browse", json{(root / "Sub//./Deeper/").string()});
  ASSERT_FALSE(deeper.contains("error")) << deeper.dump();
  EXPECT_EQ(deeper["path"], (root / "Sub/Deeper").string());
  EXPECT_EQ(names_of(deeper["dirs"]), (std::vector<std::string>{"A", "b", "c", "Élan"}));
  EXPECT_EQ(names_of(deeper["files"]), (std::vector<std::string>{"Alpha.mp3", "zeta.mp3"}));
  EXPECT_EQ(deeper["files"][0]["path"], (root / "Sub/Deeper/Alpha.mp3").string());
  EXPECT_EQ(deeper["files"][0]["kind"], "audio");
  EXPECT_EQ(deeper["files"][0]["codec"], "MP3");
  // Nothing is measured for a file the library does not hold, so its song count and duration are
  // 0. Only its kind and codec are given.
  EXPECT_EQ(deeper["files"][0]["in_library"], false);
  EXPECT_EQ(deeper["files"][0]["subsongs"], 0);
  EXPECT_EQ(deeper["files"][0]["duration"], 0);
  // Crumbs start at the music folder and not at "/", so the page offers no way above it. The first
  // one shows the folder as written in the settings, with its slash, but leads to the normalized
  // path.
  EXPECT_EQ(deeper["crumbs"],
            (json{{{"name", (extra / "Root/").string()}, {"path", root.string()}},
                  {{"name", "Sub"}, {"path", (root / "Sub").string()}},
                  {{"name", "Deeper"}, {"path", (root / "Sub/Deeper").string()}}}));

  const json top = call("browse", json{root.string()});
  EXPECT_EQ(top["crumbs"], (json{{{"name", (extra / "Root/").string()}, {"path", root.string()}}}));

  // Files of the scanned library: a three-song tune and a one-song file.
  const json c64 = call("browse", json{(retro() / "Hubbard").string()});
  ASSERT_EQ(c64["files"].size(), 1u);
  EXPECT_EQ(c64["files"][0]["kind"], "sid");
  EXPECT_EQ(c64["files"][0]["in_library"], true);
  // The library holds this tune as three tracks, one for each song. A file with a single song
  // reports 0 and not 1, as the last check shows.
  EXPECT_EQ(c64["files"][0]["subsongs"], 3);
  EXPECT_GT(c64["files"][0]["duration"].get<double>(), 0);
  const json album = call("browse", json{music_path("Artist A/Album One")});
  // The explorer shows what is on disk, so the MP3 copy that the album view hides is listed here.
  EXPECT_EQ(names_of(album["files"]),
            (std::vector<std::string>{"01 Song.flac", "01 Song.mp3", "02 Other.mp3"}));
  EXPECT_EQ(album["files"][0]["in_library"], true);
  EXPECT_EQ(album["files"][0]["subsongs"], 0);
}

// Every path is checked against the music folders before use, and each refusal gives the same
// record whether or not the path exists.
TEST_F(BridgeTest, BrowseStaysInsideTheMusicFolders) {
  const json outside = {{"error", "Ce dossier n'est pas dans vos dossiers de musique"}};
  // "/Artist A/../../" goes down one level and up two, so it ends in the parent of the music
  // folder. The last path only adds a letter to the folder's name.
  for (const std::string& path :
       {music().string() + "/..", music().string() + "/Artist A/../../", std::string("/etc"),
        music().parent_path().string(), music().string() + "x"})
    EXPECT_EQ(call("browse", json{path}), outside) << path;
  // Paths compare with their case on this system.
  std::string upper = music().string();
  // The cast to unsigned char is needed because toupper is undefined for negative values. The
  // folder's name must end in a lower case letter, or this path would equal the root and be
  // accepted.
  upper.back() = static_cast<char>(std::toupper(static_cast<unsigned char>(upper.back())));
  EXPECT_EQ(call("browse", json{upper}), outside);
  // All three functions that take a path share the check, and with it a message that speaks of a
  // folder even when a file was asked for.
  EXPECT_EQ(call("file_track_ids", json{"/etc/passwd"}), outside);
  EXPECT_EQ(call("folder_tracks", json{"/etc"}), outside);
  // NUL would cut the path short at the system's door.
  EXPECT_TRUE(
      call("browse", json{music().string() + std::string("/\0/../..", 8)}).contains("error"));
}

// Comparing the text of a path is not enough once links exist: "root/link_out" looks inside but
// leads elsewhere. The check must also hold for the place a link finally points to.
TEST_F(BridgeTest, LinksAreFollowedOnlyWhileTheyStayInTheMusicFolders) {
  fixtures::TempDir extra;
  fs::create_directories(extra / "root/inner");
  fs::create_directories(extra / "outside/inner");
  const fs::path mp3 = music() / "Artist B/Second/b.mp3";
  fs::copy_file(mp3, extra / "root/inner/kept.mp3");
  fs::copy_file(mp3, extra / "outside/song.mp3");
  fs::create_directory_symlink(extra / "root/inner", extra / "root/link_in");
  fs::create_directory_symlink(extra / "outside", extra / "root/link_out");
  fs::create_symlink(extra / "outside/song.mp3", extra / "root/nasty.mp3");
  fs::create_symlink(extra / "root/inner/kept.mp3", extra / "root/alias.mp3");
  // The music folder itself may be a link: it is resolved too.
  fs::create_directory_symlink(extra / "root", extra / "alias");
  const json outside = {{"error", "Ce dossier n'est pas dans vos dossiers de musique"}};

  // In the second round the setting names the link while the resolved files lie under "root".
  // Unless the music folder is resolved as well, everything in it would be refused.
  for (const fs::path& base : {extra / "root", extra / "alias"}) {
    config_->set("music_folders", json{base.string()});
    const json root = call("browse", json{base.string()});
    // A listing leaves out links that lead outside without reporting an error. Asking for one
    // directly, as below, is refused.
    EXPECT_EQ(names_of(root["dirs"]), (std::vector<std::string>{"inner", "link_in"}));
    EXPECT_EQ(names_of(root["files"]), (std::vector<std::string>{"alias.mp3"}));
    EXPECT_EQ(names_of(call("browse", json{(base / "link_in").string()})["files"]),
              (std::vector<std::string>{"kept.mp3"}));
    EXPECT_EQ(call("browse", json{(base / "link_out").string()}), outside);
    // "inner" is an ordinary folder here, and the link sits higher up in the path. Checking only
    // the last part would miss it.
    EXPECT_EQ(call("browse", json{(base / "link_out/inner").string()}), outside);
    EXPECT_EQ(call("file_track_ids", json{(base / "nasty.mp3").string()}), outside);
    EXPECT_EQ(call("folder_tracks", json{(base / "link_out").string()}), outside);
    EXPECT_EQ(call("file_track_ids", json{(base / "alias.mp3").string()})["ids"].size(), 1u);
    // "alias.mp3" is the only song directly in this folder whose target stays inside, so it is the
    // only track.
    EXPECT_EQ(call("folder_tracks", json{base.string()})["tracks"].size(), 1u);
    // "link_in/.." is the root itself, not the link target's parent.
    EXPECT_EQ(call("browse", json{(base / "link_in/..").string()})["path"], base.string());
    // One ".." undoes "link_in" and the second leaves the music folder, so the request is refused.
    EXPECT_EQ(call("browse", json{(base / "link_in/../..").string()}), outside);
  }
}

// The extension alone would make these look like songs, so the type of file has to be checked
// before anything opens it. If that check is lost, this test hangs instead of failing.
TEST_F(BridgeTest, FifosNamedLikeSongsAreNeverOpened) {
  fixtures::TempDir extra;
  fs::copy_file(music() / "Artist B/Second/b.mp3", extra / "real.mp3");
  for (const char* name : {"x.sid", "y.mp3", "z.mod"})
    ASSERT_EQ(::mkfifo((extra / name).c_str(), 0600), 0) << name;
  config_->set("music_folders", json{extra.path().string()});

  // A reader opening one of them would wait for a writer for ever.
  for (const char* name : {"x.sid", "y.mp3", "z.mod"})
    EXPECT_EQ(call("file_track_ids", json{(extra / name).string()}), (json{{"ids", json::array()}}))
        << name;
  // The real song beside them is still found, so the pipes are skipped one by one and do not spoil
  // the whole folder.
  EXPECT_EQ(names_of(call("browse", json{extra.path().string()})["files"]),
            (std::vector<std::string>{"real.mp3"}));
  EXPECT_EQ(call("folder_tracks", json{extra.path().string()})["tracks"].size(), 1u);
}

// The path lies inside a music folder and passes the containment check. The failure comes later,
// from reading a folder that does not exist.
TEST_F(BridgeTest, BrowseOfAMissingFolderIsAnErrorRecord) {
  const json result = call("browse", json{music_path("No Such Folder")});
  ASSERT_TRUE(result.contains("error"));
  EXPECT_EQ(result.size(), 1u);
}

// A folder can be played without being scanned first. Files that the library lacks get temporary
// tracks, which then work like the others.
TEST_F(BridgeTest, FolderTracksResolveLibraryAndLooseFiles) {
  fixtures::TempDir extra;
  fs::copy_file(music() / "Artist B/Second/b.mp3", extra / "a new file.mp3");
  fs::copy_file(sid_file(), extra / "tune.sid");
  config_->set("music_folders", json{extra.path().string(), music().string(), retro().string()});

  // The second argument names the file to start with. The MP3 is at 0 and the three songs of the
  // tune at 1 to 3, so "index" is 1, the first song of that file.
  const json folder =
      call("folder_tracks", json{extra.path().string(), (extra / "tune.sid").string()});
  ASSERT_FALSE(folder.contains("error")) << folder.dump();
  ASSERT_EQ(folder["tracks"].size(), 4u);  // the loose MP3, then three songs
  // A negative id marks a track made for this purpose, so it cannot clash with a scanned one. The
  // library still finds it by that id, as the URL check below needs.
  EXPECT_LT(folder["tracks"][0]["id"].get<std::int64_t>(), 0);
  EXPECT_EQ(folder["tracks"][0]["ephemeral"], true);
  EXPECT_EQ(folder["tracks"][1]["kind"], "sid");
  EXPECT_EQ(folder["index"], 1);
  EXPECT_FALSE(has_member(folder, "path"));
  EXPECT_EQ(folder["tracks"][0]["url"],
            media_->track_url(*library_->track(folder["tracks"][0]["id"].get<std::int64_t>())));

  // A start file that is not in the folder is no error: playback begins at the first track.
  EXPECT_EQ(call("folder_tracks", json{extra.path().string(), "/not/there.mp3"})["index"], 0);
  EXPECT_EQ(call("folder_tracks", json{extra.path().string()})["index"], 0);

  // The "." must be normalized away before the path can match a library row. One id comes back for
  // each song, in song order.
  const json ids = call("file_track_ids", json{retro().string() + "/Hubbard/./Commando.sid"});
  EXPECT_EQ(ids, (json{{"ids", {sid_id(1), sid_id(2), sid_id(3)}}}));
}

// File names on this system are bytes and need not be UTF-8, while JSON text must be. Such a name
// has to reach the page in an escaped form and turn back into the same bytes when the page returns
// it.
TEST_F(BridgeTest, PathsThatAreNotUtf8TravelToThePageAndBack) {
  fixtures::TempDir extra;
  const std::string folder = (extra / "Caf\xFF").string();
  const std::string file = folder + "/b\xFE\xC3\xA9.mp3";  // an invalid byte, then "é"
  fs::create_directories(folder);
  fs::copy_file(music() / "Artist B/Second/b.mp3", file);
  config_->set("music_folders", json{extra.path().string()});
  // What the page receives and sends back is JSON text.
  const auto through_page = [this](const std::string& name, const json& args) {
    // Going through text matters here: call would hand over the tree and skip the step where
    // invalid bytes are replaced and the name lost.
    return json::parse(api_->call_text(name, args));
  };

  const json top = through_page("browse", json{extra.path().string()});
  ASSERT_EQ(top["dirs"].size(), 1u) << top.dump();
  const json sent_folder = top["dirs"][0]["path"];
  // Each invalid byte becomes a NUL followed by its two hex digits, so 0xFF is sent as NUL, "F",
  // "F". A real path cannot contain a NUL, so the escape cannot be mistaken for part of a name.
  EXPECT_EQ(sent_folder, extra.path().string() + "/Caf" + std::string(1, '\0') + "FF");

  const json listing = through_page("browse", json{sent_folder});
  ASSERT_FALSE(listing.contains("error")) << listing.dump();
  EXPECT_EQ(listing["path"], sent_folder);
  EXPECT_EQ(listing["crumbs"].back()["path"], sent_folder);
  ASSERT_EQ(listing["files"].size(), 1u);
  const json sent_file = listing["files"][0]["path"];
  // Only the byte 0xFE was escaped. The valid "é" after it travels as it is, and decoding gives
  // the exact name on disk.
  EXPECT_EQ(util::path_from_page(sent_file.get<std::string>()), file);

  const json tracks = through_page("folder_tracks", json{sent_folder, sent_file});
  ASSERT_EQ(tracks["tracks"].size(), 1u) << tracks.dump();
  const auto track = library_->track(tracks["tracks"][0]["id"].get<std::int64_t>());
  ASSERT_TRUE(track);
  EXPECT_EQ(track->path, file);  // the one the media server plays
  const json ids = through_page("file_track_ids", json{sent_file});
  // Asking again for the same loose file gives the id that folder_tracks already made, not a
  // second temporary track.
  EXPECT_EQ(ids, (json{{"ids", {track->id}}}));

  // A NUL that is not an escape is refused, as it was.
  const json bad = call("browse", json{extra.path().string() + std::string(1, '\0') + "Z1"});
  // "Z" is not a hex digit, so this NUL starts no escape and the path cannot be decoded.
  EXPECT_TRUE(bad.contains("error")) << bad.dump();
}

// The fixture runs the Api without a window, so there is nothing to open a dialog from. The call
// must return a record at once and not wait for an answer.
TEST_F(BridgeTest, WindowFunctionsNeedAWindow) {
  for (const char* name : {"open_files", "choose_folder"}) {
    const json result = call(name);
    ASSERT_TRUE(result.contains("error")) << result.dump();
    EXPECT_EQ(result.size(), 1u);
  }
}

}  // namespace
}  // namespace corvane::bridge::testing
