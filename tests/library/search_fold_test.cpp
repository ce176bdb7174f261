// Search that folds case and accents in every script, its folded columns (filled for databases
// made before them), and the groups cut at their limit and paged on their own.

#include "util/search_fold.hpp"
#include "browse_support.hpp"
#include "library/database.hpp"
#include "library/statement.hpp"

#include <gtest/gtest.h>

namespace corvane::library::testing {
namespace {

// Pairs raw UTF-8 with the fold it must give. Many literals are cut right after a hex escape,
// because C++ lets such an escape swallow each hex digit that follows: "\x87a" would be read as
// one number, so the "a" starts a new literal.
TEST(SearchFold, FoldsCaseAndAccentsInEveryScript) {
  // A fold may change the length: one letter becomes two in "Straße" to "strasse", while the
  // decomposed é loses its combining mark and ends up equal to the composed one. Code that maps
  // positions between a text and its fold can't assume equal lengths.
  const std::pair<const char*, const char*> cases[] = {
      {"\xC3\x87"
       "a Va",
       "ca va"},  // Ça Va
      {"Ma\xC3\xB1"
       "ana",
       "manana"},                       // Mañana
      {"\xC4\xB0stanbul", "istanbul"},  // İstanbul
      {"\xC4\xB1sparta", "isparta"},    // ısparta
      {"Stra\xC3\x9F"
       "e",
       "strasse"},                                 // Straße
      {"\xC3\x86on \xC5\x92uvre", "aeon oeuvre"},  // Æon Œuvre
      {"\xC3\x98rsted \xC5\x81\xC3\xB3"
       "d\xC5\xBA",
       "orsted lodz"},  // Ørsted Łódź
      {"\xC4\x90or\xC4\x91"
       "e \xC3\x9E\xC3\xB3r",
       "dorde thor"},                                                            // Đorđe Þór
      {"\xCE\x86\xCE\xBB\xCF\x86\xCE\xB1", "\xCE\xB1\xCE\xBB\xCF\x86\xCE\xB1"},  // Άλφα → αλφα
      {"\xD0\x81\xD0\xBB\xD0\xBA\xD0\xB0", "\xD0\xB5\xD0\xBB\xD0\xBA\xD0\xB0"},  // Ёлка → елка
      {"\xEF\xAC\x81n", "fin"},                                                  // ﬁn (ligature)
      {"e\xCC\x81t\xC3\xA9", "ete"},     // decomposed and composed é
      {"AC/DC 100%_x", "ac/dc 100%_x"},  // ASCII: lower case, wildcards kept
      {"\xFF"
       "abc",
       "\xEF\xBF\xBD"
       "abc"},  // ill-formed input repaired
  };
  // The raw text is streamed so that a failure names the row it came from.
  for (const auto& [text, folded] : cases) EXPECT_EQ(util::search_fold(text), folded) << text;
}

// Five songs whose special letters sit in different fields: in a title, an album or an artist. The
// fixture is built anew for each test, so the songs one test adds don't show up in another.
class SearchFoldTest : public ::testing::Test {
 protected:
  void SetUp() override {
    add_song(library_, {.path = "/f/1.mp3",
                        .album = "Chansons",
                        .title = "\xC3\x87"
                                 "a Va"});
    add_song(library_, {.path = "/f/2.mp3",
                        .album = "Ma\xC3\xB1"
                                 "ana Club",
                        .title = "Hoy"});
    add_song(
        library_,
        {.path = "/f/3.mp3", .album = "Yol", .artist = "\xC4\xB0stanbul Trio", .title = "Gece"});
    add_song(library_, {.path = "/f/4.mp3",
                        .album = "Wege",
                        .title = "Stra\xC3\x9F"
                                 "e"});
    add_song(library_, {.path = "/f/5.mp3", .album = "Numbers", .title = "1000 Miles"});
    // Runs once after the last song, since the tests below look for albums as well as tracks.
    library_._rebuild_albums();
  }

