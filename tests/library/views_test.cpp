/*
 * Checks how a music library answers browsing questions: cleaning of filter values, parsing of
 * scopes, lists of albums, tracks and artists, search, facets, codec counts and statistics. The
 * first tests feed JSON to free functions and need no database. The ViewsTest ones work on a real
 * database file that SetUp fills anew before each test, so counts such as 11 tracks or 6 albums
 * start from that content. A test usually adds songs or writes flags with raw SQL, rebuilds the
 * albums when its answers depend on them, then compares titles or ids. Windowed answers are
 * checked by joining them and comparing with the whole list.
 */
#include "browse_support.hpp"
#include "library/database.hpp"
#include "library/library.hpp"
#include "library/scope.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <limits>
#include <set>

namespace corvane::library {
namespace {

using nlohmann::json;
using testing::add_song;
using testing::Song;
using testing::sorted;
using testing::TempDir;
using testing::titles_of;

// ---- Cleaning of filter values ----

TEST(FilterValuesTest, CleansAsDocumented) {
  // One row of the table: the label shown on failure, the JSON handed in, and the cleaned values
  // in the order of their first appearance.
  struct Case {
    const char* name;
    json input;
    std::vector<std::string> genres;
  };
  const std::string long_text(150, 'x');
  std::string accents;
  // Each é takes two bytes in UTF-8, so this text has 150 characters but 300 bytes. A cut to 100
  // characters therefore leaves 200 bytes, which is why the table expects substr(0, 200); a cut by
  // bytes would leave only 50 letters.
  for (int i = 0; i < 150; ++i) accents += "\xC3\xA9";  // é
  // Braces such as json{"Rock", "Pop"} build a JSON array, while json("rock") is a bare string and
  // so counts as no list. The length 3 given for "a\0b" keeps the NUL inside the text; without it
  // the string would end after "a" and the case would test nothing.
  const Case cases[] = {
      {"case and blanks fold to one", json{"Rock", " rock ", "ROCK\t"}, {"rock"}},
      {"integers become text", json{1987, "Pop"}, {"1987", "pop"}},
      {"other types dropped",
       json{true, 1.5, nullptr, json::object({{"a", 1}}), json{"x"}, "ok"},
       {"ok"}},
      {"NUL dropped", json{std::string("a\0b", 3), "b"}, {"b"}},
      {"empty text kept once", json{"", "  ", "Jazz"}, {"", "jazz"}},
      {"not a list", json("rock"), {}},
      {"object", json::object({{"0", "rock"}}), {}},
      {"cut to 100 characters", json{long_text}, {std::string(100, 'x')}},
      {"cut counts characters", json{accents}, {accents.substr(0, 200)}},
      {"non-ASCII letters kept as written", json{"\xC3\x89lectro"}, {"\xC3\x89lectro"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The comparison is exact, so it covers order and the dropping of repeats too: "Rock", " rock
    // " and "ROCK\t" must leave a single "rock".
    EXPECT_EQ(clean_filter_values(c.input), c.genres);
  }
}

TEST(FilterValuesTest, LooksAtTheFirst300Items) {
  json many = json::array();
  // With 400 distinct items, g0 to g299 are read and g300 onwards is ignored, so the last value
  // kept is g299.
  for (int i = 0; i < 400; ++i) many.push_back("g" + std::to_string(i));
  const auto values = clean_filter_values(many);
  ASSERT_EQ(values.size(), 300u);
  EXPECT_EQ(values.back(), "g299");
  // Repeats among the first 300 do not let later items in.
  json repeats = json::array();
  // The limit counts items read, not values kept: 300 times "same" uses it up although only one
  // value results, and "late" in place 301 is not reached.
  for (int i = 0; i < 300; ++i) repeats.push_back("same");
  repeats.push_back("late");
  EXPECT_EQ(clean_filter_values(repeats), std::vector<std::string>{"same"});
}

TEST(FilterValuesTest, YearsKeepFourDigitsAndEmpty) {
  // The number 1987 becomes the text "1987" and is then a repeat of the first item. "87" and
  // "12345" have the wrong length and "19xx" is not all digits, so they go; " 2001 " passes once
  // its blanks are trimmed. The empty text stays because it selects tracks without a usable year.
  EXPECT_EQ(clean_year_values(json{"1987", "87", "", 1987, "19xx", "12345", " 2001 "}),
            (std::vector<std::string>{"1987", "", "2001"}));
}

TEST(ScopeTest, ParsesNamesAndFilterRecords) {
  // A JSON string is taken as the scope's name. A number or an array gives the name "all" instead
  // of an error.
  EXPECT_EQ(parse_scope(json("retro")).name, "retro");
  EXPECT_EQ(parse_scope(json(42)).name, "all");
  EXPECT_EQ(parse_scope(json::array({"retro"})).name, "all");
  // Each part of the record falls back on its own: the object under "scope" gives "all", the inner
  // list among the genres is dropped while "Rock" survives, and the bare 7 for years is no list
  // and so gives no years.
  const Scope nested = parse_scope(
      json{{"scope", json::object({{"x", 1}})}, {"genres", {{"nested"}, "Rock"}}, {"years", 7}});
  EXPECT_EQ(nested.name, "all");
  EXPECT_EQ(nested.genres, std::vector<std::string>{"rock"});
  EXPECT_TRUE(nested.years.empty());
}

TEST(ScopeTest, HostileValuesOnlyReachBoundParameters) {
  // Both scopes carry two genres and one year, since the SQL text may depend on how many values
  // there are but not on what they say. With different counts the comparison below would fail for
  // a harmless reason.
  const Scope plain =
      parse_scope(json{{"scope", "music"}, {"genres", {"a", "b"}}, {"years", {"1990"}}});
  const Scope hostile = parse_scope(json{{"scope", "music"},
                                         {"genres", {"x' OR 1=1 --", "\"); DROP TABLE tracks;"}},
                                         {"years", {"2000"}}});
  const auto a = scope_conditions(plain, true, true);
  const auto b = scope_conditions(hostile, true, true);
  EXPECT_EQ(a.track.sql, b.track.sql);
  EXPECT_EQ(a.album.sql, b.album.sql);
  // Two genres and one year make three parameters, genres first. The first one has "OR" in lower
  // case because the genre was folded during parsing, before it was bound.
  ASSERT_EQ(b.track.params.size(), 3u);
  EXPECT_EQ(b.track.params[0], Value("x' or 1=1 --"));
  // A hostile codec name is not a codec: the scope falls back to its group.
  EXPECT_EQ(scope_conditions(Scope{"codec:SID' OR '1", {}, {}}, false, false).track.sql,
            scope_conditions(Scope{"retro", {}, {}}, false, false).track.sql);
}

// ---- Views on a real database ----

class ViewsTest : public ::testing::Test {
 protected:
  // Builds the content the tests count on: 11 tracks on 6 albums, of which 9 tracks and 5 albums
  // are visible while one duplicate and one junk track are hidden. A song given no title is listed
  // under its file name without the extension, hence titles such as "a" or "1". Adding a song here
  // changes expected numbers in many tests below.
  void SetUp() override {
    // Music: one album of three MP3s, tagged out of order.
    add_song(
        library_,
        {.path = "/m/pop/b.mp3", .album = "Pop", .track_no = 2, .genre = "Rock", .year = "1987"});
    // The leading blank and small letter differ from the "Rock" of b.mp3 on purpose: filters and
    // facets must treat the two as one genre.
    add_song(
        library_,
        {.path = "/m/pop/a.mp3", .album = "Pop", .track_no = 1, .genre = " rock", .year = "1987"});
    // Stands for missing values: no track number, so it sorts last on its disc, an empty genre,
    // and the year 0000, which counts as no year.
    add_song(library_, {.path = "/m/pop/c.mp3", .album = "Pop", .genre = "", .year = "0000"});
    // Mixed: MP3s with one module, so the album is retro.
    add_song(library_, {.path = "/m/mix/1.mp3", .album = "Mix", .genre = "Jazz", .year = "2001"});
    add_song(library_, {.path = "/m/mix/2.mod",
                        .album = "Mix",
                        .kind = "module",
                        .codec = "MOD",
                        .genre = "Module"});
    // Amiga and console albums.
    add_song(library_, {.path = "/m/amiga/x.sm",
                        .album = "Amiga",
                        .kind = "amiga",
                        .codec = "SIDMON",
                        .genre = "Amiga",
                        .year = "1990"});
    // Has neither genre nor year, so it belongs to the empty year while being a retro track.
    add_song(library_,
             {.path = "/m/amiga/y.tfx", .album = "Amiga", .kind = "amiga", .codec = "TFMX"});
    add_song(
        library_,
        {.path = "/m/snes/z.spc", .album = "Snes", .kind = "game", .codec = "SPC", .year = "19xx"});
    // A song in FLAC and MP3: the MP3 is the duplicate.
    const auto flac = add_song(
        library_, {.path = "/m/dup/s.flac", .album = "Dup", .codec = "FLAC", .duration = 200});
    // Shares the title "s" with the FLAC, so a title alone does not tell which of the two was
    // listed; tests that care look at the codec, the duration or the number of rows.
    mp3_dup_ = add_song(library_, {.path = "/m/dup/s.mp3", .album = "Dup", .duration = 199});
    // The dup column of the hidden track holds the id of the track it repeats, so the FLAC has to
    // be added first to have an id.
    library_._query("UPDATE tracks SET dup = ? WHERE id = ?", {Value(flac), Value(mp3_dup_)});
    // An album whose only track is junk.
    const auto junk = add_song(
        library_, {.path = "/m/pop/strayed.sid", .album = "Junk", .kind = "sid", .codec = "PSID"});
    library_._query("UPDATE tracks SET junk = 1 WHERE id = ?", {Value(junk)});
    // Comes last because the flags above are written straight into the tracks table, and the album
    // counts and durations have to take them into account.
    library_._rebuild_albums();
  }

  // Looks an id up by exact title. With no such album, at(0) throws and the test fails there; with
  // several of one title the first row returned is taken, so callers use titles that occur once.
  std::int64_t album_id(const std::string& title) {
    return library_._query("SELECT id FROM albums WHERE title = ?", {title}).at(0)["id"].as_int();
  }

  // Must stay declared before library_, whose path is made from it. Members are destroyed in
  // reverse order, so the library also goes away before the directory object does.
  TempDir dir_;
  Library library_{dir_ / "library.db"};
  std::int64_t mp3_dup_ = 0;
};

TEST_F(ViewsTest, ScopesSelectAlbumsAndTracks) {
  // One scope name with the album and track titles it must select. Both lists are written in
  // sorted order, as the results are sorted before the comparison.
  struct Case {
    std::string scope;
    std::vector<std::string> albums;
    std::vector<std::string> tracks;  // titles
  };
  // The rows after codec:SIDMON show the fallback: a codec name in small letters, with a blank,
  // with 17 letters or with none is not accepted, and the scope becomes the whole retro group.
  // "codec:SPC" is well formed but names a console format, so it selects nothing; console formats
  // need the "gcodec:" prefix, whose own fallback is the consoles group.
  const Case cases[] = {
      {"all",
       {"Amiga", "Dup", "Mix", "Pop", "Snes"},
       {"1", "2", "a", "b", "c", "s", "x", "y", "z"}},
      {"bogus",
       {"Amiga", "Dup", "Mix", "Pop", "Snes"},
       {"1", "2", "a", "b", "c", "s", "x", "y", "z"}},
      // The mixed album is retro: missing from music albums, its MP3 present in music tracks.
      {"music", {"Dup", "Pop"}, {"1", "a", "b", "c", "s"}},
      {"retro", {"Amiga", "Mix"}, {"2", "x", "y"}},
      {"consoles", {"Snes"}, {"z"}},
      {"codec:SIDMON", {"Amiga"}, {"x"}},
      {"codec:sidmon", {"Amiga", "Mix"}, {"2", "x", "y"}},
      {"codec:SID MON", {"Amiga", "Mix"}, {"2", "x", "y"}},
      {"codec:ABCDEFGHIJKLMNOPQ", {"Amiga", "Mix"}, {"2", "x", "y"}},
      {"codec:", {"Amiga", "Mix"}, {"2", "x", "y"}},
      {"codec:SPC", {}, {}},
      {"gcodec:SPC", {"Snes"}, {"z"}},
      {"gcodec:spc", {"Snes"}, {"z"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.scope);
    // A limit of 0 asks for the whole list. Sorting the titles leaves only membership to be tested
    // here; the order has tests of its own.
    EXPECT_EQ(sorted(titles_of(library_.albums("title", 0, Scope{c.scope, {}, {}}))), c.albums);
    EXPECT_EQ(sorted(titles_of(library_.all_tracks(Scope{c.scope, {}, {}}))), c.tracks);
  }
  // Format scopes of ordinary audio: the FLAC is listed, the MP3 duplicate hidden.
  EXPECT_EQ(titles_of(library_.all_tracks(Scope{"mcodec:FLAC", {}, {}})),
            std::vector<std::string>{"s"});
  // A format scope asks for one track of the format, retro album or not; Dup's MP3 is hidden.
  EXPECT_EQ(titles_of(library_.albums("title", 0, Scope{"mcodec:MP3", {}, {}})),
            (std::vector<std::string>{"Mix", "Pop"}));
  // Without the hiding flags the junk album and the duplicate show.
  library_.set_hide_junk(false);
  library_.set_hide_dups(false);
  // The sixth album is Junk, whose only track was hidden until now.
  EXPECT_EQ(library_.albums().size(), 6u);
  // The five MP3s are a, b and c of Pop, 1 of Mix and the duplicate s of Dup.
  EXPECT_EQ(library_.all_tracks(Scope{"mcodec:MP3", {}, {}}).size(), 5u);
}

TEST_F(ViewsTest, AlbumsInEachOrder) {
  // The three spellings of "zed" must sort as one artist. Compared by case, "ZED" and "Zed" would
  // come before "zed" whatever their years.
  add_song(library_, {.path = "/n/1.mp3", .album = "apple", .year = "2000", .artist = "zed"});
  add_song(library_, {.path = "/n/2.mp3", .album = "Banana", .year = "1999", .artist = "Zed"});
  add_song(library_, {.path = "/n/3.mp3", .album = "cherry", .year = "1999", .artist = "ZED"});
  library_._rebuild_albums();
  // Gives cherry and Banana distinct, highest times, so the first two places of the "recent" order
  // are certain. The other albums tie at 1, which is why the check below asks for just two.
  library_._query(
      "UPDATE albums SET added_at = CASE title WHEN 'cherry' THEN 30 WHEN 'Banana' THEN 20 "
      "ELSE 1 END");
  const Scope music{"music", {}, {}};
  EXPECT_EQ(titles_of(library_.albums("title", 0, music)),
            (std::vector<std::string>{"apple", "Banana", "cherry", "Dup", "Pop"}));
  EXPECT_EQ(titles_of(library_.albums("no such order", 0, music)),
            titles_of(library_.albums("title", 0, music)));
  // Artist without case, then year, then title.
  EXPECT_EQ(titles_of(library_.albums("artist", 0, music)),
            (std::vector<std::string>{"Dup", "Pop", "Banana", "cherry", "apple"}));
  EXPECT_EQ(titles_of(library_.albums("recent", 2, music)),
            (std::vector<std::string>{"cherry", "Banana"}));
  // A negative limit means no limit, as 0 does: the three added albums plus Dup and Pop make five.
  EXPECT_EQ(library_.albums("title", -3, music).size(), 5u);
}

TEST_F(ViewsTest, AlbumWindowsJoinUpToTheWholeList) {
  // Makes titles that differ only in case, such as "W0" for i = 0 and "w0" for i = 5, along with
  // repeated artists and years. Such ties would let neighbouring windows repeat or skip an album
  // if the order were not fully determined.
  for (int i = 0; i < 9; ++i)
    add_song(library_, {.path = "/w/" + std::to_string(i) + ".mp3",
                        .album = (i % 2 ? "w" : "W") + std::to_string(i % 5),
                        .year = std::to_string(1990 + i % 3),
                        .artist = "a" + std::to_string(i % 4)});
  library_._rebuild_albums();
  for (const char* order : {"title", "artist", "recent"})
    for (const char* name : {"all", "music", "retro"}) {
      SCOPED_TRACE(std::string(order) + " " + name);
      const Scope scope{name, {}, {}};
      const auto whole = titles_of(library_.albums(order, 0, scope));
      for (const std::int64_t size : {1, 2, 7}) {
        std::vector<std::string> joined;
        // Runs two places beyond the end, so some windows start past the last album. For the two
        // retro albums and size 1 the offsets are 0 to 3; the last two windows must add no titles
        // yet still report a total of 2.
        for (std::int64_t offset = 0; offset < static_cast<std::int64_t>(whole.size() + 2);
             offset += size) {
          const AlbumsPage page = library_.albums_page(order, scope, offset, size);
          EXPECT_EQ(page.total, static_cast<std::int64_t>(whole.size()));
          const auto titles = titles_of(page.albums);
          joined.insert(joined.end(), titles.begin(), titles.end());
        }
        EXPECT_EQ(joined, whole) << "windows of " << size;
      }
    }
  // Limits are clamped, a negative offset counts from the start, a random window is a draw.
  const auto whole = titles_of(library_.albums("title"));
  // The offset -4 becomes 0 and the limit 0 becomes 1, which leaves the first album alone. This
  // differs from albums(), where a limit of 0 means the whole list.
  EXPECT_EQ(titles_of(library_.albums_page("title", {}, -4, 0).albums),
            std::vector<std::string>{whole.front()});
  EXPECT_EQ(library_.albums_page("title", {}, 0, 1'000'000).albums.size(), whole.size());
  // With the largest offset, adding the limit would overflow, so the window has to come out empty
  // without relying on that sum.
  EXPECT_TRUE(library_.albums_page("title", {}, std::numeric_limits<std::int64_t>::max(), 3)
                  .albums.empty());
  // For the random order the offset is ignored: 500 lies far past the end, yet four albums are
  // drawn and the total is still that of the whole list.
  const AlbumsPage drawn = library_.albums_page("random", {}, 500, 4);
  EXPECT_EQ(drawn.albums.size(), 4u);
  EXPECT_EQ(drawn.total, static_cast<std::int64_t>(whole.size()));
}

TEST_F(ViewsTest, RandomOrderChangesAndHonoursTheLimit) {
  // Thirty more albums make 35 visible ones, enough that drawing the same 12 in the same order
  // again is practically impossible.
  for (int i = 0; i < 30; ++i)
    add_song(library_,
             {.path = "/r/" + std::to_string(i) + ".mp3", .album = "R" + std::to_string(i)});
  library_._rebuild_albums();
  const auto first = titles_of(library_.albums("random", 12));
  EXPECT_EQ(first.size(), 12u);
  // The titles here are distinct, so a set of 12 proves that no album was drawn twice.
  EXPECT_EQ(std::set<std::string>(first.begin(), first.end()).size(), 12u);
  bool changed = false;
  // Up to ten further draws are compared, stopping at the first that differs. The same albums in
  // another order count as a change too.
  for (int i = 0; i < 10 && !changed; ++i)
    changed = titles_of(library_.albums("random", 12)) != first;
  EXPECT_TRUE(changed);
}

TEST_F(ViewsTest, AlbumListsTracksInAlbumOrderWithoutHiddenRows) {
  add_song(library_, {.path = "/m/pop/d.mp3", .album = "Pop", .track_no = 1, .duration = 50});
  // Moves d.mp3 to the second disc. It has track number 1, so it would stand beside a.mp3 if the
  // disc were not compared first.
  library_._query("UPDATE tracks SET disc_no = 2 WHERE path = '/m/pop/d.mp3'");
  library_._rebuild_albums();
  const auto pop = library_.album(album_id("Pop"));
  ASSERT_TRUE(pop);
  // Disc 1 (missing) before disc 2; track 9999 (missing) last on its disc.
  EXPECT_EQ(titles_of(pop->tracks), (std::vector<std::string>{"a", "b", "c", "d"}));
  EXPECT_EQ(pop->album.track_count, 4);
  // Three tracks of 100 seconds each and the 50 of d.mp3.
  EXPECT_EQ(pop->album.duration, 350);

  const auto dup = library_.album(album_id("Dup"));
  ASSERT_TRUE(dup);
  EXPECT_EQ(titles_of(dup->tracks), std::vector<std::string>{"s"});
  EXPECT_EQ(dup->tracks.at(0).codec, "FLAC");
  EXPECT_EQ(dup->album.track_count, 1);
  // Only the FLAC's 200 seconds count; the hidden MP3 would add another 199 and make the track
  // count 2.
  EXPECT_EQ(dup->album.duration, 200);

  // Every track hidden: all are shown after all.
  const auto junk = library_.album(album_id("Junk"));
  ASSERT_TRUE(junk);
  EXPECT_EQ(junk->tracks.size(), 1u);
  // An id that no album has gives an empty result, not an error.
  EXPECT_FALSE(library_.album(99999));
}

TEST_F(ViewsTest, ArtistsGroupWithoutCase) {
  add_song(library_, {.path = "/a/1.mp3", .album = "One", .year = "1990", .artist = "ABBA"});
  library_._rebuild_albums();  // One gets the smallest id of the group
  add_song(library_, {.path = "/a/2.mp3", .album = "Two", .year = "1980", .artist = "Abba"});
  add_song(library_, {.path = "/a/3.mp3", .album = "aaa", .year = "1980", .artist = "abba"});
  // A track performed by ABBA on someone else's album.
  Song guest{.path = "/a/guest.mp3", .album = "Guests", .artist = "Various"};
  const auto guest_id = add_song(library_, guest);
  // Changes the performer only; the album still belongs to "Various". The track therefore appears
  // among the tracks of abba, while Guests is missing from her albums and from the album count of
  // 3.
  library_._query("UPDATE tracks SET artist = 'abba' WHERE id = ?", {Value(guest_id)});
  library_._rebuild_albums();

  const auto artists = library_.artists(Scope{"music", {}, {}});
  ASSERT_EQ(artists.size(), 3u);
  EXPECT_EQ(artists[0].name, "ABBA");  // spelled as on the album with the smallest id
  EXPECT_EQ(artists[0].album_count, 3);
  EXPECT_EQ(artists[0].album_id, album_id("One"));
  EXPECT_EQ(artists[1].name, "Artist");
  EXPECT_EQ(artists[2].name, "Various");

  const auto abba = library_.artist("aBbA", Scope{"all", {}, {}});
  // The name comes back as the caller wrote it, not in a spelling stored in the library.
  EXPECT_EQ(abba.name, "aBbA");
  // By year, then title without case: aaa and Two from 1980, then One from 1990.
  EXPECT_EQ(titles_of(abba.albums), (std::vector<std::string>{"aaa", "Two", "One"}));
  // Tracks by album title without case: aaa, Guests, One, Two.
  EXPECT_EQ(titles_of(abba.tracks), (std::vector<std::string>{"3", "guest", "1", "2"}));
}

TEST_F(ViewsTest, SearchIndexFollowsInsertsRenamesAndDeletes) {
  const auto id = add_song(
      library_,
      {.path = "/s/q.mp3", .album = "Quotes", .artist = "Zed", .title = "Say \"Hello\" Again"});
  add_song(library_, {.path = "/s/x.mp3", .album = "Other", .title = "Xylophone"});
  // Texts of three characters and more go through the trigram index; a quote is plain text there.
  EXPECT_EQ(titles_of(library_.search("\"hello\"").tracks),
            std::vector<std::string>{"Say \"Hello\" Again"});
  EXPECT_EQ(titles_of(library_.search("ylo").tracks), std::vector<std::string>{"Xylophone"});
  // Two characters are too few for a trigram, so this text has to be found without the index.
  EXPECT_EQ(titles_of(library_.search("xy").tracks), std::vector<std::string>{"Xylophone"});
  // Writes title and title_fold in one statement, since the search compares folded text and the
  // two columns have to agree. Afterwards "hello" must be gone and "goodbye" found, so both the
  // removal of the old index entry and the adding of the new one are checked.
  library_._query(
      "UPDATE tracks SET title = 'Goodbye', title_fold = corvane_fold('Goodbye') WHERE id = ?",
      {Value(id)});
  EXPECT_TRUE(library_.search("hello").tracks.empty());
  EXPECT_EQ(titles_of(library_.search("goodbye").tracks), std::vector<std::string>{"Goodbye"});
  library_._query("DELETE FROM tracks WHERE id = ?", {Value(id)});
  EXPECT_TRUE(library_.search("goodbye").tracks.empty());
  // Beyond ASCII, the folded columns decide: case and accents fold.
  add_song(library_, {.path = "/s/e.mp3", .album = "E", .title = "\xC3\x89lan"});  // Élan
  // Three spellings must reach the same title: capital É, small é and plain e. Genre filters are
  // stricter and keep non-ASCII letters as written.
  EXPECT_EQ(titles_of(library_.search("\xC3\x89LAN").tracks).size(), 1u);
  EXPECT_EQ(titles_of(library_.search("\xC3\xA9lan").tracks).size(), 1u);  // élan
  EXPECT_EQ(titles_of(library_.search("elan").tracks).size(), 1u);
}

TEST_F(ViewsTest, SearchIndexIsBuiltForAnExistingDatabase) {
  add_song(library_, {.path = "/s/r.mp3", .album = "Rare", .title = "Quixotic"});
  // A file written before the index existed: drop it and open again.
  library_._query("DROP TABLE tracks_search");
  Library reopened(dir_ / "library.db");
  // "xoti" lies in the middle of "Quixotic" and is long enough to need the index, so a match shows
  // that opening the file filled the new table from the rows already there.
  EXPECT_EQ(titles_of(reopened.search("xoti").tracks), std::vector<std::string>{"Quixotic"});
}

TEST_F(ViewsTest, SearchUsesLikeWithWildcards) {
  add_song(
      library_,
      {.path = "/s/1.mp3", .album = "Back in Black", .artist = "AC/DC", .title = "Hells Bells"});
  add_song(library_, {.path = "/s/2.mp3", .album = "Numbers", .title = "1000 Miles"});
  // Search also answers with albums, so the new ones must be in the albums table before "Back in
  // Black" can be found.
  library_._rebuild_albums();
  // Blanks around the text are trimmed and case is ignored; one text fills three groups here, with
  // the track and the album found through their artist.
  const auto acdc = library_.search("  ac/dc ");
  EXPECT_EQ(titles_of(acdc.tracks), std::vector<std::string>{"Hells Bells"});
  EXPECT_EQ(titles_of(acdc.albums), std::vector<std::string>{"Back in Black"});
  ASSERT_EQ(acdc.artists.size(), 1u);
  EXPECT_EQ(acdc.artists[0].name, "AC/DC");
  // "%" typed by the user is a wildcard.
  EXPECT_EQ(titles_of(library_.search("100%").tracks), std::vector<std::string>{"1000 Miles"});
  // The limit applies to each group.
  const auto all = library_.search("%", 2);
  EXPECT_EQ(all.tracks.size(), 2u);
  EXPECT_EQ(all.albums.size(), 2u);
  // Nine visible tracks from SetUp and the two added above make 11, all within the default limit
  // of 50.
  EXPECT_EQ(library_.search("%", 0).tracks.size(), 11u);  // below 1 means 50
  // In the scope only.
  EXPECT_TRUE(library_.search("hells", 50, Scope{"retro", {}, {}}).tracks.empty());
}

TEST_F(ViewsTest, GenreAndYearSelections) {
  // Builds a music scope through parse_scope, so the values are cleaned just as those of a real
  // request.
  const auto music = [](json genres, json years) {
    return parse_scope(json{{"scope", "music"}, {"genres", genres}, {"years", years}});
  };
  // "ROCK " is folded to "rock" and meets both the stored "Rock" of b and " rock" of a, so the
  // stored text is folded as well.
  EXPECT_EQ(sorted(titles_of(library_.all_tracks(music({"ROCK "}, json::array())))),
            (std::vector<std::string>{"a", "b"}));
  // The empty genre selects tracks without a genre (empty or NULL).
  library_._query("UPDATE tracks SET genre = NULL WHERE path = '/m/dup/s.flac'");
  EXPECT_EQ(sorted(titles_of(library_.all_tracks(music({""}, json::array())))),
            (std::vector<std::string>{"c", "s"}));
  // 1987, a dropped "87", and the empty year (empty, NULL, 0000, 19xx).
  library_._query("UPDATE tracks SET year = NULL WHERE path = '/m/dup/s.flac'");
  // Of the nine visible tracks only 1 (2001) and x (1990) are left out. a and b match 1987; c, 2,
  // s, y and z have no usable year. No scope is named, so retro and console tracks take part.
  EXPECT_EQ(
      sorted(titles_of(library_.all_tracks(parse_scope(json{{"years", {"1987", "87", ""}}})))),
      (std::vector<std::string>{"2", "a", "b", "c", "s", "y", "z"}));
  // Albums are listed when one of their tracks is visible.
  EXPECT_EQ(titles_of(library_.albums("title", 0, music({"jazz"}, json::array()))),
            std::vector<std::string>{});  // Mix is retro, so not a music album
  // Without the music scope Mix is listed through its one jazz MP3, although its other track does
  // not match.
  EXPECT_EQ(titles_of(library_.albums("title", 0, parse_scope(json{{"genres", {"jazz"}}}))),
            std::vector<std::string>{"Mix"});
}

TEST_F(ViewsTest, HostileFiltersSelectNothingAndChangeNothing) {
  // The object in third place is dropped but uses up one of the 300 items read. Two texts and g0
  // to g296 remain, which gives the 299 genres expected below.
  json genres = json::array({"x' OR '1'='1", "rock\"); DROP TABLE tracks; --", json{{"a", {1}}}});
  for (int i = 0; i < 10000; ++i) genres.push_back("g" + std::to_string(i));
  const Scope scope =
      parse_scope(json{{"scope", "all' OR 1=1 --"}, {"genres", genres}, {"years", genres}});
  EXPECT_EQ(scope.genres.size(), 299u);  // the first 300 items, one of them an object
  // The same list serves as years, and none of its texts is four digits; "g100" has the length but
  // not the digits. With no years left, the genres alone make the results empty.
  EXPECT_TRUE(scope.years.empty());
  EXPECT_TRUE(library_.all_tracks(scope).empty());
  EXPECT_TRUE(library_.albums("title' --", 10, scope).empty());
  EXPECT_TRUE(library_.artists(scope).empty());
  EXPECT_TRUE(library_.search("' OR 1=1 --", 5, scope).tracks.empty());
  // All 11 tracks are still there, the hidden ones included, so the table was neither dropped nor
  // changed.
  EXPECT_EQ(library_.stats().tracks, 11);
}

TEST_F(ViewsTest, FacetsOfTheBaseScope) {
  add_song(library_, {.path = "/m/pop/e.mp3", .album = "Pop", .genre = "ROCK", .year = ""});
  // The chosen genre and year must not narrow the facets: rock and 1987 are still offered though
  // jazz and 2001 are selected. Otherwise a choice would remove its own alternatives.
  const auto facets = library_.facets(parse_scope(json{{"genres", {"jazz"}}, {"years", {"2001"}}}));
  // Retro genres are left out; the empty genre comes last; label is the smallest spelling.
  EXPECT_EQ(facets.genres,
            (std::vector<GenreFacet>{{"jazz", "Jazz", 1}, {"rock", "ROCK", 3}, {"", "", 3}}));
  // Newest first; the empty value gathers "", "0000" and "19xx".
  EXPECT_EQ(facets.years, (std::vector<YearFacet>{{"2001", 1}, {"1990", 1}, {"1987", 2}, {"", 6}}));
  // Every offered value selects exactly the tracks it counts.
  for (const auto& genre : library_.facets(Scope{"music", {}, {}}).genres) {
    SCOPED_TRACE(genre.value);
    EXPECT_EQ(
        static_cast<std::int64_t>(
            library_.all_tracks(parse_scope(json{{"scope", "music"}, {"genres", {genre.value}}}))
                .size()),
        genre.count);
  }
  // The year counts do include retro tracks, so here the default scope is the right one. They add
  // up to 1 + 1 + 2 + 6 = 10, the number of visible tracks.
  for (const auto& year : facets.years) {
    SCOPED_TRACE(year.value);
    EXPECT_EQ(static_cast<std::int64_t>(
                  library_.all_tracks(parse_scope(json{{"years", {year.value}}})).size()),
              year.count);
  }
}

// Facets and list lengths are kept between calls; every kind of change to the content shows at
// the next call.
TEST_F(ViewsTest, KeptAnswersFollowEveryChange) {
  // Collects the genre values of the music scope as a set, so the steps below can ask for one
  // value without depending on order or counts.
  const auto genres = [&] {
    std::set<std::string> values;
    for (const auto& g : library_.facets(Scope{"music", {}, {}}).genres) values.insert(g.value);
    return values;
  };
  // Adds up the year facet. A track without a usable year counts under the empty value, so the sum
  // must equal the number of visible tracks and reveals an outdated facet.
  const auto tracks_counted = [&] {
    std::int64_t n = 0;
    for (const auto& y : library_.facets().years) n += y.count;
    return n;
  };
  // The windows' lengths against the whole lists, which are never kept.
  const auto lengths_hold = [&](const char* step) {
    // Names the step in the failure messages, as the same three checks run after each change.
    SCOPED_TRACE(step);
    EXPECT_EQ(library_.tracks_page({}, 0, 1).total,
              static_cast<std::int64_t>(library_.all_tracks().size()));
    EXPECT_EQ(library_.albums_page("title", {}, 0, 1).total,
              static_cast<std::int64_t>(library_.albums("title").size()));
    EXPECT_EQ(tracks_counted(), static_cast<std::int64_t>(library_.all_tracks().size()));
  };
  // Two calls without a change between them must agree. They also leave an answer to be kept, so
  // the following steps would notice if an outdated one were returned.
  EXPECT_EQ(genres(), genres());
  lengths_hold("at first");
  // A write through the library.
  library_._query("UPDATE tracks SET genre = 'Ska' WHERE path = '/m/pop/c.mp3'");
  library_._query("UPDATE tracks SET junk = 1 WHERE path = '/m/pop/b.mp3'");
  EXPECT_TRUE(genres().contains("ska"));
  lengths_hold("written");
  // Changes seen inside a transaction, then rolled back.
  library_._query("BEGIN");
  library_._query("UPDATE tracks SET genre = 'Polka' WHERE path = '/m/mix/1.mp3'");
  library_._query("DELETE FROM tracks WHERE path = '/m/dup/s.flac'");
  // This call fills the kept answers with uncommitted content, which makes the checks after the
  // rollback meaningful: "polka" must not survive there.
  EXPECT_TRUE(genres().contains("polka"));
  lengths_hold("in a transaction");
  library_._query("ROLLBACK");
  EXPECT_FALSE(genres().contains("polka"));
  EXPECT_TRUE(genres().contains("jazz"));
  lengths_hold("rolled back");
  // A commit by another connection to the file.
  {
    // The inner block closes this second connection before the checks. Its writes do not pass
    // through library_, which has to notice them from the file itself.
    Database other(dir_ / "library.db");
    other.exec("UPDATE tracks SET genre = 'Tango' WHERE path = '/m/pop/a.mp3'");
    other.exec("DELETE FROM tracks WHERE path = '/m/snes/z.spc'");
  }
  EXPECT_TRUE(genres().contains("tango"));
  lengths_hold("changed by another connection");
  // The hiding of junk.
  const std::int64_t hidden = tracks_counted();
  library_.set_hide_junk(false);
  // Two tracks are junk by now: the one from SetUp and b.mp3, marked earlier in this test.
  EXPECT_EQ(tracks_counted(), hidden + 2);
  lengths_hold("junk shown");
}

TEST_F(ViewsTest, FacetValuesOfLongAndAccentedGenresSelectTheirTracks) {
  // The blanks are trimmed and the 120 letters cut to 100, so the stored genre and the facet value
  // differ in length as well as in case. Selecting by the value works only if the stored text is
  // cleaned the same way.
  const std::string long_genre = "  " + std::string(120, 'G') + "  ";
  add_song(library_, {.path = "/g/1.mp3", .album = "G", .genre = long_genre});
  add_song(library_, {.path = "/g/2.mp3", .album = "G", .genre = "\xC3\x89lectro"});
  // Only ASCII letters are lowered, so this spelling and the one above both become
  // "\xC3\x89lectro" and share one facet value.
  add_song(library_, {.path = "/g/3.mp3", .album = "G", .genre = "\xC3\x89LECTRO"});
  for (const auto& genre : library_.facets(Scope{"music", {}, {}}).genres) {
    SCOPED_TRACE(genre.value);
    // Cleaning the label must give the value again, so either of them leads to the same tracks
    // when used as a filter.
    EXPECT_EQ(genre.value, genre_value(genre.label));
    EXPECT_EQ(
        static_cast<std::int64_t>(
            library_.all_tracks(parse_scope(json{{"scope", "music"}, {"genres", {genre.value}}}))
                .size()),
        genre.count);
  }
}

TEST_F(ViewsTest, CodecsOfEachGroup) {
  add_song(library_,
           {.path = "/m/amiga/w.sm", .album = "Amiga", .kind = "amiga", .codec = "SIDMON"});
  // The highest count comes first; MOD and TFMX tie at 1 and follow by codec name. PSID is missing
  // as its only track is hidden junk.
  EXPECT_EQ(library_.codecs("retro"),
            (std::vector<CodecCount>{
                {"SIDMON", "amiga", 2}, {"MOD", "module", 1}, {"TFMX", "amiga", 1}}));
  // An unknown group name is answered as "retro".
  EXPECT_EQ(library_.codecs("anything"), library_.codecs("retro"));
  EXPECT_EQ(library_.codecs("consoles"), (std::vector<CodecCount>{{"SPC", "game", 1}}));
  // Duplicates count; junk does not while it is hidden.
  EXPECT_EQ(library_.codecs("music"),
            (std::vector<CodecCount>{{"MP3", "audio", 5}, {"FLAC", "audio", 1}}));
  library_.set_hide_junk(false);
  // PSID joins SIDMON, MOD and TFMX once junk is shown.
  EXPECT_EQ(library_.codecs("retro").size(), 4u);
}

// Reduces tracks to their ids, keeping the order. Titles and paths can repeat, as two subsongs of
// one file do, so only ids prove that pages neither repeat nor skip a row.
std::vector<std::int64_t> ids_of(const std::vector<Track>& tracks) {
  std::vector<std::int64_t> ids;
  for (const auto& t : tracks) ids.push_back(t.id);
  return ids;
}

TEST_F(ViewsTest, TracksPagesFollowTheListOrderAcrossTheirBoundaries) {
  // Artists and albums compared without case, then disc (missing is 1), track (missing last),
  // path and subsong.
  add_song(library_, {.path = "/o/3.mp3", .album = "one", .track_no = 1, .artist = "beta"});
  add_song(library_, {.path = "/o/1.mp3", .album = "One", .track_no = 2, .artist = "Beta"});
  add_song(library_, {.path = "/o/9.mp3", .album = "One", .artist = "BETA"});
  // Subsong 2 is added before subsong 1 so that the order of insertion cannot pass for the
  // expected one.
  add_song(library_, {.path = "/o/2.sid",
                      .album = "One",
                      .kind = "sid",
                      .codec = "PSID",
                      .track_no = 2,
                      .subsong = 2,
                      .artist = "Beta"});
  add_song(library_, {.path = "/o/2.sid",
                      .album = "One",
                      .kind = "sid",
                      .codec = "PSID",
                      .track_no = 2,
                      .subsong = 1,
                      .artist = "Beta"});
  const auto second_disc =
      add_song(library_, {.path = "/o/0.mp3", .album = "One", .track_no = 1, .artist = "beta"});
  // Puts 0.mp3 on disc 2. Its path and track number would sort it early, yet it must come last
  // among the beta tracks.
  library_._query("UPDATE tracks SET disc_no = 2 WHERE id = ?", {Value(second_disc)});
  add_song(library_, {.path = "/o/a.mp3", .album = "Z", .artist = "alpha"});
  library_._rebuild_albums();
  // The songs added above have no genre, so the empty genre keeps them; SetUp's own tracks without
  // a genre are removed by the path check below.
  const auto beta = library_.all_tracks(parse_scope(json{{"scope", "all"}, {"genres", {""}}}));
  std::vector<std::string> paths;
  for (const auto& t : beta)
    if (t.path.starts_with("/o/")) paths.push_back(t.path + "#" + std::to_string(t.subsong));
  EXPECT_EQ(paths, (std::vector<std::string>{"/o/a.mp3#0", "/o/3.mp3#0", "/o/1.mp3#0", "/o/2.sid#1",
                                             "/o/2.sid#2", "/o/9.mp3#0", "/o/0.mp3#0"}));

  // The last entry adds a genre filter to the scope, so paging is also checked where the
  // conditions bind values.
  const json scopes[] = {"all", "music", "retro", "codec:SIDMON",
                         json{{"scope", "all"}, {"genres", {""}}}};
  for (const json& name : scopes) {
    SCOPED_TRACE(name.dump());
    const Scope scope = parse_scope(name);
    const auto whole = ids_of(library_.all_tracks(scope));
    for (const std::int64_t size : {1, 3, 4, 100}) {
      std::vector<std::int64_t> joined;
      for (std::int64_t offset = 0; offset < static_cast<std::int64_t>(whole.size());
           offset += size) {
        const TracksPage page = library_.tracks_page(scope, offset, size);
        EXPECT_EQ(page.total, static_cast<std::int64_t>(whole.size()));
        const auto ids = ids_of(page.tracks);
        joined.insert(joined.end(), ids.begin(), ids.end());
      }
      EXPECT_EQ(joined, whole) << "pages of " << size;
    }
    // Past the end: no tracks, the length still told.
    const TracksPage past = library_.tracks_page(scope, static_cast<std::int64_t>(whole.size()), 5);
    EXPECT_TRUE(past.tracks.empty());
    EXPECT_EQ(past.total, static_cast<std::int64_t>(whole.size()));
  }
  // Hidden junk and duplicates are left out of the window and its length alike.
  EXPECT_EQ(library_.tracks_page({}, 0, 100).total, 16);
  library_.set_hide_junk(false);
  library_.set_hide_dups(false);
  EXPECT_EQ(library_.tracks_page({}, 0, 100).total, 18);
}

TEST_F(ViewsTest, TracksPageLimitsAndOffsetsAreClamped) {
  // More tracks than one window may hold.
  library_._query(
      "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < ?) "
      "INSERT INTO tracks (path, mtime, title, artist, album_artist, album, album_key, "
      "added_at, kind, codec) "
      "SELECT '/many/' || i, 1, 'many ' || i, 'Many', 'Many', 'Many', 'many', 1, 'audio', 'MP3' "
      "FROM n",
      {Value(Library::MAX_TRACKS_PAGE + 10)});
  const auto whole = ids_of(library_.all_tracks());
  const std::int64_t total = static_cast<std::int64_t>(whole.size());
  const TracksPage most = library_.tracks_page({}, 0, 1'000'000'000);
  // The page is cut to the maximum, but its total still tells the full length, so a caller can see
  // that more pages follow.
  EXPECT_EQ(static_cast<std::int64_t>(most.tracks.size()), Library::MAX_TRACKS_PAGE);
  EXPECT_EQ(most.total, total);
  // Limits below 1 become 1 and the offset -20 becomes 0, so both calls return just the first
  // track.
  for (const std::int64_t limit : {0, -7}) {
    const TracksPage one = library_.tracks_page({}, -20, limit);
    EXPECT_EQ(ids_of(one.tracks), std::vector<std::int64_t>{whole.front()});
  }
  // A window that starts two places before the end returns those two rows, however large the
  // limit.
  EXPECT_EQ(ids_of(library_.tracks_page({}, total - 2, 1'000'000).tracks),
            std::vector<std::int64_t>(whole.end() - 2, whole.end()));
  EXPECT_TRUE(library_.tracks_page({}, std::numeric_limits<std::int64_t>::max(), 3).tracks.empty());
}

TEST_F(ViewsTest, StatsAreUnfiltered) {
  add_song(library_, {.path = "/t/1.mp3", .album = "T", .artist = "artist"});
  library_._rebuild_albums();
  // "Artist" and "artist" are two texts; every track and album counts.
  EXPECT_EQ(library_.stats(), (LibraryStats{12, 7, 2}));
}

}  // namespace
}  // namespace corvane::library
