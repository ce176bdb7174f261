// tracks_by_ids on a library of 20,000 tracks: 10,000 ids in a shuffled order, with repeats.
// Run: cmake -B build-bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DCORVANE_BENCH=ON
//        -DCORVANE_TESTS=OFF && cmake --build build-bench --target bench_library
//      && build-bench/bench/bench_library

#include "library/library.hpp"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <filesystem>
#include <random>

namespace corvane::library {
namespace {

// Builds a scratch database once per process, then times lookups of random id batches against it
// through a second Library opened on the same file.
constexpr int kTracks = 20000;

std::filesystem::path make_library() {
  const auto file = std::filesystem::temp_directory_path() / "corvane-bench-library.db";
  // A leftover file would add its rows to the new ones, and the total would no longer be kTracks.
  std::filesystem::remove(file);
  Library library(file);
  // One transaction spares a commit per insert.
  library._query("BEGIN");
  for (int i = 1; i <= kTracks; ++i) {
    const std::string n = std::to_string(i);
    // Integer division groups twelve tracks per album: 12 to 23 give album 1. The key's literal is
    // split because \x1f would otherwise take the "a" of "album" as another hex digit.
    library._query(
        "INSERT INTO tracks (path, mtime, title, artist, album_artist, album, album_key, "
        "added_at, duration, codec) VALUES (?, 1, ?, 'Artist', 'Artist', ?, ?, 1, 200, 'MP3')",
        {"/music/Artist/Album " + std::to_string(i / 12) + "/" + n + ".mp3", "Title " + n,
         "Album " + std::to_string(i / 12),
         "artist\x1f"
         "album " +
             std::to_string(i / 12)});
  }
  library._query("COMMIT");
  return file;
}

void BM_TracksByIds(benchmark::State& state) {
  // Static, so both batch sizes and repeated calls share one build.
  static const auto file = make_library();
  Library library(file);
  // The fixed seed keeps the ids the same between runs.
  std::mt19937 random(42);
  std::uniform_int_distribution<std::int64_t> pick(1, kTracks);
  std::vector<std::int64_t> ids(static_cast<std::size_t>(state.range(0)));
  for (auto& id : ids) id = pick(random);
  for (auto _ : state) {
    auto tracks = library.tracks_by_ids(ids);
    benchmark::DoNotOptimize(tracks.data());
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_TracksByIds)->Arg(500)->Arg(10000)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace corvane::library

BENCHMARK_MAIN();
