// Settings of the settings page through the bridge: validation and clamping, the retro cache
// through the renderer's functions, the debug log and the elite mode, covers, and what the
// window-only functions do without a window.

#include "bridge_fixture.hpp"

#include "platform/window_controls.hpp"
#include "util/log.hpp"
#include "video/fake_window.hpp"

#include <gmock/gmock.h>

#include <thread>

namespace corvane::bridge::testing {
namespace {

TEST_F(BridgeTest, SettingsAreValidatedAndClamped) {
  for (const auto& [given, stored] : std::vector<std::pair<json, int>>{
           {9, 5}, {"3", 3}, {0, 1}, {-4, 1}, {"many", 1}, {json(nullptr), 1}, {2.9, 2}}) {
    // The range is 1 to 5: 9 comes down to 5, and 0 and -4 go up to 1. The text "3" counts as 3,
    // 2.9 loses its fraction, and what is not a number becomes 1.
    EXPECT_EQ(call("set_max_instances", json{given}), (json{{"max_instances", stored}})) << given;
    // A second Config reads the file again, so this checks what reached the disk and not just the
    // value in memory.
    EXPECT_EQ(Config(dir_ / "config.json").get("max_instances"), stored);
  }

  // Seven bands are given and the first five are kept; the surplus is dropped without an error.
  EXPECT_EQ(call("set_equalizer", json{true, {1, 2, 3, 4, 5, 6, 7}}), json::object());
  EXPECT_EQ(config_->get("equalizer"),
            (json{{"enabled", true}, {"bands", {1.0, 2.0, 3.0, 4.0, 5.0}}}));
  // Each band is held between -12 and 12, number or numeric text alike, and the three bands not
  // given become 0.
  EXPECT_EQ(call("set_equalizer", json{false, {20, "-20"}}), json::object());
  EXPECT_EQ(config_->get("equalizer"),
            (json{{"enabled", false}, {"bands", {12.0, -12.0, 0.0, 0.0, 0.0}}}));
  // Bands that are no list, or a band that is no number, are refused as a whole rather than read
  // as 0.
  EXPECT_TRUE(call("set_equalizer", json{true, "loud"}).contains("error"));
  EXPECT_TRUE(call("set_equalizer", json{true, {"x"}}).contains("error"));

  const json unknown{{"error", "Réglage inconnu"}};
  EXPECT_EQ(call("set_legacy_option", json{"legacy_loops", "3"}), json::object());
  EXPECT_EQ(config_->get("legacy_loops"), 3);
  // Unlike the number of instances, these values are refused and not clamped: 0 and 11 are out of
  // range, and true and 2.5 are not whole numbers. The long run of digits must not overflow into a
  // valid value, and "port" shows that the call cannot write other settings.
  for (const auto& [key, value] :
       std::vector<std::pair<json, json>>{{"legacy_loops", 11},
                                          {"legacy_loops", "0"},
                                          {"legacy_loops", "99999999999999999999"},
                                          {"legacy_loops", true},
                                          {"legacy_loops", 2.5},
                                          {"legacy_clock", "secam"},
                                          {"amiga_led", true},
                                          {"amiga_reverse", "yes"},
                                          {"port", 80},
                                          {5, 5}})
    EXPECT_EQ(call("set_legacy_option", json{key, value}), unknown) << key << value;
  // The 3 stored before the loop is still there, so a refused value leaves the old one alone.
  EXPECT_EQ(config_->get("legacy_loops"), 3);
  EXPECT_EQ(call("set_legacy_option", json{"legacy_clock", "ntsc"}), json::object());
  EXPECT_EQ(call("set_legacy_option", json{"legacy_3d", true}), json::object());
  EXPECT_EQ(config_->get("legacy_clock"), "ntsc");
  EXPECT_EQ(config_->get("legacy_3d"), true);

  // The answer tells the page how many entries the rule concerns, even when hiding is being
  // switched off.
  EXPECT_EQ(call("set_hide_junk", json{false}), (json{{"hidden", library_->junk_count()}}));
  EXPECT_FALSE(library_->hide_junk());
  EXPECT_EQ(config_->get("hide_legacy_in_music_folders"), false);
  EXPECT_EQ(call("set_hide_duplicates", json{true})["hidden"], 1);  // the MP3 beside its FLAC
  EXPECT_TRUE(library_->hide_dups());
  EXPECT_EQ(call("set_online_lyrics", json{false}), json::object());
  EXPECT_EQ(config_->get("online_lyrics"), false);
  EXPECT_TRUE(call("set_mini_visualizer", json{"no"}).contains("error"));
}

TEST_F(BridgeTest, TheRetroCacheGoesThroughTheRenderersFunctions) {
  // No renderer: nothing cached.
  EXPECT_EQ(call("cache_info"), (json{{"legacy_mb", 0},
                                      {"hd_mb", 0},
                                      {"limit_mb", 1024},
                                      {"sizes", {256, 512, 1024, 2048, 5120}}}));
  EXPECT_EQ(call("clear_legacy_cache")["removed"], 0);

  // Both are written by the callbacks below, which shows when the bridge calls the renderer and
  // with what.
  std::int64_t trimmed_to = 0;
  int options_changed = 0;
  RenderCache cache;
  // The two sizes are chosen together: 2.5 gives 2 and 3.5 gives 4. Rounding halves up would give
  // 3 for the first, and cutting the fraction would give 3 for the second.
  cache.legacy_bytes = [] { return std::uint64_t{5} * 1024 * 1024 / 2; };  // 2.5 MiB: to even
  cache.hd_bytes = [] { return std::uint64_t{7} * 1024 * 1024 / 2; };      // 3.5 MiB: to even
  cache.trim_legacy = [&](std::int64_t mb) { trimmed_to = mb; };
  cache.clear_legacy = [] { return std::int64_t{4}; };
  cache.options_changed = [&] { ++options_changed; };
  api_->set_render_cache(cache);

  // 1000 is a number but not one of the sizes cache_info offers, so it is refused like a text, and
  // the check on trimmed_to below shows that nothing was trimmed.
  EXPECT_EQ(call("set_legacy_cache", json{1000}), (json{{"error", "Réglage inconnu"}}));
  EXPECT_EQ(call("set_legacy_cache", json{"lots"}), (json{{"error", "Réglage inconnu"}}));
  EXPECT_EQ(trimmed_to, 0);
  // An accepted limit is stored, trims the cache at once and answers the same record as
  // cache_info.
  const json info = call("set_legacy_cache", json{2048});
  EXPECT_EQ(trimmed_to, 2048);
  EXPECT_EQ(info["limit_mb"], 2048);
  EXPECT_EQ(info["legacy_mb"], 2);
  EXPECT_EQ(info["hd_mb"], 4);
  EXPECT_EQ(config_->get("legacy_cache_mb"), 2048);
  EXPECT_EQ(call("clear_legacy_cache")["removed"], 4);
  // Changing a retro option tells the renderer once; the cache limit set above is not counted as
  // such a change.
  call("set_legacy_option", json{"amiga_led", "off"});
  EXPECT_EQ(options_changed, 1);

  // A stored limit of the wrong type is read as the default.
  config_->set("legacy_cache_mb", "huge");
  EXPECT_EQ(call("cache_info")["limit_mb"], 1024);
}

TEST_F(BridgeTest, DebugLogEliteAndPageLogLines) {
  // With the log off the call still succeeds, so the page need not know the setting before it
  // logs.
  EXPECT_EQ(call("log_event", json{"ignored while off"}), json::object());
  const json on = call("set_debug_log", json{true});
  EXPECT_EQ(on["enabled"], true);
  EXPECT_EQ(config_->get("debug_log"), true);
  // Message and device label are both cut: 500 letters become 400, and the label keeps its first
  // 24 characters, which end with the space after "a".
  EXPECT_EQ(call("log_event", json{std::string(500, 'm'), "phone of someone with a long name"}),
            json::object());
  // A message that is not a text is logged as its JSON, and without a label the line is marked PC.
  EXPECT_EQ(call("log_event", json::array({json{{"odd", 1}}})), json::object());
  const auto lines = call("debug_tail", json{2})["lines"];
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_THAT(lines[0].get<std::string>(),
              ::testing::EndsWith("[phone of someone with a ] " + std::string(400, 'm')));
  EXPECT_THAT(lines[1].get<std::string>(), ::testing::EndsWith("[PC] {\"odd\":1}"));
  // A request for 0 lines is raised to 1.
  EXPECT_EQ(call("debug_tail", json{0})["lines"].size(), 1u);

  // Leaving the elite mode also switches the debug log off, in the stored setting and in the
  // running log.
  EXPECT_EQ(call("set_elite", json{false}), (json{{"elite", false}}));
  EXPECT_EQ(call("debug_tail")["enabled"], false);
  EXPECT_EQ(config_->get("debug_log"), false);
  EXPECT_FALSE(log().enabled());
}

TEST_F(BridgeTest, VideoWindowFunctions) {
  using video::testing::SpeakerLog;
  using video::testing::WindowMaker;
  // The mode is checked before the video object: with both missing, the answer is about the mode.
  config_->set("elite", false);
  EXPECT_EQ(call("youtube_open", json{"RINCON_1"}),
            (json{{"error", "Le mode elite n'est pas activé."}}));
  EXPECT_EQ(call("set_elite", json{true}), (json{{"elite", true}}));
  // The mode is on now but no video object has been lent yet, so the second check answers.
  EXPECT_EQ(call("youtube_open"), (json{{"error", "YouTube n'est pas disponible."}}));
  // Choosing an output without a video object is accepted quietly, unlike opening the window.
  EXPECT_EQ(call("youtube_set_output", json{"RINCON_1"}), json::object());

  SpeakerLog speakers;
  WindowMaker windows;
  video::YouTube youtube(*media_, speakers.speakers());
  youtube.set_open_window(windows.opener());
  api_->set_video(&youtube);
  EXPECT_EQ(call("youtube_open", json{"RINCON_1"}), json::object());
  ASSERT_EQ(windows.count(), 1u);
  EXPECT_EQ(windows.last()->options.title, "Corvane — YouTube");
  EXPECT_EQ(youtube.output(), "RINCON_1");
  EXPECT_EQ(call("youtube_open", json{42}), json::object());  // not a text: the computer
  EXPECT_EQ(windows.count(), 1u);                             // the same window, shown again
  EXPECT_EQ(youtube.output(), "");
  EXPECT_EQ(call("youtube_set_output", json{"RINCON_2"}), json::object());
  EXPECT_EQ(youtube.output(), "RINCON_2");

  // Leaving the elite mode ends the relay and the group's stream.
  youtube.video_started("A song");
  EXPECT_TRUE(youtube.relay().running());
  EXPECT_EQ(call("set_elite", json{false}), (json{{"elite", false}}));
  EXPECT_FALSE(youtube.relay().running());
  // The orders to the speakers may still be under way when the call returns; reading the list
  // before they are done could miss the stop.
  youtube.wait_speakers_idle();
  // The group is sent to the media server's own port, with the server's token in the path and the
  // video's title last.
  EXPECT_EQ(speakers.taken(),
            (std::vector<std::string>{"play RINCON_2 " + std::to_string(media_->port()) +
                                          " /live/" + media_->token() + "/1.mp3 A song",
                                      "stop RINCON_2"}));

  // At exit the bridge's shutdown ends the relay and stops the group on the calling thread.
  youtube.video_started("");
  youtube.wait_speakers_idle();
  // Taking the list also empties it, so the play order of the second video does not appear in the
  // check after the shutdown.
  speakers.taken();
  api_->_shutdown();
  EXPECT_FALSE(youtube.relay().running());
  EXPECT_EQ(speakers.taken(), (std::vector<std::string>{"stop RINCON_2"}));
  // The video object is local to this test and goes before the fixture's bridge does, so the
  // pointer is taken back.
  api_->set_video(nullptr);
}

TEST_F(BridgeTest, CoversAndWindowFunctionsWithoutAWindow) {
  config_->set("online_covers", false);
  EXPECT_EQ(call("rescan_covers"),
            (json{{"error", "Activez d'abord le téléchargement des pochettes"}}));
  // Online covers are still off from the first line; switching on the demo covers is enough for
  // the rescan to be accepted.
  EXPECT_EQ(call("set_demo_covers", json{true}), json::object());
  EXPECT_EQ(call("rescan_covers"), json::object());

  // Headless: dialogs and the mini player answer an error record, full screen keeps its state,
  // restart only sets its flag.
  for (const char* name : {"export_backup", "import_backup", "export_plays", "import_plays",
                           "export_debug_log", "import_playlist"})
    EXPECT_TRUE(call(name).contains("error")) << name;
  EXPECT_TRUE(call("set_mini", json{true}).contains("error"));
  // The answer is the real state and not the one asked for: without a window, full screen stays
  // off.
  EXPECT_EQ(call("set_fullscreen", json{true}), (json{{"on", false}}));
  EXPECT_FALSE(api_->restart_requested());
  EXPECT_EQ(call("restart"), json::object());
  EXPECT_TRUE(api_->restart_requested());
  EXPECT_EQ(call("export_playlist", json{424242}), (json{{"error", "Playlist introuvable"}}));

  // Characters that file names may not hold are dropped, not replaced, so "a/b:c" becomes "abc". A
  // name with nothing left falls back to "playlist"; outer spaces go, while accents and inner
  // spaces stay.
  EXPECT_EQ(playlist_file_name("a/b:c"), "abc.m3u8");
  EXPECT_EQ(playlist_file_name(" <*?|> "), "playlist.m3u8");
  EXPECT_EQ(playlist_file_name("  Été 2024 "), "Été 2024.m3u8");
}

TEST_F(BridgeTest, ASettingOfTheWrongTypeNeverBreaksAReader) {
  // Each key gets an object where its reader expects a list, a number or a boolean, as a damaged
  // configuration file could hold.
  for (const char* key : {"music_folders", "legacy_cache_mb", "online_covers", "equalizer",
                          "max_instances", "remote_devices"})
    config_->set(key, json{{"unexpected", {1, 2}}});
  // The unusable value counts as an empty list, so the new folder is the only one in the answer.
  EXPECT_EQ(call("add_folder", json{"/srv/x"}), (json{{"folders", {"/srv/x"}}}));
  EXPECT_EQ(call("cache_info")["limit_mb"], 1024);
  EXPECT_EQ(call("rescan_covers"),
            (json{{"error", "Activez d'abord le téléchargement des pochettes"}}));
  EXPECT_TRUE(call("init").is_object());
  // The stored object is left as it is, and the reader turns it into the lowest allowed number.
  EXPECT_EQ(clamp_instances(config_->get("max_instances")), 1);
}

// A window whose open dialog answers one chosen file.
class ChosenFile : public platform::WindowControls {
 public:
  // The constructor's path is what the open dialog answers each time, whatever file types it is
  // asked for.
  explicit ChosenFile(fs::path file) : file_(std::move(file)) {}
  void restore() override {}
  void toggle_fullscreen() override {}
  int width() const override { return 0; }
  int height() const override { return 0; }
  void resize(int, int) override {}
  void destroy() override {}
  // An empty answer stands for a dialog closed without a choice, here and in the save dialog.
  std::optional<fs::path> folder_dialog() override { return std::nullopt; }
  std::vector<fs::path> open_dialog(bool, const std::vector<std::string>&) override {
    return {file_};
  }
  std::optional<fs::path> save_dialog(const std::string&, const std::string&) override {
    return std::nullopt;
  }

