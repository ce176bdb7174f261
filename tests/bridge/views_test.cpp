// The library views, plays, favorites and playlists through the bridge.

#include "bridge_fixture.hpp"

#include <gmock/gmock.h>

namespace corvane::bridge::testing {
namespace {

// Reads the library's views through the bridge and compares them with each other, with the library
// and with the media server's addresses. Plays, favorites and playlists are first changed through
// the same calls and then read back, so the order of the calls within a test matters. Paged and
// text answers are checked against the whole list as a tree. The calls mostly take their arguments
// as a JSON list by position, and a missing argument takes its default. The small helper here
// turns a list of tracks into its titles, for comparisons that depend on order.
std::vector<std::string> titles_of(const json& tracks) {
  std::vector<std::string> out;
  for (const auto& t : tracks) out.push_back(t["title"].get<std::string>());
  return out;
}

TEST_F(BridgeTest, NoPathEverLeavesTheBridge) {
  const std::int64_t b = id_of("Artist B/Second/b.mp3");
  const std::int64_t sid = sid_id(2);
  // Favorites, plays and a playlist are filled first, because the views built on them would
  // otherwise be empty and prove nothing.
  call("toggle_favorite", json{b});
  call("played", json{sid});
  const auto playlist = call("create_playlist", json{"Mix", json{b, sid}})["id"];
  const auto album = call("albums")[0]["id"];
  const auto artist = call("artists")[0]["name"];
  // Each view is listed with arguments that make it return at least one track.
  const std::vector<std::pair<std::string, json>> views = {
      {"tracks", json::array()},      {"album", json{album}},
      {"artist", json{artist}},       {"search", json{"o"}},
      {"subsongs", json{sid}},        {"favorites", json::array()},
      {"most_played", json::array()}, {"history", json::array()},
      {"playlist", json{playlist}},   {"folder_tracks", json{(retro() / "Hubbard").string()}},
      {"tracks_page", json::array()},
  };
  for (const auto& [name, args] : views) {
    const json result = call(name, args);
    EXPECT_FALSE(result.contains("error")) << name << " " << result.dump();
    // The search covers nested records too, so a path inside an album or a playlist would also be
    // found.
    EXPECT_FALSE(has_member(result, "path")) << name;
    int tracks = 0;
    // Tracks sit at different depths in these answers, so they are visited wherever they are, and
    // each must carry the members the page relies on.
    for_each_track(result, [&](const json& t) {
      ++tracks;
      for (const char* member :
           {"favorite", "plays", "album_id", "cover", "has_cover", "url", "compat_url"})
        EXPECT_TRUE(t.contains(member)) << name << " lacks " << member;
    });
    // Without this count, a view that returned no track would pass the checks above.
    EXPECT_GT(tracks, 0) << name;
  }
}

TEST_F(BridgeTest, ArtistsArtistAndTracks) {
  const json artists = call("artists");
  ASSERT_GE(artists.size(), 2u);
  // An artist has no picture of its own: the address is that of the album named in the record.
  for (const auto& a : artists)
    EXPECT_EQ(a["cover"], media_->cover_url(a["album_id"].get<std::int64_t>()));
  // The name is given in lower case and still finds "Artist A".
  const json artist = call("artist", json{"artist a"});
  ASSERT_EQ(artist["albums"].size(), 1u);
  EXPECT_EQ(artist["cover"], artist["albums"][0]["cover"]);
  EXPECT_EQ(titles_of(artist["tracks"]), (std::vector<std::string>{"01 Song", "02 Other"}));
  // An unknown artist is no error but a record without a cover.
  EXPECT_EQ(call("artist", json{"Nobody"})["cover"], nullptr);

  // 6 is the 3 music tracks and the 3 retro tracks that the next two calls count apart.
  EXPECT_EQ(call("tracks").size(), 6u);  // the hidden MP3 copy left out
  EXPECT_EQ(call("tracks", json{"retro"}).size(), 3u);
  // A scope can be a plain text, as above, or an object with a member "scope".
  EXPECT_EQ(call("tracks", json{{{"scope", "music"}}}).size(), 3u);
}

// Pages ask for a cover only where one is known or may be found: once the files of "Album One"
// were read in vain, its records, its tracks and its artist say so, while the retro album keeps
// its generated cover and "Artist B" its picture.
TEST_F(BridgeTest, RecordsSayWhetherAPictureIsKnown) {
  const auto album_of = [&](const std::string& title) {
    for (const auto& a : call("albums"))
      if (a["title"] == title) return a;
    return json();
  };
  const auto artist_named = [&](const std::string& name) {
    for (const auto& a : call("artists"))
      if (a["name"] == name) return a;
    return json();
  };
  // Nothing looked at yet: every album is worth asking for.
  for (const auto& a : call("albums")) EXPECT_EQ(a["has_cover"], true) << a["title"];
  const std::int64_t one = album_of("Album One")["id"];
  const std::int64_t second = album_of("Second")["id"];
  // Looking for the covers once settles whether there is one: "Album One" has none, "Second" has
  // one. Until then both count as worth asking for.
  covers_->get(one);
  covers_->get(second);

  EXPECT_EQ(album_of("Album One")["has_cover"], false);
  EXPECT_EQ(album_of("Album One")["cover"], media_->cover_url(one));  // `cover` stays
  EXPECT_EQ(album_of("Second")["has_cover"], true);
  EXPECT_EQ(call("album", json{one})["has_cover"], false);
  // In the list of artists the cover is null when no picture is known, while the single artist's
  // record below keeps the address and says it with has_cover alone.
  EXPECT_EQ(artist_named("Artist A"), (json{{"name", "Artist A"},
                                            {"album_count", 1},
                                            {"album_id", one},
                                            {"cover", nullptr},
                                            {"has_cover", false}}));
  // This artist's album has a picture, so the list gives its address.
  EXPECT_EQ(artist_named("Artist B")["cover"], media_->cover_url(second));
  EXPECT_EQ(artist_named("Artist B")["has_cover"], true);
  const json artist = call("artist", json{"artist a"});
  EXPECT_EQ(artist["has_cover"], false);
  EXPECT_EQ(artist["cover"], media_->cover_url(one));
  std::map<std::string, bool> tracks;
  int retro_tracks = 0;
  for (const auto& t : call("tracks")) {
    // Collected by title, so that one track of each album can be looked up after the loop.
    tracks[t["title"]] = t["has_cover"];
    if (t["kind"] == "sid") {
      ++retro_tracks;
      EXPECT_EQ(t["has_cover"], true);  // the retro album's generated cover
    }
  }
  EXPECT_EQ(tracks.at("02 Other"), false);
  EXPECT_EQ(tracks.at("b"), true);
  // Counted so that the check inside the loop is known to have run for the three retro tracks.
  EXPECT_EQ(retro_tracks, 3);
  // The text form of the whole library says the same.
  const json text = json::parse(api_->call_text("tracks", json::array()));
  // The text comes from a different call, so both are compared as parsed values, and the order of
  // members does not matter.
  EXPECT_EQ(text, call("tracks"));
  const json found = call("search", json{"artist"});
  ASSERT_FALSE(found["artists"].empty());
  EXPECT_TRUE(found["artists"][0].contains("has_cover"));
}

// The text form of a track list is the text of its tree, whatever the records hold.
TEST_F(BridgeTest, TrackListTextIsTheTextOfItsTree) {
  // One favorite and one play, so that the members added to the records do not all hold the same
  // values.
  call("toggle_favorite", json{id_of("Artist B/Second/b.mp3")});
  call("played", json{sid_id(2)});
  std::vector<library::Track> tracks = library_->all_tracks();
  ASSERT_GE(tracks.size(), 4u);
  // Each string holds one kind of character that needs care, so that none hides another.
  tracks[0].title = "say \"hi\"";
  // A backslash must be doubled in the text, or it would escape the character after it.
  tracks[0].artist = "back\\slash";
  tracks[0].album = "tab\there";
  tracks[0].genre = "\x01";
  tracks[1].artist = "Motörhead – ☃";
  // These two bytes can occur nowhere in UTF-8, so the text needs a replacement for them.
  tracks[2].album = "broken \xff\xfe utf-8";
  // A duration with a fraction, so that the number's written form is compared too.
  tracks[3].duration = 180.25;
  // A missing track number must come out the same way in both forms.
  tracks[3].track_no.reset();
  tracks[3].ephemeral = true;
  std::string text;
  api_->decorator().tracks_text(tracks, text);
  const json tree = api_->decorator().tracks(tracks);
  // The replacing handler is needed because the default one throws on the broken bytes. The false
  // keeps characters such as the snowman as they are instead of escaping them.
  EXPECT_EQ(text, tree.dump(-1, ' ', false, json::error_handler_t::replace));
  // The same comparison through the public call, this time with the library's own records instead
  // of the altered ones.
  EXPECT_EQ(api_->call_text("tracks", json::array()),
            call("tracks").dump(-1, ' ', false, json::error_handler_t::replace));
}

TEST_F(BridgeTest, SearchSkipsBlankTexts) {
  // The page gets every group even when nothing was searched, so it can read them without checking
  // first.
  const json empty = {{"tracks", json::array()},
                      {"albums", json::array()},
                      {"artists", json::array()},
                      {"more", {{"tracks", false}, {"albums", false}, {"artists", false}}}};
  EXPECT_EQ(call("search", json{"   "}), empty);
  EXPECT_EQ(call("search", json{""}), empty);
  EXPECT_EQ(call("search", json{nullptr}), empty);
  // Even a broken database is not touched for a blank text.
  library_->_query("DROP TABLE albums");
  // With the albums table gone a real search fails, as the next line shows; the empty answer here
  // proves that blank text is sorted out before the database is asked.
  EXPECT_EQ(call("search", json{" \t "}), empty);
  EXPECT_TRUE(call("search", json{"song"}).contains("error"));
}

TEST_F(BridgeTest, SearchFindsTracksAlbumsAndArtists) {
  const json found = call("search", json{"other"});
  EXPECT_EQ(titles_of(found["tracks"]), (std::vector<std::string>{"02 Other"}));
  EXPECT_TRUE(found["albums"].empty());
  const json albums = call("search", json{"album one"});
  ASSERT_EQ(albums["albums"].size(), 1u);
  EXPECT_TRUE(albums["albums"][0].contains("cover"));
  // The second argument is the scope.
  EXPECT_TRUE(call("search", json{"x", "retro"})["tracks"].empty());
  EXPECT_EQ(albums["more"], (json{{"tracks", false}, {"albums", false}, {"artists", false}}));
}

TEST_F(BridgeTest, TracksPageIsAWindowOfTheTracksList) {
  const json whole = call("tracks");
  ASSERT_EQ(whole.size(), 6u);
  // The same records as `tracks`, decoration included, from the offset on.
  const json page = call("tracks_page", json{"all", 1, 2});
  // Offset 1 and limit 2 give the second and third records, while the total still counts the whole
  // list.
  EXPECT_EQ(page, (json{{"total", 6}, {"tracks", {whole[1], whole[2]}}}));
  // Without arguments the page starts at 0 and its limit is large enough for these 6 tracks.
  EXPECT_EQ(call("tracks_page"), (json{{"total", 6}, {"tracks", whole}}));
  const json music = json{{"scope", "music"}};
  EXPECT_EQ(call("tracks_page", json{music, 0, 100})["tracks"], call("tracks", json{music}));
  // The total belongs to the scope: 3 retro tracks, although only one is left from offset 2 on.
  EXPECT_EQ(call("tracks_page", json{"retro", 2})["total"], 3);
  // Past the end, and limits below 1.
  EXPECT_EQ(call("tracks_page", json{"all", 6}), (json{{"total", 6}, {"tracks", json::array()}}));
  // A limit of 0 is raised to 1, so the first record still comes back; the negative limit below is
  // treated alike.
  EXPECT_EQ(call("tracks_page", json{"all", 0, 0})["tracks"], json::array({whole[0]}));
  EXPECT_EQ(call("tracks_page", json{"all", 0, -3})["tracks"], json::array({whole[0]}));
  // Bad positions and limits are refused with a message.
  EXPECT_EQ(call("tracks_page", json{"all", -1}),
            (json{{"error", "Position invalide dans la liste"}}));
  // A null limit is refused, although leaving the limit out is allowed.
  for (const json& args : {json{"all", "x"}, json{"all", 0, "many"}, json{"all", 0, nullptr},
                           json{"all", json::array()}})
    EXPECT_TRUE(call("tracks_page", args).contains("error")) << args.dump();
}

TEST_F(BridgeTest, AlbumsPageIsAWindowOfTheAlbumList) {
  const json whole = call("albums", json{"artist"});
  ASSERT_GE(whole.size(), 3u);
  // The offset and total are signed numbers in the JSON, so the size is converted once for all the
  // comparisons.
  const auto n = static_cast<std::int64_t>(whole.size());
  EXPECT_EQ(call("albums_page", json{"artist", 1, 2}),
            (json{{"total", n}, {"albums", {whole[1], whole[2]}}}));
  EXPECT_EQ(call("albums_page"), (json{{"total", n}, {"albums", call("albums")}}));
  // The scope is the fourth argument here but the third of albums, where null fills the second
  // place.
  EXPECT_EQ(call("albums_page", json{"title", 0, 100, "retro"})["albums"],
            call("albums", json{"title", nullptr, "retro"}));
  // An offset equal to the total is valid and gives an empty page; only a negative one is an
  // error.
  EXPECT_EQ(call("albums_page", json{"title", n}), (json{{"total", n}, {"albums", json::array()}}));
  EXPECT_EQ(call("albums_page", json{"title", -1}),
            (json{{"error", "Position invalide dans la liste"}}));
  for (const json& args : {json{"title", "x"}, json{"title", 0, "many"}})
    EXPECT_TRUE(call("albums_page", args).contains("error")) << args.dump();
}

TEST_F(BridgeTest, SearchGroupPagesOneGroup) {
  // "o" is in every title: 4 tracks (the hidden MP3 copy left out) by title.
  const json all = call("search_group", json{"o", "tracks"});
  ASSERT_TRUE(all.contains("items")) << all.dump();
  // The order of the full list is the reference for the page taken next.
  const auto titles = titles_of(all["items"]);
  EXPECT_EQ(all["more"], false);
  const json page = call("search_group", json{"o", "tracks", 1, 2});
  // Offset 1 and limit 2 cover the indexes 1 and 2, so the copied range ends before index 3.
  EXPECT_EQ(titles_of(page["items"]),
            std::vector<std::string>(titles.begin() + 1, titles.begin() + 3));
  // More is true just when a title exists at index 3 or beyond, so the expected value follows from
  // the full list.
  EXPECT_EQ(page["more"], titles.size() > 3);
  EXPECT_FALSE(page["items"][0].contains("path"));
  EXPECT_TRUE(page["items"][0].contains("has_cover"));
  // An offset far past the end gives an empty page that does not promise more.
  EXPECT_EQ(call("search_group", json{"o", "tracks", 99}),
            (json{{"items", json::array()}, {"more", false}}));
  EXPECT_EQ(call("search_group", json{"album one", "albums"})["items"].size(), 1u);
  EXPECT_EQ(call("search_group", json{"artist b", "artists"})["items"][0]["name"], "Artist B");
  // As in the plain search, blank text gives an empty result and no error.
  EXPECT_EQ(call("search_group", json{"  ", "albums"}),
            (json{{"items", json::array()}, {"more", false}}));
  // The refused name is repeated in the message.
  EXPECT_EQ(call("search_group", json{"o", "genres"}),
            (json{{"error", "Groupe de recherche inconnu : genres"}}));
  EXPECT_EQ(call("search_group", json{"o", "tracks", -1}),
            (json{{"error", "Position de recherche invalide"}}));
}

TEST_F(BridgeTest, NowPlayingHandsThePageStateToTheDesktop) {
  // Every state handed on is kept in order, so the number of entries also tells which calls
  // reached the desktop.
  std::vector<platform::NowPlaying> seen;
  api_->set_now_playing_sink([&](const platform::NowPlaying& state) { seen.push_back(state); });
  const std::string base = media_->base_url();
  // The inner braces make one object, the call's only argument. Of its values, 1500.7 ms becomes
  // 1500, the negative duration becomes 0, and the relative cover address is completed with the
  // server's base address.
  EXPECT_EQ(call("now_playing", json{{{"title", "T"},
                                      {"artist", "A"},
                                      {"album", "B"},
                                      {"cover", "/m/x/cover/1"},
                                      {"playing", true},
                                      {"position_ms", 1500.7},
                                      {"duration_ms", -3},
                                      {"can_next", true}}}),
            json::object());
  // An address that already starts with the server's base is kept as it is, and a playing value
  // that is not a boolean counts as false.
  EXPECT_EQ(call("now_playing", json{{{"cover", base + "/m/x/cover/2"}, {"playing", "yes"}}}),
            json::object());
  // A cover on another host is left out of the state instead of being handed on, and the rest
  // still arrives.
  EXPECT_EQ(call("now_playing", json{{{"cover", "http://example.org/c.jpg"}}}), json::object());
  // This address starts with a slash like a local path but names another host, so testing the
  // first character alone would not be enough.
  EXPECT_EQ(call("now_playing", json{{{"cover", "//example.org/c.jpg"}}}), json::object());
  // A call without a state is also handed on, as an inactive state.
  EXPECT_EQ(call("now_playing"), json::object());
  EXPECT_TRUE(call("now_playing", json{"playing"}).contains("error"));
  // Six calls were made; the one with a text instead of an object was refused and did not reach
  // the sink.
  ASSERT_EQ(seen.size(), 5u);
  EXPECT_EQ(seen[0], (platform::NowPlaying{true, "T", "A", "B", base + "/m/x/cover/1", true, 1500,
                                           0, true, false}));
  EXPECT_EQ(seen[1].art_url, base + "/m/x/cover/2");
  EXPECT_FALSE(seen[1].playing);
  EXPECT_EQ(seen[2].art_url, std::nullopt);
  EXPECT_EQ(seen[3].art_url, std::nullopt);
  EXPECT_FALSE(seen[4].active);
  // Taken back: nothing is handed on.
  api_->set_now_playing_sink(nullptr);
  // The call still succeeds without a sink, and the count below stays at 5.
  EXPECT_EQ(call("now_playing"), json::object());
  EXPECT_EQ(seen.size(), 5u);
}

TEST_F(BridgeTest, FacetsCodecsAndSubsongs) {
  const json facets = call("facets");
  EXPECT_TRUE(facets["genres"].is_array());
  EXPECT_TRUE(facets["years"].is_array());
  // Without a scope the codecs are those of the retro tracks; the music ones have to be asked for.
  EXPECT_EQ(call("codecs"), (json{{{"codec", "PSID"}, {"kind", "sid"}, {"count", 3}}}));
  EXPECT_EQ(call("codecs", json{"music"}).size(), 2u);  // FLAC and MP3

  const json songs = call("subsongs", json{sid_id(1)});
  ASSERT_EQ(songs.size(), 3u);
  // Songs are numbered from 1, so the entry at index 2 is song 3.
  EXPECT_EQ(songs[2]["subsong"], 3);
  EXPECT_EQ(songs[0]["url"],
            media_->track_url(*library_->track(songs[0]["id"].get<std::int64_t>())));
  // A track that is no retro file and an unknown id both give an empty list and no error.
  EXPECT_EQ(call("subsongs", json{id_of("Artist B/Second/b.mp3")}), json::array());
  EXPECT_EQ(call("subsongs", json{987654}), json::array());
}

TEST_F(BridgeTest, PlaysFavoritesMostPlayedAndHistory) {
  const std::int64_t b = id_of("Artist B/Second/b.mp3");
  const std::int64_t other = id_of("Artist A/Album One/02 Other.mp3");
  EXPECT_EQ(call("played", json{b}), (json{{"count", 1}}));
  // The id as text reaches the same track, so its count goes on to 2 instead of starting again.
  EXPECT_EQ(call("played", json{std::to_string(b)}), (json{{"count", 2}}));
  EXPECT_EQ(call("played", json{other}), (json{{"count", 1}}));
  // An unknown id is no error: the count is 0, and the lists read below hold only the two known
  // tracks.
  EXPECT_EQ(call("played", json{424242}), (json{{"count", 0}}));
  EXPECT_EQ(call("toggle_favorite", json{b}), (json{{"favorite", true}}));
  // The answer is false, since an unknown track cannot become a favorite.
  EXPECT_EQ(call("toggle_favorite", json{424242}), (json{{"favorite", false}}));

  const json most = call("most_played");
  ASSERT_EQ(most["tracks"].size(), 2u);
  // Two plays against one, so this track comes first although the other was played last.
  EXPECT_EQ(most["tracks"][0]["id"], b);
  EXPECT_EQ(most["tracks"][0]["plays"], 2);
  EXPECT_EQ(most["tracks"][0]["favorite"], true);
  EXPECT_TRUE(most["tracks"][0]["last_played"].is_number());
  EXPECT_EQ(call("most_played", json{0})["tracks"].size(), 1u);     // clamped to 1
  EXPECT_EQ(call("most_played", json{1000})["tracks"].size(), 2u);  // clamped to 200
  // A negative limit is raised to 1 here too.
  EXPECT_EQ(call("history", json{-5})["tracks"].size(), 1u);
  EXPECT_EQ(call("history", json{1000})["tracks"].size(), 2u);
  EXPECT_TRUE(call("history", json{"many"}).contains("error"));

  const json favorites = call("favorites");
  EXPECT_EQ(favorites["missing"], 0);
  ASSERT_EQ(favorites["tracks"].size(), 1u);
  EXPECT_EQ(favorites["tracks"][0]["plays"], 2);
  // The record that starts the page carries the number of favorites, which must follow the change.
  EXPECT_EQ(call("init")["favorites"], 1);
  EXPECT_EQ(call("toggle_favorite", json{b}), (json{{"favorite", false}}));
  // Toggling a second time takes the favorite away, and an empty list has no cover to show.
  EXPECT_EQ(call("favorites"),
            (json{{"tracks", json::array()}, {"missing", 0}, {"cover", nullptr}}));
}

TEST_F(BridgeTest, FavoritesOfLooseFilesResolveThroughTheScan) {
  fixtures::TempDir extra;
  // The copy goes into a folder that is not scanned during this test, so the library has no stored
  // record of it.
  fs::copy_file(music() / "Artist B/Second/b.mp3", extra / "loose.mp3");
  config_->set("music_folders", json{extra.path().string(), music().string()});
  const json folder = call("folder_tracks", json{extra.path().string()});
  const auto loose = folder["tracks"][0]["id"];
  // A file listed without having been scanned gets a negative id, which keeps it apart from stored
  // tracks.
  ASSERT_LT(loose.get<std::int64_t>(), 0);
  EXPECT_EQ(call("toggle_favorite", json{loose}), (json{{"favorite", true}}));
  // A fresh library (a new run) knows the loose file only through its path.
  library::Library fresh(dir_ / "library.db");
  fresh.set_retro_tools(&Collection::get().tools);
  // A second bridge over the fresh library, with the same settings and media server as the
  // fixture's own.
  Api api(*config_, fresh, *media_, Collection::get().tools);
  const json favorites = api.call("favorites", json::array());
  ASSERT_EQ(favorites["tracks"].size(), 1u) << favorites.dump();
  EXPECT_EQ(favorites["tracks"][0]["ephemeral"], true);
  EXPECT_EQ(favorites["tracks"][0]["favorite"], true);
  // With the file gone, the favorite is counted as missing instead of failing the call.
  fs::remove(extra / "loose.mp3");
  EXPECT_EQ(api.call("favorites", json::array())["missing"], 1);
}

TEST_F(BridgeTest, Playlists) {
  const std::int64_t b = id_of("Artist B/Second/b.mp3");
  const std::int64_t other = id_of("Artist A/Album One/02 Other.mp3");
  // Ids may be numbers or numeric texts, mixed in one list.
  const json created = call("create_playlist", json{"Road", json{b, std::to_string(other)}});
  ASSERT_TRUE(created["id"].is_number_integer()) << created.dump();
  const auto id = created["id"];
  // The unknown id is skipped and not counted. The playlist now holds b, other and b again, so a
  // track may occur twice.
  EXPECT_EQ(call("add_to_playlist", json{id, json{b, 999999}}), (json{{"added", 1}}));
  EXPECT_EQ(call("rename_playlist", json{id, "Route"}), json::object());

  const json list = call("playlists");
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0]["name"], "Route");
  EXPECT_EQ(list[0]["track_count"], 3);
  EXPECT_EQ(list[0]["cover"], media_->cover_url(list[0]["album_id"].get<std::int64_t>()));

