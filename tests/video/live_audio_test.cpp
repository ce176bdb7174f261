// The live relay: its encoder, generations and listener queues, and the media server's live route
// over real HTTP on loopback.

#include "video/live_audio.hpp"
#include "fixtures/temp_dir.hpp"
#include "library/library.hpp"
#include "server/http_client.hpp"
#include "server/media_server.hpp"
#include "video_support.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace corvane::video {
namespace {

using namespace std::chrono_literals;
using server::LiveQueue;
using server::testing::Client;
using testing::tone_pcm;

// The pieces a queue holds now, in order; whether the end mark came after them.
struct Drained {
  std::vector<std::string> pieces;
  bool ended = false;
};

Drained drain(LiveQueue& queue) {
  Drained out;
  for (;;) {
    auto item = queue.take(0ms);
    if (auto* piece = std::get_if<std::string>(&item)) {
      out.pieces.push_back(std::move(*piece));
    } else {
      out.ended = std::holds_alternative<LiveQueue::End>(item);
      return out;
    }
  }
}

TEST(LiveAudio, TrailingHalfFrameIsIgnored) {
  // Two relays fed the same frames, one with two stray bytes after each push: the MP3 must be the
  // same byte for byte (nothing dropped, nothing carried into the next push).
  LiveAudio whole;
  LiveAudio ragged;
  whole.start();
  ragged.start();
  auto whole_queue = whole.subscribe(1);
  auto ragged_queue = ragged.subscribe(1);
  ASSERT_TRUE(whole_queue && ragged_queue);
  for (int i = 0; i < 47; ++i) {
    auto pcm = tone_pcm(1024, 440, i * 1024);
    ASSERT_EQ(pcm.size(), 4096u);
    whole.push(pcm);
    pcm.push_back(0x7f);
    pcm.push_back(0x7f);
    ragged.push(pcm);
  }
  const auto a = drain(*whole_queue);
  const auto b = drain(*ragged_queue);
  ASSERT_FALSE(a.pieces.empty());
  EXPECT_EQ(a.pieces, b.pieces);
  // Less than one frame encodes nothing and is no error.
  const std::vector<std::uint8_t> three{1, 2, 3};
  ragged.push(three);
  EXPECT_TRUE(drain(*ragged_queue).pieces.empty());
}

TEST(LiveAudio, StreamDecodesToThePushedTone) {
  fixtures::TempDir dir;
  LiveAudio relay;
  relay.start();
  auto queue = relay.subscribe(1);
  std::string mp3;
  for (int i = 0; i < 48; ++i) {
    relay.push(tone_pcm(2400, 1000, i * 2400));  // 2.4 s of 1 kHz
    for (auto& piece : drain(*queue).pieces) mp3 += piece;
  }
  const auto tone = testing::measure_mp3(dir / "live.mp3", mp3);
  EXPECT_EQ(tone.sample_rate, 48000);
  EXPECT_EQ(tone.channels, 2);
  EXPECT_NEAR(tone.frequency, 1000, 50);  // the encoder's delay counts as time without crossings
  EXPECT_GT(tone.peak, 0.3);
  // 320 kbit/s constant: 40,000 bytes a second, less the encoder's look-ahead still held back.
  EXPECT_GT(mp3.size(), 60000u);
  EXPECT_LT(mp3.size(), 100000u);
}

TEST(LiveAudio, SlowListenerKeepsTheNewestPieces) {
  LiveAudio relay;
  relay.start();
  auto slow = relay.subscribe(1);
  auto fast = relay.subscribe(1);
  std::vector<std::string> sent;
  int pushes = 0;
  while (sent.size() < 500) {
    relay.push(tone_pcm(1152, 440, pushes++ * 1152));  // one MP3 frame's worth
    for (auto& piece : drain(*fast).pieces) sent.push_back(std::move(piece));
  }
  EXPECT_EQ(slow->size(), LiveQueue::CAPACITY);
  relay.stop();
  const auto kept = drain(*slow);
  EXPECT_EQ(kept.pieces, std::vector<std::string>(sent.end() - 400, sent.end()));
  // A full queue gets no end mark: its listener ends by silence.
  EXPECT_FALSE(kept.ended);
  EXPECT_TRUE(drain(*fast).ended);
}

TEST(LiveAudio, GenerationsAndStop) {
  LiveAudio relay;
  EXPECT_FALSE(relay.running());
  EXPECT_EQ(relay.subscribe(0), nullptr);
  relay.stop();  // stopped already: nothing happens
  relay.push(tone_pcm(1024, 440, 0));
  EXPECT_EQ(relay.start(), 1);
  EXPECT_EQ(relay.start(), 2);
  EXPECT_EQ(relay.start(), 3);
  auto listener = relay.subscribe(3);
  ASSERT_NE(listener, nullptr);
  EXPECT_EQ(relay.start(), 4);
  EXPECT_TRUE(drain(*listener).ended);
  EXPECT_EQ(relay.subscribe(3), nullptr);
  EXPECT_EQ(relay.listener_count(), 0u);
  auto current = relay.subscribe(4);
  ASSERT_NE(current, nullptr);
  relay.stop();
  EXPECT_FALSE(relay.running());
  EXPECT_TRUE(drain(*current).ended);
  relay.push(tone_pcm(4096, 440, 0));  // after stop: nothing, no error
  EXPECT_EQ(relay.subscribe(4), nullptr);
  EXPECT_EQ(relay.generation(), 4);
}

// The media server's live route over HTTP, with a clock the test moves.
class LiveRoute : public ::testing::Test {
 protected:
  void SetUp() override {
    library_ = std::make_unique<library::Library>(dir_ / "library.db");
    server::MediaServer::Options options;
    options.web = dir_.path();
    options.address = "127.0.0.1";
    server_ = std::make_unique<server::MediaServer>(*library_, 0, std::move(options));
    server_->start();
  }
  void TearDown() override {
    relay_.stop();
    server_->stop();
  }

