// The live relay: the encoder's cost per second of audio, and the time from a push to its first
// bytes on the live route. Run on a Release build:
//   bench_video --benchmark_filter=. --benchmark_repetitions=5
// "encode" reports the CPU time per real-time second of PCM (the relay must stay well under 1 s);
// "push_to_bytes" the wall time from a 0.2 s push to the first MP3 bytes a listener reads.

#include "fixtures/temp_dir.hpp"
#include "library/library.hpp"
#include "server/http_client.hpp"
#include "server/media_server.hpp"
#include "video/live_audio.hpp"

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <numbers>
#include <thread>
#include <vector>

namespace {

using corvane::video::LiveAudio;

std::vector<std::uint8_t> tone(int frames) {
  std::vector<std::uint8_t> bytes;
  for (int i = 0; i < frames; ++i) {
    const auto value =
        static_cast<std::int16_t>(12000 * std::sin(2 * std::numbers::pi * 440 * i / 48000.0));
    for (int c = 0; c < 2; ++c) {
      bytes.push_back(static_cast<std::uint8_t>(static_cast<std::uint16_t>(value) & 0xff));
      bytes.push_back(static_cast<std::uint8_t>(static_cast<std::uint16_t>(value) >> 8));
    }
  }
  return bytes;
}

// One second of audio, pushed as the page does: five pushes of 9600 frames.
void BM_EncodeOneSecond(benchmark::State& state) {
  LiveAudio relay;
  relay.start();
  auto listener = relay.subscribe(1);
  const auto block = tone(9600);
  for (auto _ : state) {
    for (int i = 0; i < 5; ++i) relay.push(block);
    while (listener->size() > 0) listener->take(std::chrono::milliseconds(0));
  }
  state.SetLabel("CPU per real-time second of audio");
}
BENCHMARK(BM_EncodeOneSecond)->Unit(benchmark::kMillisecond);

void BM_PushToBytes(benchmark::State& state) {
  corvane::fixtures::TempDir dir;
  corvane::library::Library library(dir / "library.db");
  corvane::server::MediaServer::Options options;
  options.web = dir.path();
  options.address = "127.0.0.1";
  corvane::server::MediaServer media(library, 0, std::move(options));
  media.start();
  LiveAudio relay;
  media.set_live(relay.source());
  relay.start();
  corvane::server::testing::Client client(media.port());
  client.send("GET /live/" + media.token() + "/1.mp3 HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
  while (relay.listener_count() == 0) std::this_thread::yield();
  // A second listener tells how many bytes each push produced.
  auto reference = relay.subscribe(1);
  const auto produced = [&] {
    std::size_t bytes = 0;
    while (reference->size() > 0) {
      auto item = reference->take(std::chrono::milliseconds(0));
      if (auto* piece = std::get_if<std::string>(&item)) bytes += piece->size();
    }
    return bytes;
  };
  const auto block = tone(9600);
  std::string head;
  while (head.find("\r\n\r\n") == std::string::npos) head += client.read_exact(1);
  for (auto _ : state) {
    relay.push(block);
    client.read_exact(produced());  // every byte of this push has reached the listener
  }
  relay.stop();
  media.stop();
}
BENCHMARK(BM_PushToBytes)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
