/*
 * Checks how Config loads, merges and saves a JSON settings file, and how data_dir picks its
 * folder. Each test works in a fresh temporary folder made by the fixture, which also restores the
 * two environment variables that the data_dir tests change. The usual path is to write a raw file,
 * build a Config over it, change a value with set, and compare both the memory and the disk. As
 * set saves at once, a second Config on the same path can prove the round trip.
 */
#include "util/config.hpp"
#include "util/random.hpp"
#include "util/utf8.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <optional>
#include <sstream>
#include <thread>

namespace corvane {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;

class ConfigTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The random suffix keeps test processes that run side by side out of each other's folders.
    dir_ = fs::temp_directory_path() / ("corvane-config-" + util::random_token(9));
    fs::create_directories(dir_);
    for (const char* name : {"XDG_DATA_HOME", "HOME"}) {
      const char* value = std::getenv(name);
      // The text is copied because a later setenv can invalidate the pointer from getenv. nullopt
      // marks a variable that was unset, which TearDown must tell apart from an empty one.
      saved_.emplace_back(name, value ? std::optional<std::string>(value) : std::nullopt);
    }
  }
  void TearDown() override {
    for (const auto& [name, value] : saved_) {
      if (value)
        setenv(name.c_str(), value->c_str(), 1);
      else
        unsetenv(name.c_str());
    }
    fs::remove_all(dir_);
  }

  fs::path file() const { return dir_ / "config.json"; }
  void write(const fs::path& path, const std::string& text) const {
    std::ofstream(path, std::ios::binary) << text;
  }
  // A file that cannot be opened reads as an empty string, so a test that cares about its presence
  // has to check exists as well.
  static std::string read(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
  }
  // Lists the names in stored order, which ordered_json keeps, so comparing two lists checks the
  // order as well as the names.
  static std::vector<std::string> keys(const Json& object) {
    std::vector<std::string> out;
    for (const auto& item : object.items()) out.push_back(item.key());
    return out;
  }

  fs::path dir_;
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

// The exact bytes expected after a single set on a fresh Config: the defaults in their order,
// indented by two spaces, then the added member, with no final newline. A default that is added,
// moved or changed must be updated here too.
const char* const DEFAULT_FILE = R"({
  "music_folders": [],
  "port": 8765,
  "volume": 0.8,
  "remote_enabled": false,
  "remote_port": 34564,
  "remote_devices": [],
  "online_covers": true,
  "demo_covers": false,
  "sid_default_length": 180,
  "render_cache_mb": 2048,
  "amiga_loop_seconds": 300,
  "max_instances": 1,
  "language": "auto",
  "hide_legacy_in_music_folders": true,
  "hide_duplicates": true,
  "elite": false,
  "debug_log": false,
  "mini_visualizer": true,
  "online_lyrics": true,
  "legacy_cache_mb": 1024,
  "legacy_clock": "pal",
  "amiga_led": "auto",
  "amiga_reverse": false,
  "legacy_3d": false,
  "legacy_loops": 1,
  "equalizer": {
    "enabled": false,
    "bands": [
      0,
      0,
      0,
      0,
      0
    ]
  },
  "extra": "zoé ♫"
})";

TEST_F(ConfigTest, NoFileGivesDefaultsAndFirstSetWritesThemAll) {
  Config config(file());
  EXPECT_EQ(config.path(), file());
  EXPECT_EQ(config.get("port"), 8765);
  EXPECT_EQ(config.get("equalizer")["bands"].size(), 5u);
  EXPECT_TRUE(config.get("unknown").is_null());
  EXPECT_EQ(config.all(), Config::defaults());
  EXPECT_FALSE(fs::exists(file()));  // loading never writes

  config.set("extra", "zoé ♫");  // non-ASCII written as itself
  EXPECT_EQ(read(file()), DEFAULT_FILE);
  // The save goes through this temporary name, and nothing of it may stay behind after a success.
  EXPECT_FALSE(fs::exists(dir_ / "config.tmp"));
  EXPECT_EQ(Config(file()).all(), config.all());
}