  void attach_relay() {
    auto live = relay_.source();
    live.clock = [this] {
      ++clock_reads_;
      return std::chrono::steady_clock::time_point(std::chrono::seconds(now_.load()));
    };
    live.poll = 20ms;
    server_->set_live(std::move(live));
  }

  std::string live(const std::string& name) const {
    return "/live/" + server_->token() + "/" + name;
  }

  // Waits until the relay has `count` listeners (each connection subscribes on its own thread).
  void wait_listeners(std::size_t count) {
    while (relay_.listener_count() != count) std::this_thread::sleep_for(5ms);
  }

  // Waits until the route has read the clock `reads` more times.
  void wait_clock_reads(int reads) {
    const int target = clock_reads_.load() + reads;
    while (clock_reads_.load() < target) std::this_thread::sleep_for(5ms);
  }

  fixtures::TempDir dir_;
  std::unique_ptr<library::Library> library_;
  std::unique_ptr<server::MediaServer> server_;
  LiveAudio relay_;
  std::atomic<long long> now_{1000};
  std::atomic<int> clock_reads_{0};
};

// Reads the status line and headers of a streamed answer.
server::testing::Response read_head(Client& client) {
  // A live answer has no length: read_response would wait for the close, so parse the head alone.
  auto head = server::testing::Response{};
  std::string text;
  while (text.find("\r\n\r\n") == std::string::npos) text += client.read_exact(1);
  head.head = text;
  head.status = std::stoi(text.substr(9, 3));
  std::size_t pos = text.find("\r\n") + 2;
  while (pos < text.size() - 4) {
    const auto end = text.find("\r\n", pos);
    const auto line = text.substr(pos, end - pos);
    const auto colon = line.find(':');
    auto value = line.substr(colon + 1);
    while (!value.empty() && value.front() == ' ') value.erase(0, 1);
    head.headers.emplace_back(line.substr(0, colon), value);
    pos = end + 2;
  }
  return head;
}

TEST_F(LiveRoute, WithoutRelayEveryLiveAddressIsUnknown) {
  relay_.start();
  EXPECT_EQ(Client(server_->port()).get(live("1.mp3")).status, 404);
  EXPECT_EQ(Client(server_->port()).head(live("1.mp3")).status, 404);
}

TEST_F(LiveRoute, GenerationsOverHttp) {
  attach_relay();
  // Stopped: nothing to listen to; HEAD only asks whether a relay exists.
  EXPECT_EQ(Client(server_->port()).get(live("0.mp3")).status, 404);
  const auto head = Client(server_->port()).head(live("7.mp3"));
  EXPECT_EQ(head.status, 200);
  EXPECT_EQ(head.header("Content-Type"), "audio/mpeg");
  EXPECT_EQ(relay_.start(), 1);
  EXPECT_EQ(relay_.start(), 2);

  for (const std::string bad :
       {"1.mp3", "3.mp3", "2.wav", "x2.mp3", "1234567890.mp3", ".mp3", "-2.mp3"})
    EXPECT_EQ(Client(server_->port()).get(live(bad)).status, 404) << bad;
  EXPECT_EQ(Client(server_->port()).get("/live/wrongtoken12/2.mp3").status, 404);

  Client listener(server_->port());
  listener.send("GET " + live("2.mp3") + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
  const auto answer = read_head(listener);
  EXPECT_EQ(answer.status, 200);
  EXPECT_EQ(answer.header("Content-Type"), "audio/mpeg");
  EXPECT_EQ(answer.header("Cache-Control"), "no-store");
  EXPECT_EQ(answer.header("icy-name"), "Corvane");
  EXPECT_EQ(answer.header("Connection"), "close");
  EXPECT_FALSE(answer.header("Content-Length"));
  EXPECT_FALSE(answer.header("Transfer-Encoding"));
  wait_listeners(1);

  // What is pushed reaches the listener as it is encoded.
  auto reference = relay_.subscribe(2);
  std::string sent;
  for (int i = 0; i < 10; ++i) {
    relay_.push(tone_pcm(4800, 440, i * 4800));
    for (auto& piece : drain(*reference).pieces) sent += piece;
  }
  ASSERT_FALSE(sent.empty());
  EXPECT_EQ(listener.read_exact(sent.size()), sent);

  // The next video: the old listener's stream ends, its generation is refused from now on.
  EXPECT_EQ(relay_.start(), 3);
  EXPECT_TRUE(listener.closed_by_server());
  EXPECT_EQ(Client(server_->port()).get(live("2.mp3")).status, 404);
  wait_listeners(0);
}

TEST_F(LiveRoute, ListenerEndsAfterThirtySecondsWithoutData) {
  attach_relay();
  relay_.start();
  Client listener(server_->port());
  listener.send("GET " + live("1.mp3") + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
  EXPECT_EQ(read_head(listener).status, 200);
  wait_listeners(1);
  relay_.push(tone_pcm(48000, 440, 0));
  wait_clock_reads(3);  // the piece has been written and the wait started again
  now_ += 29;
  wait_clock_reads(3);  // the route has looked at the clock since: 29 s are not enough
  EXPECT_EQ(relay_.listener_count(), 1u);
  now_ += 1;
  EXPECT_FALSE(listener.read_to_end().empty());  // what was pushed, then the close
  wait_listeners(0);                             // released at the end
  EXPECT_TRUE(relay_.running());
}

TEST_F(LiveRoute, TwentyListenersAtOnce) {
  attach_relay();
  relay_.start();
  std::vector<std::unique_ptr<Client>> clients;
  for (int i = 0; i < 20; ++i) {
    clients.push_back(std::make_unique<Client>(server_->port()));
    clients.back()->send("GET " + live("1.mp3") + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
  }
  for (auto& client : clients) EXPECT_EQ(read_head(*client).status, 200);
  wait_listeners(20);
  auto reference = relay_.subscribe(1);
  std::string sent;
  for (int i = 0; i < 20; ++i) {
    relay_.push(tone_pcm(9600, 440, i * 9600));
    for (auto& piece : drain(*reference).pieces) sent += piece;
  }
  for (auto& client : clients) EXPECT_EQ(client->read_exact(sent.size()), sent);
  relay_.stop();
  for (auto& client : clients) EXPECT_TRUE(client->closed_by_server());
  wait_listeners(0);
}

TEST_F(LiveRoute, ListenerThatGoesAwayIsReleased) {
  attach_relay();
  relay_.start();
  {
    Client listener(server_->port());
    listener.send("GET " + live("1.mp3") + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
    EXPECT_EQ(read_head(listener).status, 200);
    wait_listeners(1);
  }
  // The route notices at its next write.
  for (int i = 0; relay_.listener_count() != 0; ++i) {
    relay_.push(tone_pcm(9600, 440, i * 9600));
    std::this_thread::sleep_for(5ms);
  }
  EXPECT_EQ(relay_.listener_count(), 0u);
}

}  // namespace
}  // namespace corvane::video
