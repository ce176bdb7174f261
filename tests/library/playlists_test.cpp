/*
 * Covers playlists from creation to M3U export and import, then the text helpers behind the M3U
 * code. A playlist item stores a path and a subsong rather than a track id; reading a playlist
 * resolves each item to a library row or a loose file, or counts it as missing. That is why tests
 * insert items for absent files straight into playlist_items. Positions are numbered from 0, and
 * reordering addresses items by them. Default names and error messages are expected in French, so
 * a test that changes the language has to set it back.
 */
#include "browse_support.hpp"
#include "library/library.hpp"
#include "library/m3u.hpp"
#include "library/sqlite_error.hpp"
#include "util/language.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

namespace corvane::library {
namespace {

using testing::add_song;
using testing::FakeFileTracks;
using testing::Song;
using testing::TempDir;
using testing::write_file;

// Titles come in playing order and repeats are kept. Missing items have no entry in the view, so
// they do not show up here.
std::vector<std::string> titles_of(const PlaylistView& view) {
  std::vector<std::string> out;
  for (const auto& entry : view.tracks) out.push_back(entry.track.title);
  return out;
}

// These are the positions a caller would hand to set_playlist_order.
std::vector<std::int64_t> positions_of(const PlaylistView& view) {
  std::vector<std::int64_t> out;
  for (const auto& entry : view.tracks) out.push_back(entry.position);
  return out;
}

// As members are built in declaration order, dir_ has to come before library_, which opens its
// file inside that folder and is closed before dir_ goes.
class PlaylistsTest : public ::testing::Test {
 protected:
  // Three songs, /m/a.mp3 to /m/c.mp3, with their ids in ids_ in that order. Tests recognise them
  // by the titles a, b and c.
  void SetUp() override {
    for (const char* name : {"a", "b", "c"})
      ids_.push_back(add_song(library_, {.path = std::string("/m/") + name + ".mp3"}));
  }

  // Reads the first column of the first row by position, so the SQL needs no alias. The query must
  // yield a row with an integer in front.
  std::int64_t count(const std::string& sql) {
    return library_._query(sql).at(0).columns().at(0).second.as_int();
  }

