// Tag reading throughput on 5,000 small tagged MP3 files (1 and 8 threads), and the folder scan of
// 20,000 such files: first scan into an empty library, then a rescan with nothing changed.
// Needs sox and lame to make the files (once, under the temporary folder).
// Run: cmake -B build-bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DCORVANE_BENCH=ON
//        -DCORVANE_TESTS=OFF && cmake --build build-bench --target bench_scan
//      && build-bench/bench/bench_scan

#include "library/library.hpp"
#include "library/tag_reading.hpp"

#include <benchmark/benchmark.h>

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

const fs::path& root() {
  static const fs::path path = fs::temp_directory_path() / "corvane-bench-scan";
  return path;
}

std::string tone_mp3() {
  const fs::path wav = root() / "tone.wav";
  const fs::path mp3 = root() / "tone.mp3";
  if (!fs::exists(mp3)) {
    fs::create_directories(root());
    const std::string command = "sox -n -r 44100 -c 2 '" + wav.string() +
                                "' synth 0.3 sine 440 && lame --quiet -b 96 '" + wav.string() +
                                "' '" + mp3.string() + "'";
    if (std::system(command.c_str()) != 0) throw std::runtime_error("sox or lame failed");
  }
  std::ifstream in(mp3, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// An ID3v2.3 tag with title, artist and album text frames (Latin-1).
std::string id3(const std::string& title, const std::string& artist, const std::string& album) {
  std::string frames;
  for (const auto& [id, text] :
       {std::pair<std::string, std::string>{"TIT2", title}, {"TPE1", artist}, {"TALB", album}}) {
    const std::uint32_t size = static_cast<std::uint32_t>(text.size() + 1);
    frames += id;
    for (int shift : {24, 16, 8, 0}) frames += static_cast<char>((size >> shift) & 0xFF);
    frames += std::string(2, '\0') + '\0' + text;
  }
  std::string tag = "ID3\x03";
  tag += std::string(2, '\0');
  const std::uint32_t size = static_cast<std::uint32_t>(frames.size());
  for (int shift : {21, 14, 7, 0}) tag += static_cast<char>((size >> shift) & 0x7F);
  return tag + frames;
}

// `count` files under `folder`, 10 per album, 100 albums per artist.
std::vector<fs::path> make_files(const std::string& folder, int count) {
  const fs::path base = root() / folder;
  std::vector<fs::path> files;
  const std::string audio = tone_mp3();
  const bool exists = fs::exists(base);
  for (int i = 0; i < count; ++i) {
    const std::string artist = "Artist " + std::to_string(i / 1000);
    const std::string album = "Album " + std::to_string(i / 10);
    const fs::path file = base / artist / album / (std::to_string(i) + ".mp3");
    files.push_back(file);
    if (exists) continue;
    fs::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary)
        << id3("Song " + std::to_string(i), artist, album) << audio;
  }
  return files;
}

void BM_ReadTags(benchmark::State& state) {
  static const std::vector<fs::path> files = make_files("tags", 5000);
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

void BM_FirstScan(benchmark::State& state) {
  static const std::vector<fs::path> files = make_files("scan", 20000);
  for (auto _ : state) {
    state.PauseTiming();
    fs::remove(root() / "first.db");
    Library library(root() / "first.db");
    state.ResumeTiming();
    library.start_scan((root() / "scan").string());
    wait(library);
  }
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(files.size()));
}
BENCHMARK(BM_FirstScan)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);

void BM_Rescan(benchmark::State& state) {
  static const std::vector<fs::path> files = make_files("scan", 20000);
  fs::remove(root() / "rescan.db");
  Library library(root() / "rescan.db");
  library.start_scan((root() / "scan").string());
  wait(library);
  for (auto _ : state) {
    library.start_scan((root() / "scan").string());
    wait(library);
  }
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(files.size()));
}
BENCHMARK(BM_Rescan)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

}  // namespace
}  // namespace corvane::library

BENCHMARK_MAIN();
