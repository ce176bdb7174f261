// Bridge calls end to end (argument binding, library query, decoration, JSON text as the window
// sends it) on a generated library of 100,000 tracks (8,000 albums by 2,000 artists, 2% of the
// music marked as duplicates, 20,000 play rows, 1,000 favorites).
// Run: scripts/build build-bench -DCMAKE_BUILD_TYPE=Release -DCORVANE_BENCH=ON -DCORVANE_TESTS=OFF
//      (or cmake --build build-bench --target bench_bridge) && build-bench/bench/bench_bridge
// The first benchmark is `tracks("all")`, so the process's peak resident size (peak_rss_mb) is
// that of the call; rss_before_mb is the size before it.
// FiftyPhonesTracksAll: fifty paired phones ask `tracks("all")` at once through the remote port
// while a speaker keeps fetching a track from the media server; it reports the highest resident
// size seen during the run and the speaker's longest wait.

#include "bridge/api.hpp"
#include "memory.hpp"
#include "remote/remote_access.hpp"
#include "retro/tool_paths.hpp"
#include "retro/uade_bridge.hpp"
#include "server/http_client.hpp"
#include "server/http_server.hpp"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace corvane::bridge {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

constexpr int kTracks = 100000;
constexpr int kAlbums = 8000;
constexpr int kArtists = 2000;
constexpr std::array<const char*, 12> kWords = {"love",  "night", "blue",  "fire",
                                                "dream", "road",  "heart", "rain",
                                                "gold",  "storm", "river", "light"};

void fill(library::Library& library) {
  library._query("BEGIN");
  for (int i = 0; i < kTracks; ++i) {
    const int album = i % kAlbums;
    const std::string artist = "Artist " + std::to_string(album % kArtists);
    const std::string title =
        "Album " + std::to_string(album) + " " + kWords[album % kWords.size()];
    const bool sid = album % 20 == 8;
    const std::string codec = sid ? "PSID" : album % 4 == 0 ? "FLAC" : "MP3";
    library._query(
        "INSERT INTO tracks (path, mtime, title, artist, album_artist, album, album_key, "
        "track_no, year, genre, duration, added_at, kind, codec, sample_rate, bits, dup, "
        "title_fold, artist_fold, album_fold) "
        "VALUES (?, 1, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, corvane_fold(?2), "
        "corvane_fold(?3), corvane_fold(?5))",
        {"/music/" + artist + "/" + title + "/" + std::to_string(i) + "." + codec,
         "Song " + std::to_string(i) + " " + kWords[(i / 7) % kWords.size()], artist, artist, title,
         "artist " + std::to_string(album % kArtists) + "\x1f" + title, i / kAlbums + 1,
         std::to_string(1960 + album % 60), sid ? "sid" : "Rock", 180.0 + i % 120, 1.6e9 + album,
         sid ? "sid" : "audio", codec, 44100, album % 16 == 0 ? 24 : 16,
         library::Value(!sid && i % 50 == 0 && i + 2 <= kTracks ? i + 2 : 0)});
  }
  for (int i = 0; i < 20000; ++i)
    library._query(
        "INSERT INTO plays (path, subsong, count, last_played) "
        "SELECT path, subsong, ?, ? FROM tracks WHERE id = ?",
        {i % 50 + 1, 1.7e9 + i, i * 5 + 1});
  library._query(
      "INSERT INTO favorites (path, subsong, added_at) SELECT path, subsong, id FROM tracks "
      "WHERE id % 100 = 7");
  library._query("COMMIT");
  library._rebuild_albums();
}

struct World {
  fs::path dir = fs::temp_directory_path() / "corvane-bench-bridge";
  std::unique_ptr<Config> config;
  std::unique_ptr<library::Library> library;
  retro::UadeBridge uade{[] {
    retro::UadeSettings settings;
    settings.disabled = true;
    return settings;
  }()};
  retro::RetroTools tools{retro::ToolPaths::for_system(dir / "tools", "/usr/bin:/bin"), uade};
  std::unique_ptr<server::MediaServer> media;
  std::unique_ptr<Api> api;
  std::unique_ptr<remote::RemoteAccess> remote;
  int remote_port = 0;
  std::string phone_token;

