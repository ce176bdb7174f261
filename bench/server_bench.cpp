// Decoded audio and the HD conversion.
// - HdConversion: a 5-minute 24-bit/96 kHz stereo FLAC to 16-bit/48 kHz; `x_realtime` is how many
//   times faster than real time.
// - PcmSeek: a PcmFrom opened at the middle of a 10-minute 16-bit/44.1 kHz stereo FLAC until its
//   first block of samples is handed over (open, seek, first decode).
// The fixtures (pink noise, made by sox) are written once to the temporary folder.
// Run: cmake -B build-bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DCORVANE_BENCH=ON
//        -DCORVANE_TESTS=OFF && cmake --build build-bench --target bench_server
//      && build-bench/bench/bench_server

#include "server/decoded_audio.hpp"
#include "server/hd_conversion.hpp"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>

namespace corvane::server {
namespace {

namespace fs = std::filesystem;

// `seconds` of pink noise in the format that `sox_format` gives.
fs::path fixture(const std::string& name, const std::string& sox_format, int seconds) {
  const fs::path path = fs::temp_directory_path() / name;
  if (!fs::exists(path)) {
    const fs::path part = fs::temp_directory_path() / ("part-" + name);
    const std::string command = "sox " + sox_format + " " + part.string() + " synth " +
                                std::to_string(seconds) + " pinknoise vol 0.4 >/dev/null 2>&1";
    if (std::system(command.c_str()) != 0) throw std::runtime_error("sox failed: " + command);
    fs::rename(part, path);
  }
  return path;
}

void HdConversion(benchmark::State& state) {
  constexpr double seconds = 300;
  const fs::path src = fixture("corvane-bench-hd-96k24.flac", "-r 96000 -c 2 -n -b 24", 300);
  const fs::path dst = fs::temp_directory_path() / "corvane-bench-hd-out.flac";
  for (auto _ : state) to_cd_quality(src, dst);
  state.counters["x_realtime"] = benchmark::Counter(
      seconds * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
  fs::remove(dst);
}

struct FirstBlock {};

void PcmSeek(benchmark::State& state) {
  const fs::path src = fixture("corvane-bench-pcm-10min.flac", "-r 44100 -c 2 -n -b 16", 600);
  for (auto _ : state) {
    PcmFrom pcm(src, 300);
    int writes = 0;
    try {
      pcm.copy([&](std::string_view bytes) {
        benchmark::DoNotOptimize(bytes.data());
        if (++writes == 2) throw FirstBlock{};  // the header, then the first samples
      });
    } catch (const FirstBlock&) {
    }
  }
}

}  // namespace

BENCHMARK(HdConversion)->Unit(benchmark::kSecond)->UseRealTime()->Iterations(1)->Repetitions(5);
BENCHMARK(PcmSeek)->Unit(benchmark::kMicrosecond)->UseRealTime()->Repetitions(5);

}  // namespace corvane::server

BENCHMARK_MAIN();
