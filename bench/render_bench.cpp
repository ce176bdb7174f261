// Retro conversions through the renderer and the media server, with a 5-minute module, a
// 5-minute MIDI file and a 5-minute SID tune made here:
// - ModuleFloor: openmpt123's render alone plus libsndfile's MP3 encoding of the same WAV.
// - ModuleEndToEnd: a GET of the module's track route on an empty cache, until the last byte of
//   the MP3 (a speaker's request). Its time over ModuleFloor's is the overhead (target <= 1.1).
// - FirstByte/<kind>: the page's request ("?early=1") on an empty cache until the first byte of
//   the body (target < 1 s for each kind).
// - FiftySidStreams: fifty speakers each fetch a different one-minute SID tune at the same time,
//   every conversion starting on an empty cache; reports the process's highest resident size
//   during the run (target < 150 MB).
// Run: cmake -B build-bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DCORVANE_BENCH=ON
//        -DCORVANE_TESTS=OFF && cmake --build build-bench --target bench_render
//      && build-bench/bench/bench_render

#include "fixtures/retro_files.hpp"
#include "library/library.hpp"
#include "memory.hpp"
#include "platform/process.hpp"
#include "render/renderer.hpp"
#include "retro/encode.hpp"
#include "retro/tool_paths.hpp"
#include "retro/uade_bridge.hpp"
#include "server/media_server.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace corvane::render {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using fixtures::put_be;

const fs::path& folder() {
  static const fs::path path = [] {
    auto p = fs::temp_directory_path() / "corvane-bench-render";
    fs::remove_all(p);
    fs::create_directories(p);
    return p;
  }();
  return path;
}

// A ProTracker module of 40 orders of one 64-row pattern (about 5 minutes) playing a looped
// sawtooth sample on four channels.
std::string long_module() {
  std::string mod = fixtures::make_mod("Bench");
  const std::size_t sample = 20;
  put_be(mod, sample + 22, 2000, 2);  // length in words
  put_be(mod, sample + 26, 0, 2);     // repeat offset
  put_be(mod, sample + 28, 2000, 2);  // repeat length
  mod[950] = 40;
  const int periods[] = {428, 381, 339, 320, 285, 254, 226, 214};
  for (int row = 0; row < 64; ++row) {
    for (int channel = 0; channel < 4; ++channel) {
      const std::size_t at = 1084 + static_cast<std::size_t>((row * 4 + channel) * 4);
      const int period = periods[(row + channel * 2) % 8];
      mod[at] = static_cast<char>((period >> 8) & 0x0F);  // sample 1: high nibble 0
      mod[at + 1] = static_cast<char>(period & 0xFF);
      mod[at + 2] = static_cast<char>(0x10);  // sample 1, no effect
      mod[at + 3] = 0;
    }
  }
  std::string data(4000, '\0');
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>((i * 4) % 256 - 128);
  return mod + data;
}

// A MIDI file of 600 quarter notes at 120 beats per minute (5 minutes).
std::string long_midi() {
  std::string events = fixtures::tempo(0, 500000);
  for (int i = 0; i < 600; ++i) {
    events += fixtures::varlen(i == 0 ? 0 : 48) + "\x90" + static_cast<char>(60 + i % 12) + '\x64';
    events += fixtures::varlen(48) + "\x80" + static_cast<char>(60 + i % 12) + '\x40';
  }
  events += fixtures::end_of_track(0);
  return fixtures::midi(0, 96, {fixtures::track(events)});
}

struct Bench {
  std::unique_ptr<retro::UadeBridge> uade;
  std::unique_ptr<retro::RetroTools> tools;
  std::unique_ptr<library::Library> library;
  std::unique_ptr<Renderer> renderer;
  std::unique_ptr<server::MediaServer> server;
  library::Track module, midi, sid;
  int generation = 0;

  Bench() {
    uade = std::make_unique<retro::UadeBridge>(retro::UadeSettings{});
    tools = std::make_unique<retro::RetroTools>(
        retro::ToolPaths::for_system(retro::default_tools_dir(), retro::process_search_path()),
        *uade);
    library = std::make_unique<library::Library>(folder() / "library.db");
    renderer = std::make_unique<Renderer>(*tools, folder() / "render");
    server::MediaServer::Options options;
    options.address = "127.0.0.1";
    options.render = renderer->media_source();
    server = std::make_unique<server::MediaServer>(*library, 0, std::move(options));
    server->start();
    fixtures::PsidFields psid;
    psid.songs = 1;
    module = add("long.mod", long_module(), "module", 307);
    midi = add("long.mid", long_midi(), "midi", 300);
    sid = add("long.sid", fixtures::make_psid(psid), "sid", 300);
  }

  library::Track add(const std::string& name, const std::string& bytes, const std::string& kind,
                     double duration) {
    fixtures::write_file(folder() / name, bytes);
    const auto rows = library->_query(
        "INSERT INTO tracks (path, mtime, title, artist, album_artist, album, album_key, added_at, "
        "kind, duration) VALUES (?, 1, 't', 'a', 'a', 'b', 'ab', 1, ?, ?) RETURNING id",
        {library::Value((folder() / name).string()), library::Value(kind),
         library::Value(duration)});
    return *library->track(rows.at(0)["id"].as_int());
  }

