// Music folders, volume and language through the bridge, and bad input of every shape.

#include "bridge_fixture.hpp"

#include "util/language.hpp"

#include <gmock/gmock.h>

#include <thread>

namespace corvane::bridge::testing {
namespace {

// Sends folders, volume and language through the bridge, then input of bad shapes and extreme
// sizes. The valid changes are checked in the answer and in the configuration, partly by loading
// its file again. For bad input the rule is an error record or a harmless default, and the process
// must survive it. The large values are built in loops and moved into the call, because copying or
// printing them would itself recurse.
TEST_F(BridgeTest, AddAndRemoveFolders) {
  const std::string root = music().string();
  config_->set("music_folders", json{root});
  // Spaces and the line break around the path are cut off before it is compared and stored, which
  // is why the next call finds the same folder already there.
  EXPECT_EQ(call("add_folder", json{"  /srv/music \n"}), (json{{"folders", {root, "/srv/music"}}}));
  EXPECT_EQ(call("add_folder", json{"/srv/music"}), (json{{"folders", {root, "/srv/music"}}}));
  // A blank text adds nothing and is no error; the list comes back unchanged.
  EXPECT_EQ(call("add_folder", json{"   "}), (json{{"folders", {root, "/srv/music"}}}));
  // Paths are compared with their case, so "Music" and "music" are two folders.
  EXPECT_EQ(call("add_folder", json{"/srv/Music"}),
            (json{{"folders", {root, "/srv/music", "/srv/Music"}}}));
  EXPECT_EQ(Config(dir_ / "config.json").get("music_folders"),
            (json{root, "/srv/music", "/srv/Music"}));
  EXPECT_FALSE(library_->scan_status().scanning);  // adding starts no scan

  // Removal takes out both "/a" entries and leaves the 5, which is no path, where it was.
  config_->set("music_folders", json{"/a", "/b", "/a", 5});
  EXPECT_EQ(call("remove_folder", json{"/a"}), (json{{"folders", {"/b", 5}}}));
  EXPECT_EQ(call("remove_folder", json{"/zzz"}), (json{{"folders", {"/b", 5}}}));
  EXPECT_EQ(Config(dir_ / "config.json").get("music_folders"), (json{"/b", 5}));
  EXPECT_TRUE(call("add_folder", json{42}).contains("error"));
}

// Adding a folder reads the list, extends it and stores it. Two calls that read the same list
// would lose one of the folders, so fewer than 8 entries would mean the calls overlapped.
TEST_F(BridgeTest, FoldersAddedAtOnceAreAllKept) {
  config_->set("music_folders", json::array());
  std::vector<std::thread> threads;
  for (int i = 0; i < 8; ++i)
    threads.emplace_back([this, i] { call("add_folder", json{"/f" + std::to_string(i)}); });
  for (auto& t : threads) t.join();
  EXPECT_EQ(config_->get("music_folders").size(), 8u);
}

TEST_F(BridgeTest, VolumeIsStoredAsADecimalNumber) {
  EXPECT_EQ(call("set_volume", json{0.25}), json::object());
  EXPECT_EQ(config_->get("volume"), 0.25);
  EXPECT_EQ(call("set_volume", json{"0.5"}), json::object());
  EXPECT_EQ(config_->get("volume"), 0.5);
  // The text "0.5" must be converted before it is stored: kept as text it would reach later
  // readers with the wrong type.
  EXPECT_TRUE(config_->get("volume").is_number_float());
  EXPECT_EQ(call("set_volume", json{1}), json::object());
  EXPECT_TRUE(Config(dir_ / "config.json").get("volume").is_number());
  // "nan" is in the list because common number parsers accept it, although it is no usable volume.
  for (const json& bad : {json("loud"), json(nullptr), json("nan"), json::array()})
    EXPECT_TRUE(call("set_volume", json{bad}).contains("error")) << bad.dump();
  // None of the refused values replaced the 1 stored before the loop.
  EXPECT_EQ(config_->get("volume"), 1);
}

TEST_F(BridgeTest, LanguageSettingAndMessages) {
  EXPECT_EQ(call("set_language", json{"en"}), (json{{"lang", "en"}}));
  EXPECT_EQ(config_->get("language"), "en");
  EXPECT_EQ(call("album", json{999999}), (json{{"error", "Album not found"}}));
  // A language without a translation is stored as "auto", and the answer names the language that
  // "auto" leads to, not the one asked for.
  const json other = call("set_language", json{"de"});
  EXPECT_EQ(config_->get("language"), "auto");
  EXPECT_EQ(other["lang"], windows_language());
  EXPECT_EQ(call("set_language", json{json::object()})["lang"], windows_language());
  EXPECT_EQ(call("set_language", json{"fr"}), (json{{"lang", "fr"}}));
  EXPECT_EQ(call("album", json{999999}), (json{{"error", "Album introuvable"}}));
}

TEST_F(BridgeTest, HugeAndDeepAndOddInputNeverCrashes) {
  // 100,000 ids: a real result.
  json ids = json::array();
  // The ids run from 1 to 7 over and over, so the playlist holds each track many times and repeats
  // must be kept.
  for (int i = 0; i < 100000; ++i) ids.push_back(i % 7 + 1);
  const json created = call("create_playlist", json{"Big", ids});
  ASSERT_TRUE(created.contains("id")) << created.dump();
  EXPECT_EQ(call("playlists")[0]["track_count"], 100000);

  // Deeply nested arguments (moved, never copied: copying them would recurse as deep): an error
  // record where a value was expected, ignored where a scope is read.
  const auto deep_list = [] {
    json deep = json::array();
    json* inner = &deep;
    // Each turn puts an empty list into the innermost one and steps into it, which builds 100,000
    // levels without recursion.
    for (int i = 0; i < 100000; ++i) {
      inner->push_back(json::array());
      inner = &inner->back();
    }
    return deep;
  };
  const auto args_of = [](json first, json second = json()) {
    json args = json::array();
    args.push_back(std::move(first));
    // A null second argument means none, so the list then has one entry.
    if (!second.is_null()) args.push_back(std::move(second));
    return args;
  };
  EXPECT_TRUE(call("album", args_of(deep_list())).contains("error"));
  EXPECT_TRUE(call("add_to_playlist", args_of(created["id"], deep_list())).contains("error"));
  EXPECT_TRUE(call("browse", args_of(deep_list())).contains("error"));
  EXPECT_TRUE(call("tracks", args_of(deep_list())).is_array());
  json deep_object = json::object();
  json* inner = &deep_object;
  for (int i = 0; i < 100000; ++i) {
    (*inner)["scope"] = json::object();
    inner = &(*inner)["scope"];
  }
  // The helper leaves its null out, so the list holds just "title"; the null and the deep object
  // pushed next become the second and third arguments.
  json albums_args = args_of("title", json());
  albums_args.push_back(nullptr);
  albums_args.push_back(std::move(deep_object));
  EXPECT_TRUE(call("albums", std::move(albums_args)).is_array());

  // NUL inside texts.
  const std::string nul("a\0b", 3);
  // The text was built with its length of 3, since a plain C string would end at the NUL and leave
  // a harmless "a".
  for (const auto& [name, args] : std::vector<std::pair<std::string, json>>{
           {"search", json{nul}},
           {"create_playlist", json{nul}},
           {"add_folder", json{nul}},
           {"file_track_ids", json{music().string() + "/" + nul}},
           {"folder_tracks", json{music().string(), nul}}}) {
    const json result = call(name, args);
    // The error must be the record's only member, with no partial result beside it.
    EXPECT_EQ(result.size(), 1u) << name;
    EXPECT_TRUE(result.contains("error")) << name << " " << result.dump();
  }
  // A long arguments list, and arguments that are not a list.
  EXPECT_TRUE(call("init", ids).contains("error"));
  EXPECT_TRUE(call("init", json("x")).contains("error"));
  // Null instead of a list counts as no arguments, while any other value that is not a list is
  // refused, as the text above shows.
  EXPECT_FALSE(call("init", json(nullptr)).contains("error"));
}

}  // namespace
}  // namespace corvane::bridge::testing