  World() {
    fs::remove_all(dir);
    fs::create_directories(dir / "web");
    config = std::make_unique<Config>(dir / "config.json");
    library = std::make_unique<library::Library>(dir / "library.db");
    fill(*library);
    server::MediaServer::Options options;
    options.web = dir / "web";
    options.address = "127.0.0.1";
    media = std::make_unique<server::MediaServer>(*library, 0, std::move(options));
    api = std::make_unique<Api>(*config, *library, *media, tools);
    // The first track is a real file, for the speaker's requests.
    std::ofstream(dir / "song.mp3", std::ios::binary) << std::string(1 << 20, '\xFF');
    library->_query("UPDATE tracks SET path = ?, kind = 'audio', codec = 'MP3' WHERE id = 1",
                    {(dir / "song.mp3").string()});
  }
  ~World() {
    if (remote) {
      api->set_remote(nullptr);
      remote.reset();
    }
    media->stop();
    std::error_code ignored;
    fs::remove_all(dir, ignored);
  }

  static World& get() {
    static World world;
    return world;
  }
};

// A port that was free a moment ago.
int free_port() {
  server::HttpServer probe("127.0.0.1", 0, [](const auto&, auto&) {});
  return probe.port();
}

// Remote access switched on, and one phone paired with the code it drew.
void pair_a_phone(World& w) {
  if (w.remote) return;
  w.media->start();
  w.config->set("remote_port", free_port());
  w.remote = std::make_unique<remote::RemoteAccess>(*w.config, *w.api, *w.media,
                                                    remote::RemoteClocks{}, "127.0.0.1");
  w.api->set_remote(w.remote.get());
  w.remote_port = w.api->call("set_remote", json{true})["port"].get<int>();
  const json pair = {{"code", w.api->call("remote_new_code", json::array())["code"]},
                     {"name", "Phone"}};
  server::testing::Client client(w.remote_port);
  client.send("POST /remote/pair HTTP/1.1\r\nHost: x\r\nContent-Length: " +
              std::to_string(pair.dump().size()) + "\r\n\r\n" + pair.dump());
  w.phone_token = json::parse(client.read_response().body)["token"].get<std::string>();
}

// The JSON text of a result, as the window sends it.
std::string text_of(const json& result) {
  return result.dump(-1, ' ', false, json::error_handler_t::replace);
}

void BM_TracksAllEndToEnd(benchmark::State& state) {
  Api& api = *World::get().api;
  const double before = bench::rss_mb();
  std::size_t bytes = 0;
  for (auto _ : state) bytes = api.call_text("tracks", json{"all"}).size();
  state.counters["json_mb"] = static_cast<double>(bytes) / 1048576.0;
  state.counters["rss_before_mb"] = before;
  state.counters["peak_rss_mb"] = bench::peak_rss_mb();
}
BENCHMARK(BM_TracksAllEndToEnd)->Unit(benchmark::kMillisecond)->Iterations(3);

// The stages of tracks("all"), for the profile.
void BM_TracksAllQueryOnly(benchmark::State& state) {
  library::Library& library = *World::get().library;
  for (auto _ : state) benchmark::DoNotOptimize(library.all_tracks());
}
BENCHMARK(BM_TracksAllQueryOnly)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_TracksAllDecorateAsText(benchmark::State& state) {
  World& w = World::get();
  const auto tracks = w.library->all_tracks();
  for (auto _ : state) {
    std::string out;
    w.api->decorator().tracks_text(tracks, out);
    benchmark::DoNotOptimize(out);
  }
}
BENCHMARK(BM_TracksAllDecorateAsText)->Unit(benchmark::kMillisecond)->Iterations(3);

// The same list built as a JSON tree and dumped, as the other functions answer.
void BM_TracksAllAsTree(benchmark::State& state) {
  World& w = World::get();
  const auto tracks = w.library->all_tracks();
  for (auto _ : state) benchmark::DoNotOptimize(text_of(w.api->decorator().tracks(tracks)));
}
BENCHMARK(BM_TracksAllAsTree)->Unit(benchmark::kMillisecond)->Iterations(3);

