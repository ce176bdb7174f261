// Local covers of 1,000 albums whose files embed a 3000 x 3000 JPEG: the first pass makes the
// thumbnails, the second reuses them from the cover cache. Reports albums per second and the
// process's peak resident memory.
//
//   cmake -S . -B build-bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DCORVANE_BENCH=ON
//   cmake --build build-bench --target bench_covers && build-bench/bench/bench_covers

#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>

#include "covers/cover_service.hpp"

namespace {

namespace fs = std::filesystem;
using namespace corvane;

constexpr int ALBUMS = 1000;

struct World {
  fs::path dir;
  fs::path jpeg;
  std::optional<library::Library> library;
  covers::Throttle throttle;
  std::optional<covers::OnlineSource> online;
  std::vector<std::int64_t> albums;

  World() {
    std::random_device rd;
    dir = fs::temp_directory_path() / ("corvane-bench-" + std::to_string(rd()));
    fs::create_directories(dir);
    jpeg = dir / "embedded.jpg";
    const std::string command =
        "ffmpeg -loglevel error -y -f lavfi -i testsrc2=s=3000x3000 -frames:v 1 -q:v 3 '" +
        jpeg.string() + "' </dev/null";
    if (std::system(command.c_str()) != 0) throw std::runtime_error("ffmpeg failed");
    library.emplace(dir / "library.db");
    library->_query("BEGIN");
    for (int i = 0; i < ALBUMS; ++i) {
      const std::string n = std::to_string(i);
      library->_query(
          "INSERT INTO tracks (path, mtime, title, artist, album_artist, album, album_key, "
          "added_at) VALUES (?, 1700000000, 'Song', 'Artist', 'Artist', ?, ?, ?)",
          {"/music/" + n + "/01.mp3", "Album " + n,
           "artist\x1f"
           "album " +
               n,
           double(i)});
    }
    library->_query("COMMIT");
    library->_rebuild_albums();
    albums = library->album_ids();
    online.emplace(throttle);  // never asked: online covers stay off
  }
  ~World() {
    library.reset();
    fs::remove_all(dir);
  }
};

World& world() {
  static World w;
  return w;
}

long peak_rss_kib() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

void run_passes(benchmark::State& state, bool reuse) {
  World& w = world();
  for (auto _ : state) {
    state.PauseTiming();
    fs::remove_all(w.dir / "covers");
    covers::CoverServiceOptions options;
    options.cache_folder = w.dir / "covers";
    // Reads the picture as the tag reader would: the whole embedded image, once per call.
    options.extract_cover = [&w](const std::string&) {
      std::ifstream in(w.jpeg, std::ios::binary);
      std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      return std::optional(library::CoverImage{std::move(bytes), "image/jpeg"});
    };
    covers::CoverService service(*w.library, *w.online, options);
    if (reuse) {
      for (const auto id : w.albums) benchmark::DoNotOptimize(service.get(id));
      service.backfill();  // empties the memory cache; the thumbnails stay on disk
    }
    state.ResumeTiming();
    for (const auto id : w.albums) benchmark::DoNotOptimize(service.get(id));
  }
  state.counters["albums_per_s"] =
      benchmark::Counter(static_cast<double>(ALBUMS) * static_cast<double>(state.iterations()),
                         benchmark::Counter::kIsRate);
  state.counters["peak_rss_MiB"] = static_cast<double>(peak_rss_kib()) / 1024.0;
}

void BM_LocalCoversFirstPass(benchmark::State& state) {
  run_passes(state, false);
}
void BM_LocalCoversSecondPass(benchmark::State& state) {
  run_passes(state, true);
}

BENCHMARK(BM_LocalCoversFirstPass)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();
BENCHMARK(BM_LocalCoversSecondPass)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
