/*
 * Provides test fixtures that run a renderer inside a temporary folder, plus helpers to poll for
 * and inspect work that ends on other threads or in child processes. A test adjusts paths_ and
 * settings_ first, then calls renderer(), which builds the tools and the renderer once and keeps
 * them. The track builders write an input file and return a matching record. The second fixture
 * puts a library and an HTTP server on top, and a track has to be stored there before its id can
 * be requested.
 */
#pragma once
// A renderer over a temporary cache with the real openmpt123, sidplayfp and wildmidi and the UADE
// stand-in; a library and a media server on loopback that serve its conversions.

#include "fixtures/retro_files.hpp"
#include "library/library.hpp"
#include "render/renderer.hpp"
#include "retro/retro_fixture.hpp"
#include "server/http_client.hpp"
#include "server/media_server.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <chrono>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace corvane::render::testing {

namespace fs = std::filesystem;
using retro::testing::read_file;
using retro::testing::TempDir;
using retro::testing::write_file;

// The mode replaces the file's permissions, so only the owner can read, write or execute the
// script. The path is returned so that it can be assigned straight to a tool path.
inline fs::path write_script(const fs::path& path, const std::string& body) {
  write_file(path, "#!/bin/sh\n" + body);
  fs::permissions(path, fs::perms::owner_all);
  return path;
}

// Waits (polling) until `done` holds; false after a minute.
template <class Condition>
bool eventually(Condition done) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  // The condition is tested before the deadline, so it runs at least once and a success during the
  // last sleep still counts.
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

// The files of a folder whose name contains `part` (temporary ones: ".part", ".raw", ".staging").
// The message of the conversion's failure, or "(no error)".
inline std::string render_error(Renderer& r, const library::Track& t) {
  // Only RenderError becomes text; another exception type leaves the helper and fails the test.
  try {
    r.render(t);
  } catch (const retro::RenderError& e) {
    return e.what();
  }
  return "(no error)";
}

// ".part" matches anywhere in a name, as in "7.part.mp3", while ".raw" and ".staging" must end it.
// The folder has to exist, since the directory iterator throws otherwise.
inline std::vector<std::string> temporaries(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) {
    const auto name = entry.path().filename().string();
    if (name.find(".part") != std::string::npos || name.ends_with(".raw") ||
        name.ends_with(".staging"))
      names.push_back(name);
  }
  return names;
}

// Signal 0 only checks for existence. A killed child that nobody has waited for still exists as a
// zombie, so true also means that it was reaped.
inline bool process_gone(pid_t pid) {
  return ::kill(pid, 0) != 0 && errno == ESRCH;
}

class RenderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    paths_ = retro::testing::test_tool_paths();
    uade_ = std::make_unique<retro::UadeBridge>(retro::testing::standin_settings());
    music_ = dir_ / "music";
    fs::create_directories(music_);
  }
  // Stops the renderer while all members still exist: mutex_ and durations_, which its callback
  // uses, are declared after renderer_ and so are destroyed before it.
  void TearDown() override {
    if (renderer_) renderer_->stop();
  }

  // Builds the renderer (after the test changed paths_ or settings_).
  Renderer& renderer() {
    // Later calls return the same object, so changes to paths_ or settings_ after the first call
    // build nothing new.
    if (!renderer_) {
      tools_ = std::make_unique<retro::RetroTools>(paths_, *uade_);
      renderer_ = std::make_unique<Renderer>(*tools_, dir_ / "render", settings_);
      renderer_->set_on_duration([this](std::int64_t id, double seconds) {
        std::lock_guard lock(mutex_);
        durations_.emplace_back(id, seconds);
      });
    }
    return *renderer_;
  }

  // Each call takes a new id, even when a name is reused and the file is the same.
  library::Track track(const std::string& name, std::string_view bytes, const std::string& kind,
                       double duration = 0) {
    library::Track t;
    t.id = next_id_++;
    t.path = write_file(music_ / name, bytes).string();
    t.kind = kind;
    t.mtime = 1700000000.5;
    t.duration = duration;
    return t;
  }

  library::Track module() { return track("tune.mod", fixtures::make_mod("Tune"), "module"); }
  library::Track midi() { return track("song.mid", fixtures::midi_with_tempo_change(), "midi", 0); }
  library::Track sid(double duration) {
    fixtures::PsidFields psid;
    psid.songs = 1;
    return track("tune.sid", fixtures::make_psid(psid), "sid", duration);
  }
  library::Track amiga(std::string_view directives) {
    return track("mdat.song", directives, "amiga");
  }

  fs::path legacy() const { return dir_ / "render" / "legacy"; }

  TempDir dir_;
  fs::path music_;
  retro::ToolPaths paths_;
  RendererSettings settings_;
  std::unique_ptr<retro::UadeBridge> uade_;
  std::unique_ptr<retro::RetroTools> tools_;
  std::unique_ptr<Renderer> renderer_;
  std::int64_t next_id_ = 1;
  std::mutex mutex_;
  std::vector<std::pair<std::int64_t, double>> durations_;  // guarded by mutex_
};

// The same with a library whose tracks a media server on loopback serves through the renderer.
class RouteTest : public RenderTest {
 protected:
  // Builds the renderer through media_source(), so paths_ and settings_ must be final before this
  // call. The new duration callback replaces the one that fills durations_, which therefore stays
  // empty in these tests.
  void start_server() {
    library_ = std::make_unique<library::Library>(dir_ / "library.db");
    server::MediaServer::Options options;
    options.web = dir_ / "web";
    options.address = "127.0.0.1";
    options.render = renderer().media_source();
    renderer().set_on_duration([library = library_.get()](std::int64_t id, double seconds) {
      library->set_duration(id, seconds);
    });
    // Port 0 lets the system pick a free port, which get() reads back from the server.
    server_ = std::make_unique<server::MediaServer>(*library_, 0, std::move(options));
    server_->start();
  }
  // The server stops before the renderer it draws on. The renderer then stops while library_ is
  // still alive, because its callback holds a bare pointer to it.
  void TearDown() override {
    if (server_) server_->stop();
    RenderTest::TearDown();
  }

  // Stores the track in the library; returns it with the library's id.
  library::Track stored(library::Track t) {
    // The literal is split after \x1f because a hex escape takes every hex digit that follows, and
    // the "b" would become part of it.
    const auto rows = library_->_query(
        "INSERT INTO tracks (path, mtime, title, artist, album_artist, album, album_key, "
        "added_at, kind, duration, sample_rate, bits) VALUES (?, ?, 't', 'a', 'a', 'b', "
        "'a\x1f"
        "b', 1, ?, ?, ?, ?) RETURNING id",
        {library::Value(t.path), library::Value(t.mtime), library::Value(t.kind),
         library::Value(t.duration), library::Value(t.sample_rate), library::Value(t.bits)});
    t.id = rows.at(0)["id"].as_int();
    return t;
  }

  server::testing::Response get(const std::string& path) {
    server::testing::Client client(server_->port(), 120);
    return client.get(path);
  }
  // The query is appended as it stands and must bring its own "?": id 3 with "?early=1" ends in
  // "/track/3.mp3?early=1".
  std::string track_path(const library::Track& t, const std::string& query = "") const {
    return "/m/" + server_->token() + "/track/" + std::to_string(t.id) + ".mp3" + query;
  }

  std::unique_ptr<library::Library> library_;
  std::unique_ptr<server::MediaServer> server_;
};

}  // namespace corvane::render::testing