// The tracks view's first window, then a window deep in the list, as the page asks them.
void BM_TracksPage(benchmark::State& state) {
  Api& api = *World::get().api;
  std::size_t bytes = 0;
  for (auto _ : state)
    bytes = api.call_text("tracks_page", json{"all", state.range(0), state.range(1)}).size();
  state.counters["json_kb"] = static_cast<double>(bytes) / 1024.0;
}
BENCHMARK(BM_TracksPage)
    ->Args({0, 120})
    ->Args({50000, 1000})
    ->Args({95000, 1000})
    ->Unit(benchmark::kMillisecond);

// The album grid's windows: its first screen, then one of the later windows.
void BM_AlbumsPage(benchmark::State& state) {
  Api& api = *World::get().api;
  std::size_t bytes = 0;
  for (auto _ : state)
    bytes =
        api.call_text("albums_page", json{"title", state.range(0), state.range(1), "all"}).size();
  state.counters["json_kb"] = static_cast<double>(bytes) / 1024.0;
}
BENCHMARK(BM_AlbumsPage)->Args({0, 48})->Args({48, 1500})->Unit(benchmark::kMillisecond);

// The album grid's call: every album of the library.
void BM_Albums(benchmark::State& state) {
  Api& api = *World::get().api;
  std::size_t bytes = 0;
  for (auto _ : state) bytes = api.call_text("albums", json{"title", nullptr, "all"}).size();
  state.counters["json_kb"] = static_cast<double>(bytes) / 1024.0;
}
BENCHMARK(BM_Albums)->Unit(benchmark::kMillisecond);

void BM_Album(benchmark::State& state) {
  Api& api = *World::get().api;
  std::int64_t id = 0;
  for (auto _ : state)
    benchmark::DoNotOptimize(text_of(api.call("album", json{id++ % kAlbums + 1})));
}
BENCHMARK(BM_Album)->Unit(benchmark::kMillisecond);

void BM_Search(benchmark::State& state, std::string text) {
  Api& api = *World::get().api;
  for (auto _ : state) benchmark::DoNotOptimize(text_of(api.call("search", json{text})));
}
BENCHMARK_CAPTURE(BM_Search, common_word, std::string("love"))->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Search, rare, std::string("Song 99999"))->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Search, none, std::string("zzzz"))->Unit(benchmark::kMillisecond);

void BM_Favorites(benchmark::State& state) {
  Api& api = *World::get().api;
  std::size_t count = 0;
  for (auto _ : state) {
    const json result = api.call("favorites", json::array());
    count = result["tracks"].size();
    benchmark::DoNotOptimize(text_of(result));
  }
  state.counters["favorites"] = static_cast<double>(count);
}
BENCHMARK(BM_Favorites)->Unit(benchmark::kMillisecond);

void BM_FiftyPhonesTracksAll(benchmark::State& state) {
  World& w = World::get();
  pair_a_phone(w);
  constexpr int kPhones = 50;
  const std::string request =
      "POST /remote/rpc/tracks HTTP/1.1\r\nHost: x\r\nAuthorization: Bearer " + w.phone_token +
      "\r\nContent-Length: 7\r\n\r\n[\"all\"]";
  const std::string song = "/m/" + w.media->token() + "/track/1.mp3";
  for (auto _ : state) {
    bench::RssSampler memory;
    std::atomic<int> finished{0}, answered{0};
    const auto start = std::chrono::steady_clock::now();
    std::vector<std::jthread> phones;
    for (int i = 0; i < kPhones; ++i) {
      phones.emplace_back([&] {
        try {
          server::testing::Client client(w.remote_port, 600);
          client.send(request);
          if (client.read_response().status == 200) ++answered;
        } catch (const std::exception&) {
        }
        ++finished;
      });
    }
    double longest = 0;
    int fetches = 0;
    while (finished < kPhones) {
      const auto asked = std::chrono::steady_clock::now();
      server::testing::Client speaker(w.media->port(), 600);
      if (speaker.get(song).status == 200) ++fetches;
      longest = std::max(
          longest, std::chrono::duration<double>(std::chrono::steady_clock::now() - asked).count());
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    phones.clear();
    state.counters["all_answered_s"] =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    state.counters["answered"] = answered.load();
    state.counters["peak_rss_mb"] = memory.peak_mb();
    state.counters["speaker_fetches"] = fetches;
    state.counters["speaker_longest_wait_ms"] = longest * 1000;
  }
}
BENCHMARK(BM_FiftyPhonesTracksAll)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

}  // namespace
}  // namespace corvane::bridge

BENCHMARK_MAIN();