  // Must stay above library_: members are initialised in the order of declaration and library_
  // takes its path from this one. They are destroyed in reverse, so the library goes before its
  // folder.
  TempDir dir_;
  Library library_{dir_ / "library.db"};
};

// A query is tried against a row's title, album and artist alike, yet the tests compare titles. So
// "manana" is expected to give "Hoy", whose album is "Mañana Club", and "istanbul" gives "Gece"
// through its artist.
TEST_F(SearchFoldTest, TheIssuesExamplesAndThePlainPatternsMatches) {
  // The expected titles are the whole result in order, so an extra hit fails a case just as a
  // missing one does. An empty list means that no track may match.
  struct Case {
    const char* text;
    std::vector<std::string> tracks;
  };
  // "%" takes any run of characters, even none, and "_" takes exactly one. So "ho%y" finds "Hoy"
  // with nothing in between, "1_00" spends "_" on the first zero of "1000", and "ch%ns" reaches
  // "Ça Va" through its album "Chansons". "stra_e" can't match the fold "strasse", where two
  // letters stand in the gap; it needs the stored "Straße".
  const Case cases[] = {
      // Folded on both sides, through the trigram index and through the title walk ("_", "%").
      {"\xC3\xA7"
       "a va",
       {"\xC3\x87"
        "a Va"}},  // ça va
      {"ca va",
       {"\xC3\x87"
        "a Va"}},
      {"CA VA",
       {"\xC3\x87"
        "a Va"}},
      {"c%va",
       {"\xC3\x87"
        "a Va"}},
      {"manana", {"Hoy"}},
      {"istanbul", {"Gece"}},
      {"ISTANBUL", {"Gece"}},
      {"strasse",
       {"Stra\xC3\x9F"
        "e"}},
      // What the plain pattern found is still found: "_" stands for the one character "ß",
      // which folds to two.
      {"stra_e",
       {"Stra\xC3\x9F"
        "e"}},
      {"Stra\xC3\x9F"
       "e",
       {"Stra\xC3\x9F"
        "e"}},
      {"100%", {"1000 Miles"}},
      {"1_00", {"1000 Miles"}},
      {"zzz", {}},
      // Wildcards between literal runs, which the trigram index narrows: runs of three or more,
      // two-letter runs that a literal follows, a run whose folding makes a wildcard ("％").
      {"ch%ns",
       {"\xC3\x87"
        "a Va"}},
      {"\xC3\xA7"
       "a%va",
       {"\xC3\x87"
        "a Va"}},
      {"st%ss",
       {"Stra\xC3\x9F"
        "e"}},
      {"\xC3\x9F"
       "e",
       {"Stra\xC3\x9F"
        "e"}},
      {"mi_es", {"1000 Miles"}},
      {"mil\xEF\xBC\x85s", {"1000 Miles"}},
      {"ho%y", {"Hoy"}},
      {"ho_", {"Hoy"}},
      {"g%ce", {"Gece"}},  // a two-letter run at the end has no trigram of its own
      {"zz%qx", {}},
      {"st%qx", {}},
  };
  // Only the track group is compared here; albums and artists get their own checks below.
  for (const auto& c : cases)
    EXPECT_EQ(titles_of(library_.search(c.text).tracks), c.tracks) << c.text;
  // Upper case and without the tilde, so the query has to be folded as well as the stored text.
  const auto albums = library_.search("MANANA");
  // The result carries the stored spelling, not its fold: folds serve for matching and must not
  // leak into what is shown.
  EXPECT_EQ(titles_of(albums.albums), std::vector<std::string>{"Ma\xC3\xB1"
                                                               "ana Club"});
  const auto artists = library_.search("istanbul");
  // ASSERT ends the test on a wrong size; with EXPECT the next line would go on to index a vector
  // that may be empty.
  ASSERT_EQ(artists.artists.size(), 1u);
  EXPECT_EQ(artists.artists[0].name, "\xC4\xB0stanbul Trio");
}

// Each word of the query must be found somewhere in the row, but the words may lie in different
// fields and in any order. A single word without a match empties the result, as "zebra" does.
TEST_F(SearchFoldTest, WordsSpreadOverSeveralFieldsFindTheirRows) {
  add_song(
      library_,
      {.path = "/w/1.mp3", .album = "Coffee Table", .artist = "Copper Sun", .title = "Morning"});
  add_song(library_,
           {.path = "/w/2.mp3", .album = "Other Side", .artist = "Copper Sun", .title = "Evening"});
  add_song(library_, {.path = "/w/3.mp3",
                      .album = "Nordic Ice",
                      .artist = "S\xC3\xB8ren \xC5\x81ukasz",  // Søren Łukasz
                      .title = "Fjord"});
  // Needed a second time: the rebuild in SetUp ran before these three songs were stored.
  library_._rebuild_albums();
  // Tracks and albums have separate expectations because an album is matched by its own title and
  // artist, not by the titles of its tracks. "copper morning" therefore finds the track "Morning"
  // but no album.
  struct Case {
    const char* text;
    std::vector<std::string> tracks;
    std::vector<std::string> albums;
  };
  // In "copper coffee" the first word matches the artist of two songs and the second only the
  // album "Coffee Table", which leaves one. The doubled space in "coffee  COPPER" must not count
  // as an empty word. "soren lukasz nordic" takes two words from the artist and one from the
  // album.
  const Case cases[] = {
      {"copper coffee", {"Morning"}, {"Coffee Table"}},
      {"coffee  COPPER", {"Morning"}, {"Coffee Table"}},
      {"copper morning", {"Morning"}, {}},
      {"soren lukasz nordic", {"Fjord"}, {"Nordic Ice"}},
      {"copper nordic", {}, {}},
      {"copper zebra", {}, {}},
  };
  for (const auto& c : cases) {
    // Both groups come from one call, so the two checks look at the same result.
    const auto found = library_.search(c.text);
    EXPECT_EQ(titles_of(found.tracks), c.tracks) << c.text;
    EXPECT_EQ(titles_of(found.albums), c.albums) << c.text;
  }
}

TEST_F(SearchFoldTest, RenamedTracksAndRebuiltAlbumsKeepTheirFoldsCurrent) {
  // The scan writer stores the folds; a rescan that renames a title replaces them.
  FileRecords file{"/f/6.flac",
                   1000,
                   {make_track("/f/6.flac",
                               "artist\x1f"
                               "d\xC3\xA9j\xC3\xA0")}};
  file.records[0].title = "D\xC3\xA9j\xC3\xA0 Vu";  // Déjà Vu
  // make_track uses the album key as the album's text too, so the album needs a readable name of
  // its own.
  file.records[0].album = "D\xC3\xA9j\xC3\xA0";
  library_._store_batch({file}, 1);
  // Storing the batch is followed by a rebuild because the album search below needs a row for the
  // new album.
  library_._rebuild_albums();
  EXPECT_EQ(titles_of(library_.search("deja vu").tracks),
            std::vector<std::string>{"D\xC3\xA9j\xC3\xA0 Vu"});
  EXPECT_EQ(titles_of(library_.search("deja").albums),
            std::vector<std::string>{"D\xC3\xA9j\xC3\xA0"});
  file.records[0].title = "\xC3\x89t\xC3\xA9";  // Été
  // The path and subsong are unchanged, so this replaces the stored song. No rebuild follows,
  // since only tracks are searched from here on.
  library_._store_batch({file}, 1);
  // The album still folds to "deja", so that word would match. The result is empty only because
  // "vu" has gone along with the old title's fold.
  EXPECT_TRUE(library_.search("deja vu").tracks.empty());
  EXPECT_EQ(titles_of(library_.search("ete").tracks),
            std::vector<std::string>{"\xC3\x89t\xC3\xA9"});
}

// A search reports for each group whether its limit left rows out, and search_group then fetches
// further rows of one group by offset and limit.
TEST_F(SearchFoldTest, GroupsSayWhenTheyWereCutAndPageOnTheirOwn) {
  // Album, artist and title all contain "pag" and differ for each song, so the text has exactly
  // five hits in each of the three groups.
  for (int i = 0; i < 5; ++i)
    add_song(library_, {.path = "/p/" + std::to_string(i) + ".mp3",
                        .album = "Pag" + std::to_string(i),
                        .artist = "Pager " + std::to_string(i),
                        .title = "Page " + std::to_string(i)});
  library_._rebuild_albums();
  const auto cut = library_.search("pag", 3);
  EXPECT_EQ(cut.tracks.size(), 3u);
  EXPECT_EQ(cut.more, (SearchMore{true, true, true}));
  // Five hits with a limit of five is the boundary: a group that is exactly full has not been cut,
  // so a size equal to the limit can't serve as the sign for more.
  EXPECT_EQ(library_.search("pag", 5).more, (SearchMore{false, false, false}));

  // Here count is the number of rows on the page and more tells whether others follow it.
  struct Case {
    SearchGroup group;
    std::int64_t offset, limit;
    std::size_t count;
    bool more;
  };
  // With five hits, offset 3 and limit 3 leave two rows and nothing after them, while offset 1 and
  // limit 2 give rows 1 and 2 with more to come. An offset of 9 lies past the end and gives an
  // empty page without more. An offset of -4 gives the same five rows as an offset of 0.
  const Case cases[] = {
      {SearchGroup::tracks, 3, 3, 2, false},  {SearchGroup::tracks, 1, 2, 2, true},
      {SearchGroup::tracks, 9, 3, 0, false},  {SearchGroup::albums, 2, 2, 2, true},
      {SearchGroup::artists, 4, 2, 1, false}, {SearchGroup::tracks, -4, 5, 5, false},
  };
  for (const auto& c : cases) {
    const auto page = library_.search_group("pag", c.group, c.offset, c.limit);
    // Size and flag are read from the group that was asked for, so one loop serves tracks, albums
    // and artists.
    const std::size_t count = c.group == SearchGroup::tracks   ? page.tracks.size()
                              : c.group == SearchGroup::albums ? page.albums.size()
                                                               : page.artists.size();
    const bool more = c.group == SearchGroup::tracks   ? page.more.tracks
                      : c.group == SearchGroup::albums ? page.more.albums
                                                       : page.more.artists;
    EXPECT_EQ(count, c.count) << c.offset << " " << c.limit;
    EXPECT_EQ(more, c.more) << c.offset << " " << c.limit;
  }
  // Pages follow the group's order without gaps or repeats.
  const auto first = library_.search_group("page", SearchGroup::tracks, 0, 2);
  // The offset equals the first page's limit, so this page must begin with the row right after it.
  const auto second = library_.search_group("page", SearchGroup::tracks, 2, 2);
  EXPECT_EQ(titles_of(first.tracks), (std::vector<std::string>{"Page 0", "Page 1"}));
  EXPECT_EQ(titles_of(second.tracks), (std::vector<std::string>{"Page 2", "Page 3"}));
  // The artists named "Pager" would let their albums match "page" too. The empty list thus shows
  // that a group which wasn't asked for stays unfilled.
  EXPECT_TRUE(first.albums.empty());
  // Group names are matched exactly: a capital letter is enough to get no group at all.
  EXPECT_EQ(search_group_named("albums"), SearchGroup::albums);
  EXPECT_EQ(search_group_named("Albums"), std::nullopt);
}

// The schema of the release before the folded columns: tracks, albums and the trigram index over
// the stored texts.
constexpr const char* kPreviousSchema = R"sql(
CREATE TABLE tracks (
  id INTEGER PRIMARY KEY, path TEXT NOT NULL, subsong INTEGER NOT NULL DEFAULT 0,
  mtime REAL NOT NULL, title TEXT NOT NULL, artist TEXT NOT NULL, album_artist TEXT NOT NULL,
  album TEXT NOT NULL, album_key TEXT NOT NULL, track_no INTEGER, disc_no INTEGER, year TEXT,
  genre TEXT, duration REAL, added_at REAL NOT NULL, kind TEXT NOT NULL DEFAULT 'audio',
  codec TEXT NOT NULL DEFAULT '', sample_rate INTEGER NOT NULL DEFAULT 0,
  bits INTEGER NOT NULL DEFAULT 0, sub_offset INTEGER NOT NULL DEFAULT 0,
  junk INTEGER NOT NULL DEFAULT 0, dup INTEGER NOT NULL DEFAULT 0, UNIQUE (path, subsong));
CREATE TABLE albums (
  id INTEGER PRIMARY KEY, key TEXT UNIQUE NOT NULL, title TEXT NOT NULL, artist TEXT NOT NULL,
  year TEXT, track_count INTEGER NOT NULL, duration REAL NOT NULL, cover_track_id INTEGER,
  added_at REAL NOT NULL, retro INTEGER NOT NULL DEFAULT 0);
CREATE INDEX idx_tracks_search
  ON tracks(title COLLATE NOCASE, artist, album, kind, codec, junk, dup, genre, year);
CREATE VIRTUAL TABLE tracks_search USING fts5(
  title, artist, album, content='tracks', content_rowid='id', tokenize='trigram');
CREATE TRIGGER tracks_search_insert AFTER INSERT ON tracks BEGIN
  INSERT INTO tracks_search(rowid, title, artist, album)
    VALUES (new.id, new.title, new.artist, new.album);
END;
INSERT INTO tracks (path, mtime, title, artist, album_artist, album, album_key, added_at)
  VALUES ('/o/1.mp3', 1, 'Ma' || char(241) || 'ana', 'Artist', 'Artist', 'Caf' || char(233),
          'artist' || char(31) || 'caf' || char(233), 1),
         ('/o/2.mp3', 1, 'Plain', 'Artist', 'Artist', 'Caf' || char(233),
          'artist' || char(31) || 'caf' || char(233), 1);
INSERT INTO albums (key, title, artist, track_count, duration, cover_track_id, added_at)
  VALUES ('artist' || char(31) || 'caf' || char(233), 'Caf' || char(233), 'Artist', 2, 0, 1, 1);
)sql";

// Opening a file with the earlier schema must add the folds for rows that already exist and swap
// the index, without any call besides the constructor.
TEST(SearchFoldMigration, AnOlderDatabaseGetsItsFoldsAndIndexAtOpen) {
  TempDir dir;
  {
    // The inner scope closes this connection before the library opens the same file.
    Database old(dir / "library.db");
    // The script spells its accents as char(241) and char(233), the code points of ñ and é, and
    // its rows carry no fold of any kind.
    old.exec(kPreviousSchema);
  }
  // The upgrade happens in this constructor, so the searches below may rely on it at once.
  Library library(dir / "library.db");
  // Through the trigram index (a rare text of six letters) and through the walk ("%").
  EXPECT_EQ(titles_of(library.search("manana").tracks), std::vector<std::string>{"Ma\xC3\xB1"
                                                                                 "ana"});
  EXPECT_EQ(titles_of(library.search("m%ana").tracks), std::vector<std::string>{"Ma\xC3\xB1"
                                                                                "ana"});
  EXPECT_EQ(titles_of(library.search("cafe").albums), std::vector<std::string>{"Caf\xC3\xA9"});
  // Both old tracks bear the album "Café", so the plain title "Plain" is found through its album's
  // fold.
  EXPECT_EQ(library.search("cafe").tracks.size(), 2u);
  // The old index over unfolded columns is gone, the folded one is there; the index of
  // candidates follows later writes.
  EXPECT_TRUE(
      library._query("SELECT 1 FROM sqlite_master WHERE name = 'idx_tracks_search'").empty());
  // The check above proves the old index is dropped; this one proves its replacement exists, which
  // search results alone wouldn't show.
  EXPECT_FALSE(
      library._query("SELECT 1 FROM sqlite_master WHERE name = 'idx_tracks_search_fold'").empty());
  // Stored after the upgrade, so finding it depends on the index being kept up to date and not on
  // the filling at open.
  add_song(library, {.path = "/o/3.mp3",
                     .album = "New",
                     .title = "\xC3\x91"
                              "and\xC3\xBA"});
  EXPECT_EQ(titles_of(library.search("nandu").tracks), std::vector<std::string>{"\xC3\x91"
                                                                                "and\xC3\xBA"});
}

// The file already has the current schema here, so the filling must depend on rows that lack folds
// and not on a change of schema.
TEST(SearchFoldMigration, RowsWrittenWithoutFoldsAreFilledAtTheNextOpen) {
  TempDir dir;
  {
    // This first library creates the tables and closes at the end of the scope, so the row is on
    // disk before the second one opens.
    Library library(dir / "library.db");
    // An older program writing into a migrated file leaves the folds empty.
    library._query(
        "INSERT INTO tracks (path, mtime, title, artist, album_artist, album, album_key, "
        "added_at) VALUES ('/n/1.mp3', 1, 'Ni' || char(241) || 'o', 'A', 'A', 'B', 'a' || char(31) "
        "|| 'b', 1)");
  }
  Library reopened(dir / "library.db");
  // The insert named no fold column, so this hit can only come from what the second open filled
  // in.
  EXPECT_EQ(titles_of(reopened.search("nino").tracks), std::vector<std::string>{"Ni\xC3\xB1o"});
}

}  // namespace
}  // namespace corvane::library::testing