 private:
  fs::path file_;
};

TEST_F(BridgeTest, PlaysImportedCountOnlyForFilesOfTheMusicFolders) {
  const std::string inside = music_path("Artist B/Second/b.mp3");
  // One record lies in a music folder. The others name a file elsewhere, a path that starts in the
  // folder but climbs out through "..", and a relative path; they carry another count, so a mix-up
  // would show.
  const json plays{{"format", "corvane-plays"},
                   {"plays",
                    {{{"path", inside}, {"count", 4}},
                     {{"path", "/etc/shadow"}, {"count", 9}},
                     {{"path", music_path("../escape.mp3")}, {"count", 9}},
                     {{"path", "relative/b.mp3"}, {"count", 9}}}}};
  write_text(dir_ / "plays.json", plays.dump());
  // Without a window the import answers an error, so one is attached for this single call and
  // detached right after it.
  api_->attach(std::make_shared<ChosenFile>(dir_ / "plays.json"));
  const auto answer = call("import_plays");
  api_->attach(nullptr);
  EXPECT_EQ(answer["read"], 1) << answer;
  EXPECT_EQ(answer["outside"], 3) << answer;
  EXPECT_EQ(library_->play_count(inside, 0), 4);
  EXPECT_EQ(library_->play_count("/etc/shadow", 0), 0);
  // A single row in the table: the refused records were not written at all, not even under a path
  // the two checks above do not ask about.
  EXPECT_EQ(library_->_query("SELECT COUNT(*) AS n FROM plays").at(0)["n"].as_int(), 1);
}

}  // namespace
}  // namespace corvane::bridge::testing