// Valid JSON that is not an object counts as damage just like broken JSON: the settings go back to
// the defaults and the file is moved to config.json.bad with its content unchanged.
TEST_F(ConfigTest, LoadLaysTheFileOverTheDefaultsOrSetsItAside) {
  struct Case {
    std::string content;
    Json port;
    bool set_aside;
  };
  const Case cases[] = {
      {R"({"port": 9000})", 9000, false},
      {R"({"port": "x", "port": 1})", 1, false},  // the last duplicate wins
      {R"({"port": 9000)", 8765, true},
      {"[1, 2]", 8765, true},
      {R"("text")", 8765, true},
      {"null", 8765, true},
      {"", 8765, true},
      {"{\"port\": \"\xFF\"}", 8765, true},  // not UTF-8
      // A member nested 100,000 deep: copying or writing it would overflow the stack.
      {R"({"port": 9000, "x": )" + std::string(100000, '[') + std::string(100000, ']') + "}", 8765,
       true},
  };
  for (const auto& c : cases) {
    write(file(), c.content);
    // An older set-aside copy is planted for each case: a damaged file must replace it, and a good
    // one must leave it alone.
    write(dir_ / "config.json.bad", "older");
    Config config(file());
    EXPECT_EQ(config.get("port"), c.port) << c.content;
    EXPECT_EQ(config.get("volume"), 0.8) << c.content;
    // The count stays that of the defaults because port replaces a default member and a rejected
    // file adds none.
    EXPECT_EQ(config.all().size(), Config::defaults().size()) << c.content;
    EXPECT_EQ(fs::exists(file()), !c.set_aside) << c.content;
    EXPECT_EQ(read(dir_ / "config.json.bad"), c.set_aside ? c.content : "older") << c.content;
    // Saving must also work when the file has just been moved away; a failure would throw and fail
    // the test.
    config.set("volume", 0.5);  // the first write after loading
  }
}

TEST_F(ConfigTest, UnreadableFileIsSetAside) {
  fs::create_directory(file());  // a folder in place of the file cannot be read
  Config config(file());
  EXPECT_EQ(config.all(), Config::defaults());
  EXPECT_TRUE(fs::is_directory(dir_ / "config.json.bad"));
  // This save depends on the folder having been renamed first, since a file cannot take the place
  // of a folder at that path.
  config.set("port", 1);
  EXPECT_EQ(Json::parse(read(file()))["port"], 1);
}

TEST_F(ConfigTest, MemberOrderAndUnknownKeysSurviveSaves) {
  write(file(), R"({"zzz": 1, "port": 9000, "aaa": {"x": [1]}, "music_folders": ["/m"]})");
  Config config(file());
  config.set("new", true);
  config.set("port", 9001);  // a replaced value keeps its place
  config.set("zzz", 2);

  std::vector<std::string> expected = keys(Config::defaults());
  // The defaults lead in their own order even though the file starts with "zzz". Unknown members
  // follow in file order, and names first given to set come last.
  expected.insert(expected.end(), {"zzz", "aaa", "new"});
  EXPECT_EQ(keys(config.all()), expected);
  const Json saved = Json::parse(read(file()));
  EXPECT_EQ(keys(saved), expected);
  EXPECT_EQ(saved["aaa"], Json::parse(R"({"x": [1]})"));
  EXPECT_EQ(saved["port"], 9001);
  EXPECT_EQ(saved["music_folders"], Json::array({"/m"}));
  EXPECT_EQ(keys(Config(file()).all()), expected);
}

// A single music_folder becomes a one-element music_folders when the list is missing or empty and
// the text is not blank. A filled list wins over it, and a value that is not a string is dropped.
// In the last case the null list stays null.
TEST_F(ConfigTest, LegacyMusicFolder) {
  struct Case {
    std::string content;
    Json folders;
  };
  const Case cases[] = {
      {R"({"music_folder": "/music"})", Json::array({"/music"})},
      {R"({"music_folder": "/old", "music_folders": ["/new"]})", Json::array({"/new"})},
      {R"({"music_folders": [], "music_folder": "D:\\Musique"})", Json::array({"D:\\Musique"})},
      {R"({"music_folder": ""})", Json::array()},
      {R"({"music_folder": "  "})", Json::array()},
      {R"({"music_folder": 5})", Json::array()},
      {R"({"music_folder": null, "music_folders": null})", nullptr},
  };
  for (const auto& c : cases) {
    write(file(), c.content);
    Config config(file());
    EXPECT_EQ(config.get("music_folders"), c.folders) << c.content;
    EXPECT_TRUE(config.get("music_folder").is_null()) << c.content;
    EXPECT_EQ(keys(config.all()), keys(Config::defaults())) << c.content;
    // The closing quote in the search text matters: without it, "music_folders" would match as
    // well.
    EXPECT_NE(read(file()).find("music_folder\""), std::string::npos);  // until the next save
    config.set("port", 1);
    EXPECT_FALSE(Json::parse(read(file())).contains("music_folder")) << c.content;
  }
}

