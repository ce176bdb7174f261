// Tag reading and the folder scan on generated libraries of small real files.
// - ReadTags: 5,000 mixed MP3/FLAC/OGG files read by `read_tags` on 1 and 8 threads.
// - FirstScan: 20,000 audio files (2,000 albums of 10, 200 artists, a third each MP3/FLAC/OGG)
//   plus 300 MOD and 200 SID files, scanned into an empty library; counters give the files per
//   second and the process's peak resident memory (run the case alone for a clean figure).
// - Rescan: the same folder again with nothing changed; RescanTouched: after 200 files got a new
//   modification time.
// The files are made once (sox, lame, flac, oggenc, vorbiscomment) under the temporary folder and
// kept for later runs.
// Run: cmake -B build-bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DCORVANE_BENCH=ON
//        -DCORVANE_TESTS=OFF && cmake --build build-bench --target bench_scan
//      && build-bench/bench/bench_scan [--benchmark_filter=FirstScan]

#include "generated_library.hpp"
#include "library/library.hpp"
#include "library/tag_reading.hpp"
#include "retro/tool_paths.hpp"
#include "retro/tools.hpp"
#include "retro/uade_bridge.hpp"

#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <thread>

namespace corvane::library {
namespace {

namespace fs = std::filesystem;

using bench::make_library;
using bench::root;

long peak_rss_kib() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

const retro::RetroTools& retro_tools() {
  static const retro::RetroTools tools(
      retro::ToolPaths::for_system(retro::default_tools_dir(), retro::process_search_path()),
      retro::uade());
  return tools;
}

void BM_ReadTags(benchmark::State& state) {
  static const std::vector<fs::path> files = make_library("tags", 5000, false);
  const auto threads = static_cast<std::size_t>(state.range(0));
  for (auto _ : state) {
    std::atomic<std::size_t> next{0};
    std::vector<std::jthread> pool;
    for (std::size_t t = 0; t < threads; ++t)
      pool.emplace_back([&] {
        for (std::size_t i = next++; i < files.size(); i = next++)
          benchmark::DoNotOptimize(read_tags(files[i]));
      });
  }
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(files.size()));
}
BENCHMARK(BM_ReadTags)->Arg(1)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime();

void wait(Library& library) {
  while (library.scan_status().scanning) std::this_thread::sleep_for(std::chrono::milliseconds(2));
  if (!library.scan_status().error.empty()) throw std::runtime_error(library.scan_status().error);
}

const std::vector<fs::path>& scan_files() {
  static const std::vector<fs::path> files = make_library("scan", 20000, true);
  return files;
}

void BM_FirstScan(benchmark::State& state) {
  const auto& files = scan_files();
  for (auto _ : state) {
    state.PauseTiming();
    fs::remove(root() / "first.db");
    auto library = std::make_unique<Library>(root() / "first.db");
    library->set_retro_tools(&retro_tools());
    state.ResumeTiming();
    library->start_scan((root() / "scan").string());
    wait(*library);
  }
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(files.size()));
  state.counters["peak_rss_MiB"] = static_cast<double>(peak_rss_kib()) / 1024.0;
}
BENCHMARK(BM_FirstScan)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);

// A library that has scanned the folder once.
Library& scanned() {
  static Library* library = [] {
    scan_files();
    fs::remove(root() / "rescan.db");
    auto* made = new Library(root() / "rescan.db");
    made->set_retro_tools(&retro_tools());
    made->start_scan((root() / "scan").string());
    wait(*made);
    return made;
  }();
  return *library;
}

void BM_Rescan(benchmark::State& state) {
  Library& library = scanned();
  for (auto _ : state) {
    library.start_scan((root() / "scan").string());
    wait(library);
  }
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(scan_files().size()));
}
BENCHMARK(BM_Rescan)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

void BM_RescanTouched(benchmark::State& state) {
  Library& library = scanned();
  const auto& files = scan_files();
  int round = 0;
  for (auto _ : state) {
    state.PauseTiming();
    const auto when = fs::file_time_type::clock::now() + std::chrono::seconds(++round);
    for (std::size_t i = 0; i < 200; ++i) fs::last_write_time(files[i * 97 % 20000], when);
    state.ResumeTiming();
    library.start_scan((root() / "scan").string());
    wait(library);
  }
}
BENCHMARK(BM_RescanTouched)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

}  // namespace
}  // namespace corvane::library

BENCHMARK_MAIN();