  TempDir dir_;
  Library library_{dir_ / "library.db"};
  std::vector<std::int64_t> ids_;
  FakeFileTracks loose_;
};

TEST_F(PlaylistsTest, CreateRenameAndDefaultNames) {
  // Only spaces and a tab: the name is trimmed to nothing and replaced by a default.
  const auto blank = library_.create_playlist("  \t");
  // The unknown id 999 is skipped and the repeated song kept, so three ids give two items at
  // positions 0 and 1, with no hole where 999 stood.
  const auto named = library_.create_playlist("  Road trip ", {ids_[1], 999, ids_[1]});
  auto view = library_.playlist(blank);
  ASSERT_TRUE(view);
  EXPECT_EQ(view->name, "Nouvelle playlist");
  EXPECT_TRUE(view->tracks.empty());
  view = library_.playlist(named);
  ASSERT_TRUE(view);
  EXPECT_EQ(view->name, "Road trip");
  EXPECT_EQ(titles_of(*view), (std::vector<std::string>{"b", "b"}));
  EXPECT_EQ(positions_of(*view), (std::vector<std::int64_t>{0, 1}));

  // A blank new name has its own fallback, different from the one used at creation.
  library_.rename_playlist(named, " ");
  EXPECT_EQ(library_.playlist(named)->name, "Sans titre");
  library_.rename_playlist(named, " Holiday ");
  EXPECT_EQ(library_.playlist(named)->name, "Holiday");
  // Renaming an unknown playlist does nothing: it neither throws nor creates a row.
  library_.rename_playlist(12345, "ghost");
  EXPECT_EQ(count("SELECT COUNT(*) FROM playlists WHERE name = 'ghost'"), 0);
  EXPECT_FALSE(library_.playlist(12345));
}

TEST_F(PlaylistsTest, AppendContinuesAfterTheLastPosition) {
  const auto id = library_.create_playlist("p", {ids_[0]});
  // Sets the time far back, so the check below sees the append refresh it without having to wait
  // for the clock.
  library_._query("UPDATE playlists SET updated_at = 1");
  const auto loose =
      library_._add_ephemeral("/tmp/x.sid", 5, {testing::make_track("", "k", "sid", 3)});
  // Three of the four ids resolve, and -999 is left out of the count. The ephemeral track can be
  // added because the item keeps its path and subsong, not its negative id.
  EXPECT_EQ(library_.add_to_playlist(id, {ids_[2], -999, loose.at(0).id, ids_[0]}), 3);
  EXPECT_EQ(library_._query("SELECT position, path, subsong FROM playlist_items ORDER BY position")
                .size(),
            4u);
  // The existing item holds 0, so the new ones take 1, 2 and 3.
  EXPECT_EQ(count("SELECT MAX(position) FROM playlist_items"), 3);
  EXPECT_EQ(count("SELECT subsong FROM playlist_items WHERE path = '/tmp/x.sid'"), 3);
  EXPECT_GT(library_.playlist(id)->updated_at, 1);
  EXPECT_EQ(library_.add_to_playlist(id, {}), 0);
  // Unlike renaming or deleting, adding a song to an unknown playlist is an error, raised by the
  // database.
  EXPECT_THROW(library_.add_to_playlist(4242, {ids_[0]}), SqliteError);
}

TEST_F(PlaylistsTest, ReorderRenumbersWithoutGaps) {
  const auto id = library_.create_playlist("p", ids_);
  // The list names current positions: 2 is c and 0 is a. Position 1 is not named, so b leaves the
  // playlist.
  library_.set_playlist_order(id, {2, 0});
  auto view = library_.playlist(id);
  EXPECT_EQ(titles_of(*view), (std::vector<std::string>{"c", "a"}));
  EXPECT_EQ(positions_of(*view), (std::vector<std::int64_t>{0, 1}));
  // Repeats repeat the item; unknown positions are ignored.
  library_.set_playlist_order(id, {1, 1, 7, -1, 0});
  view = library_.playlist(id);
  EXPECT_EQ(titles_of(*view), (std::vector<std::string>{"a", "a", "c"}));
  EXPECT_EQ(positions_of(*view), (std::vector<std::int64_t>{0, 1, 2}));
  library_.set_playlist_order(id, {});
  EXPECT_TRUE(library_.playlist(id)->tracks.empty());
}

TEST_F(PlaylistsTest, ItemsResolveToLibraryRowsLooseFilesOrMissing) {
  const auto loose_file = dir_ / "loose.mp3";
  write_file(loose_file, "x");
  loose_.add(loose_file);
  const auto id = library_.create_playlist("p", {ids_[0]});
  // Position 1 names the loose file, 2 a file that does not exist, and 3 the loose file again with
  // a subsong of 4.
  library_._query(
      "INSERT INTO playlist_items VALUES (?, 1, ?, 0), (?, 2, '/gone.mp3', 0), (?, 3, ?, 4)",
      {Value(id), loose_file.string(), Value(id), Value(id), loose_file.string()});
  const auto view = library_.playlist(id, loose_.function());
  ASSERT_TRUE(view);
  EXPECT_EQ(titles_of(*view), (std::vector<std::string>{"a", "loose"}));
  EXPECT_EQ(positions_of(*view), (std::vector<std::int64_t>{0, 1}));
  EXPECT_TRUE(view->tracks[1].track.ephemeral);
  EXPECT_EQ(view->missing, 2);  // the vanished file, and a subsong the loose file lacks
  // Two items name the loose file, yet one call serves both.
  EXPECT_EQ(loose_.calls, 1);
}

TEST_F(PlaylistsTest, ListOfPlaylists) {
  // The album id expected in the list comes from album rows, which exist only after a rebuild.
  library_._rebuild_albums();
  const auto gone = library_.create_playlist("zulu");
  library_._query(
      "INSERT INTO playlist_items VALUES (?, 0, '/gone/1.mp3', 0), "
      "(?, 1, '/gone/2.mp3', 0)",
      {Value(gone), Value(gone)});
  const auto mixed = library_.create_playlist("Alpha");
  // The vanished file takes position 0, so the playlist's album has to come from a later item that
  // still resolves.
  library_._query("INSERT INTO playlist_items VALUES (?, 0, '/gone/0.mp3', 0)", {Value(mixed)});
  library_.add_to_playlist(mixed, {ids_[1], ids_[2]});
  library_.create_playlist("beta");
  const auto album = library_._query("SELECT id FROM albums").at(0)["id"].as_int();

  // Created as zulu, Alpha, beta, but listed by name.
  const auto list = library_.playlists();
  ASSERT_EQ(list.size(), 3u);
  EXPECT_EQ(list[0].name, "Alpha");
  // The count includes the missing item, while the duration of 200 comes from the two library
  // songs alone.
  EXPECT_EQ(list[0].track_count, 3);
  EXPECT_EQ(list[0].duration, 200);
  EXPECT_EQ(list[0].album_id, album);
  EXPECT_EQ(list[1].name, "beta");
  EXPECT_EQ(list[1].track_count, 0);
  EXPECT_EQ(list[1].album_id, std::nullopt);
  // Every file gone: no tracks, all missing, still listed with its count.
  EXPECT_EQ(list[2].name, "zulu");
  EXPECT_EQ(list[2].track_count, 2);
  EXPECT_EQ(list[2].duration, 0);
  const auto view = library_.playlist(gone);
  EXPECT_TRUE(view->tracks.empty());
  EXPECT_EQ(view->missing, 2);
}

TEST_F(PlaylistsTest, DeleteRemovesItemsAndPlaylist) {
  const auto id = library_.create_playlist("p", ids_);
  const auto other = library_.create_playlist("q", ids_);
  library_.delete_playlist(id);
  // Deleting an unknown playlist is silent.
  library_.delete_playlist(9999);
  EXPECT_FALSE(library_.playlist(id));
  // Only the three items of the other playlist remain, although both held the same songs.
  EXPECT_EQ(count("SELECT COUNT(*) FROM playlist_items"), 3);
  EXPECT_TRUE(library_.playlist(other));
}

// ---- M3U export and import ----

TEST_F(PlaylistsTest, ExportWritesExtendedM3u) {
  std::vector<std::int64_t> sid;
  for (int song = 1; song <= 7; ++song)
    sid.push_back(add_song(library_, {.path = "/c64/Tune.sid",
                                      .kind = "sid",
                                      .codec = "PSID",
                                      .duration = 180.5,
                                      .subsong = song,
                                      .artist = "Hubbard",
                                      .title = "Tune (" + std::to_string(song) + "/7)"}));
  // Line breaks inside tags would start new lines in the file, so each CR and each LF becomes a
  // space: "A\r\nB" gives two spaces, "T\nU" one. The 0.4 seconds round to 0, which is written as
  // -1.
  const auto short_one = add_song(
      library_, {.path = "/m/short.mp3", .duration = 0.4, .artist = "A\r\nB", .title = "T\nU"});
  // The name holds a line break followed by a path. Written as it is, the path would be read back
  // as an entry of its own.
  const auto id = library_.create_playlist("Mix\r\n/etc/passwd", {sid[1], short_one});
  // An item that no longer resolves is left out of the export.
  library_._query("INSERT INTO playlist_items VALUES (?, 9, '/gone.mp3', 0)", {Value(id)});

  // 180.5 rounds to the even 180. The subsong line appears only for the SID song; the plain file
  // has none.
  const std::string expected =
      "#EXTM3U\r\n#PLAYLIST:Mix  /etc/passwd\r\n"
      "#EXTINF:180,Hubbard - Tune (2/7)\r\n#CORVANE-SUBSONG:2\r\n/c64/Tune.sid\r\n"
      "#EXTINF:-1,A  B - T U\r\n/m/short.mp3\r\n";
  EXPECT_EQ(library_.export_m3u(id), expected);
  EXPECT_THROW(library_.export_m3u(4242), std::runtime_error);

  const auto file = dir_ / "Mix.m3u";
  library_.save_m3u(id, file);
  // Binary mode keeps the CR LF pairs as they are on any platform, so the comparison covers the
  // exact bytes.
  std::ifstream in(file, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  EXPECT_EQ(text.str(), expected);
  EXPECT_FALSE(std::filesystem::exists(dir_ / "Mix.m3u.tmp"));
  // A target that cannot be written fails and leaves nothing behind.
  EXPECT_THROW(library_.save_m3u(id, dir_ / "no such folder" / "Mix.m3u"), std::runtime_error);
  // The unknown playlist must be noticed without leaving a temporary file behind.
  EXPECT_THROW(library_.save_m3u(4242, dir_ / "Ghost.m3u"), std::runtime_error);
  EXPECT_FALSE(std::filesystem::exists(dir_ / "Ghost.m3u.tmp"));

  // The same file imported again yields the same song of the SID.
  const auto imported = library_.import_m3u(file);
  EXPECT_EQ(imported.added, 2);
  EXPECT_EQ(imported.not_found, 0);
  const auto view = library_.playlist(imported.playlist_id);
  ASSERT_EQ(view->tracks.size(), 2u);
  // The subsong line picks song 2 again; without it the path would match all seven.
  EXPECT_EQ(view->tracks[0].track.id, sid[1]);
  EXPECT_EQ(view->name, "Mix  /etc/passwd");
}

TEST_F(PlaylistsTest, ImportResolvesEntriesAgainstLibraryRowsOnly) {
  for (int song = 1; song <= 3; ++song)
    add_song(library_, {.path = "/c64/Multi.sid", .kind = "sid", .subsong = song});
  const auto folder = dir_ / "lists";
  std::filesystem::create_directories(folder);
  // A file that exists on disk but is not in the library is not found.
  write_file(dir_ / "outside.mp3", "x");
  const std::string text =
      "#EXTM3U\n"
      "/c64/Multi.sid\n"                       // no subsong line: all its songs
      "#corvane-subsong: 2\n/c64/Multi.sid\n"  // one song, tag compared without case
      "#CORVANE-SUBSONG:9\n/c64/Multi.sid\n"   // a song that does not exist
      "#CORVANE-SUBSONG:\n/m//./a.mp3\n"       // empty value: 0; redundant separators
      "../outside.mp3\n"                       // relative, leaves the folder: not in the library
      "../../../../m/c.mp3\n"                  // ".." above the root stops there
      "\r\n   \n#EXTINF:1,x - y\n";
  write_file(folder / "road trip.m3u8", text);
  const auto result = library_.import_m3u(folder / "road trip.m3u8");
  // Three songs from the untagged entry, then one each from subsong 2, /m/a.mp3 and /m/c.mp3.
  // Subsong 9 and the outside file make up the two not found. The blank lines and the closing
  // #EXTINF with no path count as neither.
  EXPECT_EQ(result.added, 6);
  EXPECT_EQ(result.not_found, 2);
  const auto view = library_.playlist(result.playlist_id);
  // The text has no #PLAYLIST line, so the name is that of the file without its extension.
  EXPECT_EQ(view->name, "road trip");
  std::vector<int> subsongs;
  for (const auto& entry : view->tracks) subsongs.push_back(entry.track.subsong);
  // The tag applies to the next path only: the 2 does not carry over to the entries after it.
  EXPECT_EQ(subsongs, (std::vector<int>{1, 2, 3, 2, 0, 0}));
  EXPECT_EQ(view->tracks[4].track.path, "/m/a.mp3");
  EXPECT_EQ(view->tracks[5].track.path, "/m/c.mp3");
}

TEST_F(PlaylistsTest, ImportDecodesLatin1AndUtf8WithByteOrderMark) {
  add_song(library_, {.path = "/m/Café/Déjà vu.mp3"});
  // The bytes are not valid UTF-8, so they have to be read as Latin-1. The a after \xE7 is written
  // \x61, since as a plain letter it would count as another digit of the escape.
  write_file(dir_ / "latin1.m3u",
             "#PLAYLIST:Chansons fran\xE7\x61ises\r\n/m/Caf\xE9/D\xE9j\xE0 vu.mp3\r\n");
  // The mark sits directly before the path. Left in place, it would become part of the first
  // entry, and the song would not be found.
  write_file(dir_ / "bom.m3u", "\xEF\xBB\xBF/m/Café/Déjà vu.mp3\n");
  const auto latin1 = library_.import_m3u(dir_ / "latin1.m3u");
  EXPECT_EQ(latin1.added, 1);
  EXPECT_EQ(library_.playlist(latin1.playlist_id)->name, "Chansons françaises");
  const auto bom = library_.import_m3u(dir_ / "bom.m3u");
  EXPECT_EQ(bom.added, 1);
  EXPECT_EQ(bom.not_found, 0);
  EXPECT_EQ(library_.playlist(bom.playlist_id)->name, "bom");
}

TEST_F(PlaylistsTest, MalformedFilesCreateNothing) {
  struct Case {
    const char* name;
    std::string bytes;
  };
  // In the first case a valid entry comes before the bad line, so nothing may be stored until the
  // whole text has been parsed. The last case gives its length of 16 because the bytes contain
  // zeros, at which a plain C string would end.
  const Case cases[] = {
      {"subsong not a number", "/m/a.mp3\n#CORVANE-SUBSONG:two\n/m/b.mp3\n"},
      {"negative subsong", "#CORVANE-SUBSONG:-1\n/m/b.mp3\n"},
      {"fractional subsong", "#CORVANE-SUBSONG:1.5\n/m/b.mp3\n"},
      {"subsong too large", "#CORVANE-SUBSONG:99999999999999999999\n/m/b.mp3\n"},
      {"binary junk", std::string("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    write_file(dir_ / "bad.m3u", c.bytes);
    EXPECT_THROW(library_.import_m3u(dir_ / "bad.m3u"), M3uError);
  }
  EXPECT_THROW(library_.import_m3u(dir_ / "no such file.m3u"), M3uError);
  // A folder is refused with the same error as a missing file.
  EXPECT_THROW(library_.import_m3u(dir_.path()), M3uError);
  EXPECT_EQ(count("SELECT COUNT(*) FROM playlists"), 0);
  EXPECT_EQ(count("SELECT COUNT(*) FROM playlist_items"), 0);
}

TEST_F(PlaylistsTest, ImportOfAHundredThousandLines) {
  std::string text = "#EXTM3U\n";
  // Even lines name a song of the library and odd ones a missing file, which gives 50000 of each.
  for (int i = 0; i < 100000; ++i) text += i % 2 == 0 ? "/m/a.mp3\n" : "/m/missing.mp3\n";
  write_file(dir_ / "big.m3u", text);
  const auto result = library_.import_m3u(dir_ / "big.m3u");
  EXPECT_EQ(result.added, 50000);
  EXPECT_EQ(result.not_found, 50000);
  // Entries that are not found use up no position, so the last item sits at 49999 and not near
  // 100000.
  EXPECT_EQ(count("SELECT MAX(position) FROM playlist_items"), 49999);
}

// A client that creates playlists in a loop, or fills them, meets a bound on the whole library,
// with a message in the interface language; what it was refused leaves nothing behind.
TEST_F(PlaylistsTest, PlaylistCountAndItemsOfAllPlaylistsAreBounded) {
  // Fills the table to one below the limit in a single statement; the next playlist is the last
  // one allowed.
  library_._query(
      "INSERT INTO playlists (name, created_at, updated_at) "
      "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < ?) "
      "SELECT 'p' || i, 0, 0 FROM n",
      {Value(MAX_PLAYLISTS - 1)});
  const auto last = library_.create_playlist("last", {ids_[0]});
  EXPECT_THROW(library_.create_playlist("one more", {ids_[1]}), TooManyPlaylists);
  write_file(dir_ / "list.m3u", "/m/a.mp3\n");
  EXPECT_THROW(library_.import_m3u(dir_ / "list.m3u"), TooManyPlaylists);
  EXPECT_EQ(count("SELECT COUNT(*) FROM playlists"), MAX_PLAYLISTS);
  // The one item belongs to "last". The refused creation carried a song too, and so did the
  // import, and neither may leave it behind.
  EXPECT_EQ(count("SELECT COUNT(*) FROM playlist_items"), 1);
  // A try block stands in for EXPECT_THROW because the text has to be checked too; ADD_FAILURE
  // reports the case where nothing is thrown.
  try {
    library_.create_playlist("one more");
    ADD_FAILURE() << "a playlist past the limit was created";
  } catch (const TooManyPlaylists& e) {
    EXPECT_STREQ(e.what(), "Vous avez déjà 1000 playlists : supprimez-en avant d'en créer une");
  }
  // Frees one place and removes the only item. Creating and deleting "again" proves that the place
  // can be used, and leaves room for "small" below.
  library_.delete_playlist(last);
  library_.delete_playlist(library_.create_playlist("again"));

  // All playlists together hold at most MAX_PLAYLIST_ITEMS_TOTAL items, each under its own cap.
  library_._query(
      "INSERT INTO playlist_items (playlist_id, position, path, subsong) "
      "WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < ?) "
      "SELECT 1 + i / ?, i % ?, '/m/a.mp3', 0 FROM n",
      {Value(MAX_PLAYLIST_ITEMS_TOTAL - 2), Value(MAX_PLAYLIST_ITEMS), Value(MAX_PLAYLIST_ITEMS)});
  // The statement above made MAX_PLAYLIST_ITEMS_TOTAL - 1 items, as i runs from 0 to the total
  // minus 2. This song is exactly the last one that fits.
  const auto small = library_.create_playlist("small", {ids_[0]});
  EXPECT_THROW(library_.add_to_playlist(small, {ids_[1]}), PlaylistsFull);
  // Repeating position 0 would turn one item into two, so reordering has to respect the bound as
  // well.
  EXPECT_THROW(library_.set_playlist_order(small, {0, 0}), PlaylistsFull);
  EXPECT_EQ(count("SELECT COUNT(*) FROM playlist_items"), MAX_PLAYLIST_ITEMS_TOTAL);
  // The refused reorder must leave the old item in place, not an emptied playlist.
  EXPECT_EQ(titles_of(*library_.playlist(small)), std::vector<std::string>{"a"});
  set_language("en");
  try {
    library_.add_to_playlist(small, {ids_[1]});
    ADD_FAILURE() << "an item past the limit was added";
  } catch (const PlaylistsFull& e) {
    EXPECT_STREQ(e.what(), "Playlists hold at most 1000000 tracks in all");
  }
  // The later tests expect French again.
  set_language("fr");
}

// ---- M3U text helpers ----

TEST(M3uTest, ExtinfSecondsRoundHalfToEven) {
  // Ties go to the even neighbour: 1.5 and 2.5 both give 2, and 181.5 gives 182. A result of 0
  // becomes -1, as with 0.5, and so do negative values and NaN.
  const std::pair<double, std::int64_t> cases[] = {
      {0.4, -1},    {0.5, -1},
      {0.6, 1},     {1.5, 2},
      {2.5, 2},     {180.5, 180},
      {181.5, 182}, {0, -1},
      {-3, -1},     {std::numeric_limits<double>::quiet_NaN(), -1}};
  for (const auto& [duration, seconds] : cases) {
    SCOPED_TRACE(duration);
    EXPECT_EQ(extinf_seconds(duration), seconds);
  }
}

TEST(M3uTest, NormalisesPathsInEachStyle) {
  struct Case {
    const char* in;
    PathStyle style;
    const char* out;
  };
  // The posix style keeps case, while the windows style lowers it and turns slashes into
  // backslashes. ".." cannot climb above a root, and for a network path the root includes the
  // share: two steps up from \\NAS\Share stay there. A relative path has no root, so a/../../b
  // keeps one "..".
  const Case cases[] = {
      {"/a//b/./c/../d.mp3", PathStyle::posix, "/a/b/d.mp3"},
      {"/../x", PathStyle::posix, "/x"},
      {"a/../../b", PathStyle::posix, "../b"},
      {"/A/B.MP3", PathStyle::posix, "/A/B.MP3"},
      {"C:/Music/Other/../Song.MP3", PathStyle::windows, "c:\\music\\song.mp3"},
      {"c:\\music\\\\.\\song.mp3", PathStyle::windows, "c:\\music\\song.mp3"},
      {"\\\\NAS\\Share\\..\\..\\A.flac", PathStyle::windows, "\\\\nas\\share\\a.flac"},
      {"//nas/share/x.mp3", PathStyle::windows, "\\\\nas\\share\\x.mp3"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(normalise_path(c.in, c.style), c.out);
  }
}

TEST(M3uTest, WindowsEntriesJoinTheFolderAndIgnoreCaseAndSlashes) {
  // One entry of each sort: the relative one starts from the Lists folder and goes up one level to
  // Me; the network and drive paths are absolute and ignore the folder. With no subsong line, each
  // gets 0.
  const auto list = parse_m3u("..\\Other\\Song.mp3\r\n\\\\NAS\\Music\\x.FLAC\r\nD:/Abs/Y.mp3\r\n",
                              "n", "C:\\Users\\Me\\Lists", PathStyle::windows);
  EXPECT_EQ(list.entries, (std::vector<M3uEntry>{{"c:\\users\\me\\other\\song.mp3", 0},
                                                 {"\\\\nas\\music\\x.flac", 0},
                                                 {"d:\\abs\\y.mp3", 0}}));
  // Elsewhere a path beginning with two backslashes is taken as it is, not joined.
  EXPECT_EQ(parse_m3u("\\\\NAS\\x.mp3", "n", "/base").entries.at(0).path, "\\\\NAS\\x.mp3");
}

}  // namespace
}  // namespace corvane::library
