#pragma once
// A bridge over a real library: music files generated once per test program (MP3 and FLAC tones,
// a three-song C64 tune, a text file), scanned once by the real folder scan; every test gets its
// own copy of that database, its own settings and a media server on loopback.

#include "bridge/api.hpp"
#include "covers/cover_service.hpp"
#include "library/library.hpp"
#include "retro/tool_paths.hpp"
#include "retro/tools.hpp"
#include "retro/uade_bridge.hpp"
#include "server/media_server.hpp"
#include "util/config.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "fixtures/audio_fixtures.hpp"

namespace corvane::bridge::testing {

namespace fs = std::filesystem;
using nlohmann::json;

// A PSID tune of `songs` songs (psid.cpp).
std::string psid_bytes(int songs, const std::string& title);

inline void write_text(const fs::path& file, std::string_view text) {
  fs::create_directories(file.parent_path());
  fixtures::write_bytes(file, fixtures::Bytes(text.begin(), text.end()));
}

inline retro::UadeSettings standin_uade() {
  retro::UadeSettings settings;
  settings.prefixes = {fs::path(CORVANE_SOURCE_DIR) / "tests/fixtures/tools/uade"};
  settings.search_path = "/usr/bin:/bin";
  settings.file_timeout = std::chrono::seconds(5);
  return settings;
}

inline library::ScanStatus wait_for_scan(library::Library& library) {
  library.wait_scan_finished();
  return library.scan_status();
}

// The files and the scanned database shared by every test of the program.
struct Collection {
  fixtures::TempDir dir;
  retro::UadeBridge uade{standin_uade()};
  retro::RetroTools tools{
      retro::ToolPaths::for_system(fs::path(CORVANE_SOURCE_DIR) / "tests/fixtures/tools",
                                   "/usr/bin:/bin"),
      uade};

  fs::path music() const { return dir / "music"; }
  fs::path retro() const { return dir / "retro"; }
  fs::path database() const { return dir / "scanned.db"; }

  Collection() {
    const fs::path wav = fixtures::make_tone_wav(dir / "tone.wav", 0.3);
    const fs::path mp3 = fixtures::make_mp3(dir / "tone.mp3", wav, {"-b", "96"});
    const fs::path flac = dir / "tone.flac";
    fixtures::run_tool({"flac", "-s", "-f", "-o", flac.string(), wav.string()});
    const auto copy = [&](const fs::path& from, const std::string& to) {
      fs::create_directories((music() / to).parent_path());
      fs::copy_file(from, music() / to, fs::copy_options::overwrite_existing);
    };
    // One recording twice in one album: the FLAC copy is the better version.
    copy(mp3, "Artist A/Album One/01 Song.mp3");
    copy(flac, "Artist A/Album One/01 Song.flac");
    copy(mp3, "Artist A/Album One/02 Other.mp3");
    copy(mp3, "Artist B/Second/b.mp3");
    write_text(music() / "Artist A/Album One/notes.txt", "liner notes");
    // Retro music in a folder of its own: among ordinary audio it would be hidden as stray.
    write_text(retro() / "Hubbard/Commando.sid", psid_bytes(3, "Commando"));

    library::Library library(database());
    library.set_retro_tools(&tools);
    if (!library.start_scan({music().string(), retro().string()}))
      throw std::runtime_error("scan did not start");
    const auto status = wait_for_scan(library);
    if (status.scanning || !status.error.empty())
      throw std::runtime_error("scan failed: " + status.error);
  }

  static Collection& get() {
    static Collection collection;
    return collection;
  }
};

// One test's bridge.
class BridgeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Collection& c = Collection::get();
    fs::copy_file(c.database(), dir_ / "library.db");
    fs::create_directories(dir_ / "web");
    write_text(dir_ / "web/index.html", "<!doctype html>");
    config_ = std::make_unique<Config>(dir_ / "config.json");
    config_->set("music_folders", json::array({c.music().string(), c.retro().string()}));
    library_ = std::make_unique<library::Library>(dir_ / "library.db");
    library_->set_retro_tools(&c.tools);
    server::MediaServer::Options options;
    options.web = dir_ / "web";
    options.address = "127.0.0.1";
    media_ = std::make_unique<server::MediaServer>(*library_, 0, std::move(options));
    // Covers from the files' pictures only: the files of "Artist B" have one.
    covers::CoverServiceOptions cover_options;
    cover_options.cache_folder = dir_ / "covers";
    cover_options.extract_cover =
        [](const std::string& path) -> std::optional<library::CoverImage> {
      if (path.find("Artist B") == std::string::npos) return std::nullopt;
      return library::CoverImage{"\xFF\xD8 not decodable", "image/jpeg"};
    };
    covers_ = std::make_unique<covers::CoverService>(*library_, online_, std::move(cover_options));
    api_ = std::make_unique<Api>(*config_, *library_, *media_, c.tools, covers_.get());
  }
  void TearDown() override { covers_->stop(); }

  json call(const std::string& name, json args = json::array()) { return api_->call(name, args); }
  fs::path music() const { return Collection::get().music(); }
  fs::path retro() const { return Collection::get().retro(); }
  std::string sid_file() const { return (retro() / "Hubbard/Commando.sid").string(); }
  std::string music_path(const std::string& relative) const {
    return (music() / relative).string();
  }

  // The library id of a song of a file of the music folder.
  std::int64_t id_of(const std::string& relative, int subsong = 0) {
    return id_at(music_path(relative), subsong);
  }
  std::int64_t sid_id(int subsong) { return id_at(sid_file(), subsong); }
  std::int64_t id_at(const std::string& path, int subsong) {
    const auto rows =
        library_->_query("SELECT id FROM tracks WHERE path = ? AND subsong = ?", {path, subsong});
    if (rows.empty()) throw std::runtime_error("no track " + path);
    return rows[0]["id"].as_int();
  }

  fixtures::TempDir dir_;
  std::unique_ptr<Config> config_;
  std::unique_ptr<library::Library> library_;
  std::unique_ptr<server::MediaServer> media_;
  covers::Throttle throttle_;
  covers::OnlineSource online_{throttle_};
  std::unique_ptr<covers::CoverService> covers_;
  std::unique_ptr<Api> api_;
};

// Every track record in `value` (at any depth): records with both "id" and "kind".
inline void for_each_track(const json& value, const std::function<void(const json&)>& visit) {
  if (value.is_object()) {
    if (value.contains("kind") && value.contains("subsong")) visit(value);
    for (const auto& [key, member] : value.items()) for_each_track(member, visit);
  } else if (value.is_array()) {
    for (const auto& item : value) for_each_track(item, visit);
  }
}

// Whether any record in `value` has a member named `key`.
inline bool has_member(const json& value, const std::string& key) {
  if (value.is_object()) {
    if (value.contains(key)) return true;
    for (const auto& [k, member] : value.items())
      if (has_member(member, key)) return true;
  } else if (value.is_array()) {
    for (const auto& item : value)
      if (has_member(item, key)) return true;
  }
  return false;
}

}  // namespace corvane::bridge::testing