  // The list names old positions: 2 and 0 are kept in that order and position 1 is dropped. Both
  // are the same track b, which leaves two entries.
  EXPECT_EQ(call("set_playlist_order", json{id, json{2, 0}}), json::object());
  const json playlist = call("playlist", json{id});
  EXPECT_EQ(playlist["name"], "Route");
  EXPECT_EQ(playlist["missing"], 0);
  ASSERT_EQ(playlist["tracks"].size(), 2u);
  EXPECT_EQ(playlist["tracks"][0]["id"], b);
  // Positions are numbered afresh from 0 after the change, not kept from the old order.
  EXPECT_EQ(playlist["tracks"][0]["position"], 0);
  EXPECT_EQ(playlist["tracks"][1]["position"], 1);
  EXPECT_EQ(playlist["cover"], playlist["tracks"][0]["cover"]);
  EXPECT_TRUE(playlist.contains("created_at") && playlist.contains("updated_at"));

  // A blank name is accepted and replaced by the default one, and the playlist starts without
  // tracks.
  const json empty = call("create_playlist", json{"  "});
  EXPECT_EQ(call("playlist", json{empty["id"]})["name"], "Nouvelle playlist");
  EXPECT_EQ(call("playlist", json{empty["id"]})["cover"], nullptr);
  EXPECT_EQ(call("delete_playlist", json{id}), json::object());
  EXPECT_EQ(call("playlist", json{id}), (json{{"error", "Playlist introuvable"}}));
  // Only the empty playlist is left, and having no track it has no cover.
  EXPECT_EQ(call("playlists")[0]["cover"], nullptr);
  // A deleted playlist is an error for the caller, not a count of 0 tracks added.
  EXPECT_TRUE(call("add_to_playlist", json{id, json{b}}).contains("error"));
}

