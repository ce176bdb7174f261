// The function table, the error convention and argument conversion, through Api::call as the
// window and the remote API use it.

#include "bridge_fixture.hpp"

#include "util/language.hpp"
#include "util/log.hpp"

#include <gmock/gmock.h>

#include <fstream>

namespace corvane::bridge::testing {
namespace {

using ::testing::Contains;
using ::testing::Not;

// An argument list is bound by position before the body runs: [1] leaves out "b", which then takes
// its default 7, while [1, "x"] replaces it. The default sets no type, so a text is accepted in
// place of the number. Bad registrations are programming errors and throw from add itself instead
// of giving an error record.
TEST(FunctionTable, BindsDefaultsAndRefusesBadRegistrations) {
  FunctionTable table;
  table.add("echo", {arg("a"), arg("b", 7)}, [](const Args& a) {
    return json{{"a", a["a"]}, {"b", a["b"]}};
  });
  EXPECT_EQ(table.call("echo", json{1}), (json{{"a", 1}, {"b", 7}}));
  EXPECT_EQ(table.call("echo", json{1, "x"}), (json{{"a", 1}, {"b", "x"}}));
  // A second function under a name already taken is refused, so a registration cannot silently
  // replace an earlier one.
  EXPECT_THROW(table.add("echo", {}, [](const Args&) { return json(); }), std::logic_error);
  EXPECT_THROW(table.add("_private", {}, [](const Args&) { return json(); }), std::logic_error);
  // With binding by position, "b" can only be given after "a", so a default on "a" could never be
  // used. A required argument must come before the optional ones.
  EXPECT_THROW(table.add("order", {arg("a", 1), arg("b")}, [](const Args&) { return json(); }),
               std::logic_error);
}

// By default a body's exception does not leave call: it becomes a record with the single key
// "error". The text comes from what(), then from the type's name when what() is empty or when the
// thrown value is no std::exception at all.
TEST(FunctionTable, FailuresBecomeErrorRecordsWithTheirTextOrTypeName) {
  struct Silent : std::exception {
    const char* what() const noexcept override { return ""; }
  };
  FunctionTable table;
  table.add("fails", {}, [](const Args&) -> json { throw std::runtime_error("disque plein"); });
  table.add("silent", {}, [](const Args&) -> json { throw Silent(); });
  table.add("odd", {}, [](const Args&) -> json { throw 42; });
  EXPECT_EQ(table.call("fails", json::array()), (json{{"error", "disque plein"}}));
  const json silent = table.call("silent", json::array());
  // The name of a type local to a function also carries the scope around it, so only a part of the
  // text is compared.
  EXPECT_THAT(silent["error"].get<std::string>(), ::testing::HasSubstr("Silent"));
  // The thrown 42 has no what(), so its type is the only thing left to report, in readable form:
  // "int".
  EXPECT_EQ(table.call("odd", json::array()), (json{{"error", "int"}}));
}

// With Convention::raw, call does not turn an ArgumentError into a record, so the caller has to
// catch it. This covers errors found while binding as well as those raised when the body converts
// a value.
TEST(FunctionTable, RawFunctionsLetArgumentErrorsThrough) {
  FunctionTable table;
  table.add(
      "log_like", {arg("message"), arg("source", "PC")},
      [](const Args& a) {
        return json{{"m", a.text("message")}};
      },
      Convention::raw);
  // One argument is enough, since "source" falls back to its default.
  EXPECT_EQ(table.call("log_like", json{"x"}), (json{{"m", "x"}}));
  EXPECT_THROW(table.call("log_like", json::array()), ArgumentError);
  EXPECT_THROW(table.call("log_like", json{1, 2, 3}), ArgumentError);
  // The count is right here, so binding succeeds. The error comes from a.text("message") inside
  // the body, which refuses a number instead of turning it into text.
  EXPECT_THROW(table.call("log_like", json{42}), ArgumentError);
}

// A body added with add_text returns finished JSON text. call_text hands that text over and call
// gives the same content as a tree, so a caller may use either form whichever way the function was
// registered.
TEST(FunctionTable, TextBodiesAnswerTextAndTreesAlike) {
  FunctionTable table;
  table.add_text("listing", {arg("n")}, [](const Args& a) {
    if (a.id("n") < 0) throw std::runtime_error("négatif");
    return "[" + std::to_string(a.id("n")) + "]";
  });
  // The byte 0xFF is never valid in UTF-8, so this tree cannot be written as JSON text unchanged.
  table.add("tree", {}, [](const Args&) { return json{{"t", "\xff"}}; });
  EXPECT_EQ(table.call_text("listing", json{3}), "[3]");
  EXPECT_EQ(table.call("listing", json{3}), json::array({3}));
  // Failures, binding ones included, follow the error convention in both forms.
  for (const json& args : {json{-1}, json{"x"}, json::array()}) {
    // The three lists fail at different stages: -1 reaches the body's own throw, "x" fails in
    // a.id, and the empty list fails in binding. The record must be the same through both calls.
    const json record = json::parse(table.call_text("listing", args));
    EXPECT_TRUE(record.contains("error")) << args;
    EXPECT_EQ(table.call("listing", args), record);
  }
  // The invalid byte comes out as U+FFFD, the three bytes EF BF BD, instead of making the whole
  // answer fail.
  EXPECT_EQ(table.call_text("tree", json::array()), "{\"t\":\"\xEF\xBF\xBD\"}");
  EXPECT_TRUE(json::parse(table.call_text("missing", json::array())).contains("error"));
  // A function has either a tree body or a text body. With both set, add refuses it, so there is
  // never a question of which one answers.
  EXPECT_THROW(table.add(Function{"both",
                                  {},
                                  [](const Args&) { return json(); },
                                  Convention::wrapped,
                                  [](const Args&) { return "[]"; }}),
               std::logic_error);
}

// Numbers are cut towards zero, so 12.9 gives 12. A text may have spaces around it and a leading
// sign, but must otherwise be a whole number.
TEST(Arguments, IntegerConversion) {
  EXPECT_EQ(to_integer(json(12), "id"), 12);
  EXPECT_EQ(to_integer(json(-3), "id"), -3);
  EXPECT_EQ(to_integer(json(12.9), "id"), 12);
  EXPECT_EQ(to_integer(json(" 42 "), "id"), 42);
  EXPECT_EQ(to_integer(json("+7"), "id"), 7);
  // "1.5" is refused as text although the number 12.9 is accepted. true does not count as 1. The
  // last three values do not fit a signed 64-bit integer, and since casting an out-of-range double
  // is undefined in C++, the range has to be checked before the conversion.
  for (const json& bad :
       {json("12a"), json(""), json("1.5"), json(nullptr), json(true), json::array({1}),
        json::object(), json(1e300), json(std::numeric_limits<std::uint64_t>::max()),
        json("99999999999999999999")})
    EXPECT_THROW(to_integer(bad, "id"), ArgumentError) << bad.dump();
}

// This list is the contract with the callers: adding, renaming or removing a function means
// changing both the names and the count below.
TEST_F(BridgeTest, TheTableHoldsThePublicFunctionsOnly) {
  const auto names = api_->function_names();
  for (const char* name : {"init",
                           "status",
                           "scan",
                           "albums",
                           "album",
                           "artists",
                           "artist",
                           "tracks",
                           "search",
                           "facets",
                           "codecs",
                           "subsongs",
                           "played",
                           "toggle_favorite",
                           "favorites",
                           "most_played",
                           "history",
                           "tools",
                           "playlists",
                           "playlist",
                           "create_playlist",
                           "rename_playlist",
                           "delete_playlist",
                           "add_to_playlist",
                           "set_playlist_order",
                           "browse",
                           "folder_tracks",
                           "file_track_ids",
                           "open_files",
                           "choose_folder",
                           "add_folder",
                           "remove_folder",
                           "set_volume",
                           "set_language",
                           "remote_status",
                           "set_remote",
                           "set_remote_port",
                           "remote_new_code",
                           "remote_revoke",
                           "prepare",
                           "sonos_discover",
                           "sonos_players",
                           "sonos_set_group",
                           "sonos_volumes",
                           "sonos_set_member_volume",
                           "sonos_eq",
                           "sonos_set_eq",
                           "sonos_play",
                           "sonos_command",
                           "sonos_state",
                           "sonos_release",
                           "file_info",
                           "legacy_details",
                           "lyrics",
                           "set_mini",
                           "set_fullscreen",
                           "set_max_instances",
                           "set_hide_junk",
                           "set_hide_duplicates",
                           "set_mini_visualizer",
                           "set_online_lyrics",
                           "set_equalizer",
                           "set_legacy_option",
                           "cache_info",
                           "set_legacy_cache",
                           "clear_legacy_cache",
                           "export_backup",
                           "import_backup",
                           "cancel_import",
                           "export_plays",
                           "import_plays",
                           "restart",
                           "set_elite",
                           "youtube_open",
                           "youtube_set_output",
                           "set_debug_log",
                           "debug_tail",
                           "export_debug_log",
                           "log_event",
                           "set_demo_covers",
                           "set_online_covers",
                           "rescan_covers",
                           "export_playlist",
                           "import_playlist",
                           "outputs_discover",
                           "output_play",
                           "output_command",
                           "output_state",
                           "output_players",
                           "output_set_group",
                           "output_volumes",
                           "output_set_member_volume",
                           "output_release",
                           "search_group",
                           "now_playing",
                           "tracks_page",
                           "albums_page"})
    EXPECT_THAT(names, Contains(name));
  // The loop above checks 97 distinct names. The table refuses duplicates, so an equal size means
  // that nothing beyond the list is registered.
  EXPECT_EQ(names.size(), 97u);
  for (const auto& name : names) EXPECT_NE(name.front(), '_');
}

// Whatever is wrong with the arguments, the caller gets an object holding one text under "error",
// never an exception. The same failure must also leave a line in the log, which is why the log is
// switched on first.
TEST_F(BridgeTest, BadCallsGiveErrorRecordsAndAWarning) {
  log().configure(dir_ / "debug.log", true);
  // Each pair is a function and its argument list. The size cases sit just one above
  // MAX_TEXT_ARGUMENT and MAX_ID_LIST. The text with a NUL needs its length 3 given, because a
  // plain literal would end at the NUL and become a valid "a".
  const std::vector<std::pair<std::string, json>> bad = {
      {"album", json::array()},                                   // missing argument
      {"album", json{1, 2}},                                      // too many
      {"album", json{"abc"}},                                     // not an id
      {"album", json{json::object()}},                            // wrong type
      {"albums", json{"title", "ten"}},                           // limit not a number
      {"album", json::object()},                                  // arguments not a list
      {"artist", json{std::string("a\0b", 3)}},                   // NUL in a text
      {"played", json{json::array({1})}},                         // a list for an id
      {"add_to_playlist", json{1, "nope"}},                       // ids not a list
      {"add_to_playlist", json{1, json{1, "x", 3}}},              // a bad id in the list
      {"artist", json{std::string(MAX_TEXT_ARGUMENT + 1, 'a')}},  // a text too long
      {"add_to_playlist", json{1, json(std::vector<int>(MAX_ID_LIST + 1, 1))}},  // too many ids
  };
  for (const auto& [name, args] : bad) {
    const json result = call(name, args);
    ASSERT_TRUE(result.is_object()) << name << " " << args.dump();
    EXPECT_EQ(result.size(), 1u) << result.dump();
    EXPECT_TRUE(result.contains("error") && result["error"].is_string()) << result.dump();
  }
  // An unknown name goes through the same convention as a bad argument, and the message repeats
  // the name that was asked for.
  EXPECT_EQ(call("no_such_function"), (json{{"error", "fonction inconnue : no_such_function"}}));
  EXPECT_TRUE(call("_private").contains("error"));
  // The lines are read before the log is switched off. 200 is well above the 14 calls made here,
  // so the early warning for "abc" should still be among them.
  const auto lines = log().tail(200);
  log().configure(dir_ / "debug.log", false);
  bool found = false;
  // The log line puts the function name before the converter's message, while the record for the
  // same call holds only the "album_id" part. Searching for a substring ignores whatever else the
  // log writes on the line.
  for (const auto& line : lines)
    found =
        found || line.find("album : album_id : entier attendu, reçu : texte") != std::string::npos;
  EXPECT_TRUE(found) << "no warning line \"album : <message>\"";
}

// The text is chosen when the error is raised, so one Api object answers in either language after
// set_language. French puts a space before the colon and English does not.
TEST_F(BridgeTest, ArgumentErrorsSpeakTheInterfaceLanguage) {
  // The limits are written out as 65536 and 100000 in the expected texts below, so changing
  // MAX_TEXT_ARGUMENT or MAX_ID_LIST means changing those texts too.
  const std::string too_long = std::to_string(MAX_TEXT_ARGUMENT + 1);
  // Errors about the list as a whole start with the function name. Errors about one value start
  // with the argument name, as a converter such as to_integer is given only the value and that
  // name.
  const struct {
    std::string function;
    json args;
    std::string french;
    std::string english;
  } cases[] = {
      {"album", json::array(), "album : argument manquant : album_id",
       "album: missing argument: album_id"},
      {"album", json{1, 2}, "album : au plus 1 argument(s), 2 reçu(s)",
       "album: at most 1 argument(s), got 2"},
      {"album", json::object(), "album : liste d'arguments attendue",
       "album: expected a list of arguments"},
      {"album", json{"abc"}, "album_id : entier attendu, reçu : texte",
       "album_id: expected integer, got text"},
      {"played", json{json::array({1})}, "track_id : entier attendu, reçu : liste",
       "track_id: expected integer, got list"},
      {"add_to_playlist", json{1, json::object()}, "track_ids : liste attendu, reçu : objet",
       "track_ids: expected list, got object"},
      {"add_to_playlist", json{1, json(std::vector<int>(MAX_ID_LIST + 1, 1))},
       "track_ids : au plus 100000 éléments, 100001 reçus",
       "track_ids: at most 100000 items, got 100001"},
      {"artist", json{std::string("a\0b", 3)}, "name : caractère NUL refusé",
       "name: NUL character refused"},
      {"artist", json{std::string(MAX_TEXT_ARGUMENT + 1, 'a')},
       "name : texte trop long (" + too_long + " octets, au plus 65536)",
       "name: text too long (" + too_long + " bytes, at most 65536)"},
      {"set_equalizer", json{true, 3}, "bands : liste attendue", "bands: expected a list"},
      {"now_playing", json{5}, "now_playing : state doit être un objet ou null",
       "now_playing: state must be an object or null"},
  };
  for (const auto& c : cases) {
    // The message in the other language is printed on failure, to show which case broke.
    EXPECT_EQ(call(c.function, c.args), (json{{"error", c.french}})) << c.english;
    // The language is shared state outside the Api object. It goes back to "fr" before the next
    // round, whose first check expects French.
    set_language("en");
    EXPECT_EQ(call(c.function, c.args), (json{{"error", c.english}})) << c.french;
    set_language("fr");
  }
}

// An id that matches nothing is a normal answer, for instance after a deletion elsewhere, so it
// gives a record but no warning. The log is on during the calls, so a missing line means nothing
// was written, not that it was dropped.
TEST_F(BridgeTest, ExpectedConditionsAreErrorRecordsWithoutALogLine) {
  log().configure(dir_ / "debug.log", true);
  EXPECT_EQ(call("album", json{999999}), (json{{"error", "Album introuvable"}}));
  // The id is given as text and still converts, so the failure comes from the lookup and not from
  // the argument.
  EXPECT_EQ(call("playlist", json{"999999"}), (json{{"error", "Playlist introuvable"}}));
  const auto lines = log().tail(200);
  log().configure(dir_ / "debug.log", false);
  for (const auto& line : lines) EXPECT_EQ(line.find("introuvable"), std::string::npos) << line;
}

// An exception from the database follows the same path as any other failure of a body.
TEST_F(BridgeTest, ADatabaseFailureBecomesAnErrorRecord) {
  // A damaged database: the table of favorites is gone.
  const std::int64_t album =
      *library_->album_id_for_key(library_->track(id_of("Artist B/Second/b.mp3"))->album_key);
  // The album id is looked up before the table is dropped, so the set-up cannot fail on the damage
  // it causes. All three functions below need the table: one lists it, init counts it and album
  // marks its tracks from it.
  library_->_query("DROP TABLE favorites");
  for (const auto& [name, args] : std::vector<std::pair<std::string, json>>{
           {"favorites", json::array()}, {"init", json::array()}, {"album", json{album}}}) {
    const json result = call(name, args);
    // ASSERT stops here because reading a missing key of a const json object is undefined in this
    // library.
    ASSERT_TRUE(result.contains("error")) << name << " " << result.dump();
    EXPECT_EQ(result.size(), 1u);
    EXPECT_THAT(result["error"].get<std::string>(), ::testing::HasSubstr("favorites"));
    // SQLite's own words only: the statement stays in the log.
    EXPECT_THAT(result["error"].get<std::string>(), ::testing::Not(::testing::HasSubstr("SELECT")));
  }
}

// init gives the page what it needs at the start, and status is the smaller answer for asking
// again later. Their shared parts must agree as long as nothing changes in between.
TEST_F(BridgeTest, InitAndStatus) {
  const json init = call("init");
  EXPECT_EQ(init["settings"]["music_folders"], (json{music().string(), retro().string()}));
  EXPECT_EQ(init["settings"]["port"], 8765);
  EXPECT_EQ(init["stats"], (json{{"tracks", 7}, {"albums", 3}, {"artists", 3}}));
  EXPECT_EQ(init["scan"]["scanning"], false);
  EXPECT_TRUE(init["tools"].contains("sid"));
  EXPECT_EQ(init["lang"], "fr");
  EXPECT_EQ(init["version"], "0.13.0");
  EXPECT_EQ(init["junk"], 0);
  // The one duplicate is the MP3 copy of "01 Song", which also exists as FLAC.
  EXPECT_EQ(init["dups"], 1);
  EXPECT_EQ(init["favorites"], 0);

  // The "ui" stamp is the version followed by the modification time of web/index.html in Unix
  // seconds. Fixing the time makes it predictable, and from_sys is needed because the file clock
  // may count from another epoch than the system clock.
  fs::last_write_time(dir_ / "web/index.html",
                      fs::file_time_type::clock::from_sys(
                          std::chrono::sys_seconds(std::chrono::seconds(1700000000))));
  const json status = call("status");
  EXPECT_EQ(status["stats"], init["stats"]);
  EXPECT_EQ(status["scan"]["scanning"], false);
  EXPECT_EQ(status["covers"]["running"], false);
  // The key is left out altogether here, not sent as false.
  EXPECT_FALSE(status["covers"].contains("offline"));
  EXPECT_EQ(status["ui"], "0.13.0-1700000000");
  // The page learns which functions it can call from init. JSON arrays compare in order, so the
  // order must match too.
  EXPECT_EQ(init["functions"], json(api_->function_names()));
}

// Without the file there is no time to read. The stamp falls back to 0 and status still answers in
// full instead of giving an error record.
TEST_F(BridgeTest, UiStampIsZeroWithoutTheFolder) {
  fs::remove_all(dir_ / "web");
  EXPECT_EQ(call("status")["ui"], "0.13.0-0");
}

// The library knows nothing of URLs, so the bridge adds covers, links and marks to its rows before
// they leave.
TEST_F(BridgeTest, AlbumsAndAlbumAreDecorated) {
  const json albums = call("albums");
  ASSERT_EQ(albums.size(), 3u);
  EXPECT_EQ(albums[0]["title"], "Album One");
  for (const auto& album : albums)
    EXPECT_EQ(album["cover"], media_->cover_url(album["id"].get<std::int64_t>()));
  EXPECT_EQ(call("albums", json{"title", 1}).size(), 1u);
  // The limit accepts a number written as text, by the same conversion as ids.
  EXPECT_EQ(call("albums", json{"title", "2"}).size(), 2u);
  // null stands for "no limit" and lets the third argument be given. to_integer refuses null, so
  // it has to be caught before the conversion.
  EXPECT_EQ(call("albums", json{"title", nullptr, "retro"}).size(), 1u);

  const auto album_id = albums[0]["id"].get<std::int64_t>();
  const json album = call("album", json{std::to_string(album_id)});
  EXPECT_EQ(album["id"], album_id);
  EXPECT_EQ(album["cover"], media_->cover_url(album_id));
  ASSERT_EQ(album["tracks"].size(), 2u);  // the MP3 copy of "01 Song" is hidden
  for (const auto& t : album["tracks"]) {
    // The place of the file on disk stays on this side; the page reaches the file through "url".
    EXPECT_FALSE(t.contains("path"));
    EXPECT_EQ(t["album_id"], album_id);
    EXPECT_EQ(t["favorite"], false);
    EXPECT_EQ(t["plays"], 0);
    EXPECT_EQ(t["cover"], media_->cover_url(album_id));
    // This equality holds because neither visible track is a hidden duplicate. For one of those
    // the URL belongs to another row, as the next test shows.
    EXPECT_EQ(t["url"], media_->track_url(*library_->track(t["id"].get<std::int64_t>())));
    EXPECT_TRUE(t.contains("compat_url"));
  }
}

// A favorite may point at a copy that the lists hide. The entry must stay as the user marked it,
// while playback uses the preferred file.
TEST_F(BridgeTest, AHiddenDuplicateKeepsItsRecordButPlaysTheBetterCopy) {
  const std::int64_t mp3 = id_of("Artist A/Album One/01 Song.mp3");
  const std::int64_t flac = id_of("Artist A/Album One/01 Song.flac");
  // "dup" on the hidden row holds the id of the copy that is kept, here the FLAC. The rest of the
  // test has no meaning without that link, hence ASSERT.
  ASSERT_EQ(library_->track(mp3)->dup, flac);
  call("toggle_favorite", json{mp3});
  const json favorites = call("favorites");
  ASSERT_EQ(favorites["tracks"].size(), 1u);
  const json& t = favorites["tracks"][0];
  // The id and codec are still those of the MP3, so another toggle with this id reaches the same
  // favorite. Only "url" is taken from the FLAC.
  EXPECT_EQ(t["id"], mp3);
  EXPECT_EQ(t["codec"], "MP3");
  EXPECT_EQ(t["favorite"], true);
  EXPECT_EQ(t["url"], media_->track_url(*library_->track(flac)));
  EXPECT_NE(t["url"], media_->track_url(*library_->track(mp3)));
  EXPECT_EQ(favorites["cover"], t["cover"]);

  // With duplicates shown, each copy plays itself.
  library_->set_hide_dups(false);
  EXPECT_EQ(call("favorites")["tracks"][0]["url"], media_->track_url(*library_->track(mp3)));
}

// Two tracks share one album key and the third has another, so three tracks need two lookups. The
// new library holds no albums, so a key that finds nothing must be remembered as well, or the
// count would be 3.
TEST(Decorator, LooksEachAlbumUpOnceAndReadsMarksOnce) {
  // Locals are destroyed in reverse order: the server goes before the library it was given, and
  // the folder with the database goes last.
  fixtures::TempDir dir;
  library::Library library(dir / "library.db");
  server::MediaServer::Options options;
  options.address = "127.0.0.1";
  server::MediaServer media(library, 0, options);
  library::Track t;
  t.path = "/m/a.mp3";
  t.album_key = "x\x1fy";
  t.kind = "audio";
  library::Track other = t;
  other.path = "/m/b.mp3";
  library::Track nowhere = t;
  nowhere.path = "/m/c.mp3";
  // The literal is split because a hex escape takes every hex digit that follows: in one piece,
  // the "a" of "album" would become part of the escape. The key "x\x1fy" above needs no split, as
  // "y" is not a hex digit.
  nowhere.album_key =
      "no\x1f"
      "album";
  Decorator decorator(library, media);
  const json tracks = decorator.tracks({t, other, nowhere});
  EXPECT_EQ(decorator.album_lookups(), 2);
  // A track without a known album keeps both keys, with null in them, so the page can test the
  // value and need not check whether the key exists.
  EXPECT_EQ(tracks[2]["album_id"], nullptr);
  EXPECT_EQ(tracks[2]["cover"], nullptr);
  EXPECT_EQ(tracks[0]["compat_url"], nullptr);
  EXPECT_FALSE(has_member(tracks, "path"));
}

}  // namespace
}  // namespace corvane::bridge::testing
