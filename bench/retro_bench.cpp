// Retro tag reading: loading an HVSC-sized song-length file.
#include "retro/songlengths.hpp"
#include "util/digest.hpp"

#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <string>

namespace {

// 30,000 tunes as HVSC writes them (a comment line with the path, then the digest line): 60,000
// lines after the "[Database]" header, with 1 to 6 subsongs and some attributes.
const std::filesystem::path& songlengths_file() {
  static const std::filesystem::path path = [] {
    const auto file = std::filesystem::temp_directory_path() / "corvane-bench-Songlengths.md5";
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    std::mt19937 random(42);
    out << "[Database]\n";
    for (int i = 0; i < 30000; ++i) {
      out << "; /MUSICIANS/A/Artist_" << i % 900 << "/Tune_" << i << ".sid\n";
      out << corvane::util::md5_hex(std::to_string(i)) << '=';
      const int songs = 1 + static_cast<int>(random() % 6);
      for (int s = 0; s < songs; ++s) {
        out << (s ? " " : "") << random() % 10 << ':' << (10 + random() % 50);
        if (random() % 3 == 0) out << '.' << 100 + random() % 900;
        if (random() % 10 == 0) out << "(G)";
      }
      out << '\n';
    }
    return file;
  }();
  return path;
}

void load_songlengths_60000_lines(benchmark::State& state) {
  const auto& file = songlengths_file();
  for (auto _ : state) {
    const auto map = corvane::retro::load_songlengths(file);
    if (map.size() != 30000) state.SkipWithError("unexpected entry count");
    benchmark::DoNotOptimize(map);
  }
  state.SetItemsProcessed(state.iterations() * 60000);
  state.SetLabel("lines");
}
BENCHMARK(load_songlengths_60000_lines)->Unit(benchmark::kMillisecond);

}  // namespace
BENCHMARK_MAIN();