TEST_F(ConfigTest, InvalidUtf8ValueIsSavedAsReplacement) {
  Config config(file());
  // A lone E9 byte is not valid UTF-8, and a strict dump in nlohmann::json throws on it. The save
  // must write U+FFFD instead, the bytes EF BF BD.
  EXPECT_NO_THROW(config.set("music_folders", Json::array({"/caf\xE9"})));
  const std::string text = read(file());
  EXPECT_TRUE(util::is_valid_utf8(text));
  EXPECT_EQ(Config(file()).get("music_folders"), Json::array({"/caf\xEF\xBF\xBD"}));
}

// The value in memory changes even though the save fails, so memory holds 2 while the file still
// holds 1.
TEST_F(ConfigTest, WriteFailureIsReportedAndValueKept) {
  Config config(file());
  config.set("port", 1);
  fs::create_directory(dir_ / "config.tmp");  // the temporary file cannot be created
  try {
    config.set("port", 2);
    FAIL() << "no error";
  } catch (const ConfigError& error) {
    EXPECT_NE(std::string(error.what()).find("config.tmp"), std::string::npos) << error.what();
  }
  EXPECT_EQ(config.get("port"), 2);
  EXPECT_EQ(Json::parse(read(file()))["port"], 1);  // the old file is intact
}

TEST_F(ConfigTest, ConcurrentSetsAllLand) {
  Config config(file());
  constexpr int threads = 4, per_thread = 25;
  {
    // jthread joins in its destructor, so the end of this block waits for the writers before the
    // file is read.
    std::vector<std::jthread> workers;
    for (int t = 0; t < threads; ++t)
      workers.emplace_back([&, t] {
        for (int i = 0; i < per_thread; ++i) {
          config.set("k" + std::to_string(t) + "_" + std::to_string(i), i);
          (void)config.all();
        }
      });
  }
  const Json saved = Json::parse(read(file()));
  // Each thread and step has its own name, so an update lost between threads shows as a missing
  // member: 4 * 25 = 100 beyond the defaults.
  EXPECT_EQ(saved.size(), Config::defaults().size() + threads * per_thread);
  EXPECT_EQ(saved["k3_24"], 24);
}

TEST_F(ConfigTest, DataDirFollowsXdgThenHome) {
  // Neither this folder nor the one below it exists yet, so data_dir has to create both.
  setenv("XDG_DATA_HOME", (dir_ / "xdg").c_str(), 1);
  EXPECT_EQ(data_dir(), dir_ / "xdg" / "Corvane");
  EXPECT_TRUE(fs::is_directory(dir_ / "xdg" / "Corvane"));
  EXPECT_EQ(Config().path(), dir_ / "xdg" / "Corvane" / "config.json");

  // An empty XDG_DATA_HOME counts as unset: the answer under HOME is the same before and after
  // unsetenv.
  setenv("XDG_DATA_HOME", "", 1);
  setenv("HOME", (dir_ / "home").c_str(), 1);
  EXPECT_EQ(data_dir(), dir_ / "home" / ".local" / "share" / "Corvane");
  unsetenv("XDG_DATA_HOME");
  EXPECT_EQ(data_dir(), dir_ / "home" / ".local" / "share" / "Corvane");
}

TEST_F(ConfigTest, DataDirRenamesTheLegacyFolder) {
  setenv("XDG_DATA_HOME", dir_.c_str(), 1);
  fs::create_directory(dir_ / "Lirenne");
  write(dir_ / "Lirenne" / "config.json", R"({"port": 1})");
  // The rename happens inside this call, and the legacy folder's content moves along with it.
  EXPECT_EQ(data_dir(), dir_ / "Corvane");
  EXPECT_FALSE(fs::exists(dir_ / "Lirenne"));
  EXPECT_EQ(read(dir_ / "Corvane" / "config.json"), R"({"port": 1})");

  // Both present: nothing moves.
  fs::create_directory(dir_ / "Lirenne");
  write(dir_ / "Lirenne" / "library.db", "old");
  EXPECT_EQ(data_dir(), dir_ / "Corvane");
  EXPECT_EQ(read(dir_ / "Lirenne" / "library.db"), "old");
  EXPECT_FALSE(fs::exists(dir_ / "Corvane" / "library.db"));
}

// Just a folder is renamed. A plain file with the legacy name stays as it is, and a new data
// folder is made beside it.
TEST_F(ConfigTest, DataDirIgnoresALegacyFile) {
  setenv("XDG_DATA_HOME", dir_.c_str(), 1);
  write(dir_ / "Lirenne", "not a folder");
  EXPECT_EQ(data_dir(), dir_ / "Corvane");
  EXPECT_TRUE(fs::is_directory(dir_ / "Corvane"));
  EXPECT_EQ(read(dir_ / "Lirenne"), "not a folder");
}

}  // namespace
}  // namespace corvane