  // Each measurement starts on an empty cache: a new modification time gives new cache names.
  library::Track fresh(library::Track t) {
    t.mtime = ++generation;
    library->_query("UPDATE tracks SET mtime = ? WHERE id = ?",
                    {library::Value(t.mtime), library::Value(static_cast<long long>(t.id))});
    return t;
  }

  std::string path(const library::Track& t, bool early) const {
    return "/m/" + server->token() + "/track/" + std::to_string(t.id) + ".mp3" +
           (early ? "?early=1" : "");
  }
};

Bench& bench() {
  static Bench b;
  return b;
}

int connect_loopback(int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<unsigned short>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
    throw std::runtime_error("connect");
  return fd;
}

// Sends a GET and reads until the first body byte (`whole` false) or the end of the body.
double fetch(const std::string& path, bool whole) {
  const int fd = connect_loopback(bench().server->port());
  const auto start = Clock::now();
  const std::string request = "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
  ::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
  std::string head;
  char buffer[65536];
  std::size_t end;
  while ((end = head.find("\r\n\r\n")) == std::string::npos || head.size() == end + 4) {
    const auto n = ::recv(fd, buffer, sizeof buffer, 0);
    if (n <= 0) throw std::runtime_error("no answer");
    head.append(buffer, static_cast<std::size_t>(n));
  }
  if (head.compare(9, 3, "200") != 0) throw std::runtime_error(head.substr(0, 12));
  if (whole) {
    const auto at = head.find("Content-Length: ");
    std::uint64_t left = std::stoull(head.substr(at + 16)) - (head.size() - end - 4);
    while (left > 0) {
      const auto n = ::recv(fd, buffer, sizeof buffer, 0);
      if (n <= 0) throw std::runtime_error("short body");
      left -= static_cast<std::uint64_t>(n);
    }
  }
  const std::chrono::duration<double> took = Clock::now() - start;
  ::close(fd);
  return took.count();
}

void ModuleFloor(benchmark::State& state) {
  auto& b = bench();
  const auto wav = folder() / "floor.wav";
  const auto mp3 = folder() / "floor.mp3";
  for (auto _ : state) {
    const auto start = Clock::now();
    std::vector<std::string> argv{b.tools->paths().openmpt.string(), "--batch", "--quiet"};
    for (auto& arg : b.tools->openmpt_banner_args()) argv.push_back(arg);
    for (std::string arg : {"--no-float", "--samplerate", "44100", "--repeat", "0", "--end-time",
                            "1800", "--force", "-o"})
      argv.push_back(arg);
    argv.insert(argv.end(), {wav.string(), "--", b.module.path});
    platform::run_process(argv);
    retro::audio_to_mp3(wav, mp3, [](int rate, int channels) {
      return retro::LegacyDsp(rate, channels, false, false, false);
    });
    const std::chrono::duration<double> took = Clock::now() - start;
    state.SetIterationTime(took.count());
  }
}

void ModuleEndToEnd(benchmark::State& state) {
  auto& b = bench();
  for (auto _ : state) {
    const auto t = b.fresh(b.module);
    state.SetIterationTime(fetch(b.path(t, false), true));
  }
}

void FirstByte(benchmark::State& state) {
  auto& b = bench();
  const library::Track& base = state.range(0) == 0   ? b.module
                               : state.range(0) == 1 ? b.midi
                                                     : b.sid;
  state.SetLabel(base.kind);
  for (auto _ : state) {
    const auto t = b.fresh(base);
    state.SetIterationTime(fetch(b.path(t, true), false));
    state.PauseTiming();
    // Lets the conversion finish before the next one, so each measures an idle machine.
    b.renderer->render(t);
    state.ResumeTiming();
  }
}

void FiftySidStreams(benchmark::State& state) {
  auto& b = bench();
  std::vector<library::Track> tunes;
  for (int i = 0; i < 50; ++i) {
    fixtures::PsidFields psid;
    psid.songs = 1;
    psid.title = "Tune " + std::to_string(i);
    tunes.push_back(
        b.add("tune" + std::to_string(i) + ".sid", fixtures::make_psid(psid), "sid", 60));
  }
  for (auto _ : state) {
    bench::RssSampler memory;
    std::atomic<int> failed{0};
    const auto start = Clock::now();
    {
      std::vector<std::jthread> speakers;
      for (const auto& tune : tunes) {
        speakers.emplace_back([&, t = b.fresh(tune)] {
          try {
            fetch(b.path(t, false), true);
          } catch (const std::exception&) {
            ++failed;
          }
        });
      }
    }
    const std::chrono::duration<double> took = Clock::now() - start;
    state.SetIterationTime(took.count());
    state.counters["peak_rss_mb"] = memory.peak_mb();
    state.counters["failed"] = failed.load();
  }
}

BENCHMARK(ModuleFloor)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(ModuleEndToEnd)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(FirstByte)->Arg(0)->Arg(1)->Arg(2)->UseManualTime()->Iterations(3)->Unit(
    benchmark::kMillisecond);
BENCHMARK(FiftySidStreams)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace corvane::render

BENCHMARK_MAIN();