TEST_F(BridgeTest, ToolsAndScan) {
  const json tools = call("tools");
  EXPECT_TRUE(tools["sid"].is_boolean());
  // The page receives the members in the order the tools are presented.
  const auto answer = nlohmann::ordered_json::parse(api_->call_text("tools", json::array()));
  std::vector<std::string> keys;
  for (const auto& [key, value] : answer.items()) keys.push_back(key);
  EXPECT_EQ(keys,
            (std::vector<std::string>{"modules", "sid", "amiga", "amiga_mode", "amiga_error",
                                      "game", "stream", "midi", "game_engine", "stream_engine"}));
  EXPECT_TRUE(tools["amiga"].is_boolean());  // the UADE test has run
  // A new file gives the scan something to find.
  fs::copy_file(music() / "Artist B/Second/b.mp3", music() / "Artist B/Second/copy.mp3");
  EXPECT_EQ(call("scan"), (json{{"started", true}}));
  // The call only starts the scan, so the test waits for its end before it removes the file and
  // reads the count.
  wait_for_scan(*library_);
  // The music folder is shared with other tests, so the copy must not stay behind.
  fs::remove(music() / "Artist B/Second/copy.mp3");
  // No second scan has run, so the removed copy still counts: the 6 listed tracks, the hidden MP3
  // and the copy make 8.
  EXPECT_EQ(call("status")["stats"]["tracks"], 8);
}

}  // namespace
}  // namespace corvane::bridge::testing
