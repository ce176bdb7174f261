#include "retro/wav_stream.hpp"

#include "platform/process.hpp"
#include "retro/render_error.hpp"
#include "retro/wav_header.hpp"
#include "util/language.hpp"

#include <unistd.h>

#include <gtest/gtest.h>

#include <condition_variable>
#include <fstream>
#include <functional>
#include <mutex>
#include <thread>

#include "../fixtures/retro_files.hpp"
#include "retro_fixture.hpp"

namespace corvane::retro {
namespace {

using namespace testing;
using namespace std::chrono_literals;

std::uint32_t u32_at(const std::string& bytes, std::size_t at) {
  std::uint32_t value = 0;
  for (int i = 3; i >= 0; --i)
    value = (value << 8) | static_cast<unsigned char>(bytes[at + static_cast<std::size_t>(i)]);
  return value;
}

std::uint16_t u16_at(const std::string& bytes, std::size_t at) {
  return static_cast<std::uint16_t>(static_cast<unsigned char>(bytes[at]) |
                                    (static_cast<unsigned char>(bytes[at + 1]) << 8));
}

// Recognisable bytes: a pattern that never repeats within a few hundred kilobytes.
std::string pattern(std::size_t size, std::size_t from = 0) {
  std::string out(size, '\0');
  for (std::size_t i = 0; i < size; ++i)
    out[i] = static_cast<char>(((from + i) * 7 + (from + i) / 251) & 0xFF);
  return out;
}

void append(const fs::path& path, std::string_view bytes) {
  std::ofstream(path, std::ios::binary | std::ios::app) << bytes;
}

// Open descriptors of this process that point at `path`.
int open_descriptors(const fs::path& path) {
  int count = 0;
  for (const auto& entry : fs::directory_iterator("/proc/self/fd")) {
    std::error_code ec;
    const auto target = fs::read_symlink(entry.path(), ec);
    if (!ec && target == path) ++count;
  }
  return count;
}

// Collects what a source writes, and runs an action once a given amount has arrived.
struct Collector {
  std::string bytes;
  std::size_t trigger_at = std::string::npos;
  std::function<void()> action;

  AudioSource::Write write() {
    return [this](std::string_view chunk) {
      EXPECT_LE(chunk.size(), 65536u);
      bytes += chunk;
      if (bytes.size() >= trigger_at && action) std::exchange(action, nullptr)();
    };
  }
};

TEST(WavHeaderTest, CanonicalAndStreamHeaders) {
  const auto header = wav_header(44100);
  ASSERT_EQ(header.size(), WAV_HEADER_SIZE);
  EXPECT_EQ(header.substr(0, 4), "RIFF");
  EXPECT_EQ(u32_at(header, 4), 88236u);
  EXPECT_EQ(header.substr(8, 8), "WAVEfmt ");
  EXPECT_EQ(u32_at(header, 16), 16u);
  EXPECT_EQ(u16_at(header, 20), 1);
  EXPECT_EQ(u16_at(header, 22), 1);
  EXPECT_EQ(u32_at(header, 24), 44100u);
  EXPECT_EQ(u32_at(header, 28), 88200u);
  EXPECT_EQ(u16_at(header, 32), 2);
  EXPECT_EQ(u16_at(header, 34), 16);
  EXPECT_EQ(header.substr(36, 4), "data");
  EXPECT_EQ(u32_at(header, 40), 88200u);

  const auto stream = stream_wav_header();
  ASSERT_EQ(stream.size(), WAV_HEADER_SIZE);
  EXPECT_EQ(u32_at(stream, 4), 0xFFFFFFFFu);
  EXPECT_EQ(u32_at(stream, 40), 0xFFFFFFFFu - 36);
  EXPECT_EQ(u16_at(stream, 22), 2);
  EXPECT_EQ(u32_at(stream, 28), 176400u);
  EXPECT_EQ(u16_at(stream, 32), 4);

  // Lengths beyond what the fields hold are capped at whole frames, never wrapped.
  EXPECT_EQ(u32_at(wav_header(std::uint64_t{1} << 40, 2), 40), 0xFFFFFFFFu - 36 - 3);
  EXPECT_THROW(wav_header(10, 0), std::invalid_argument);
}

class ProgressiveWavTest : public ::testing::Test {
 protected:
  std::shared_ptr<SidJob> job() {
    return std::make_shared<SidJob>(dir_ / "t.part.wav", dir_ / "t.mp3");
  }
  // A tool's WAV: its own 44-byte header (which must never be sent) and `pcm` bytes of data.
  void tool_writes(std::size_t pcm) {
    write_file(dir_ / "t.part.wav", std::string(44, 'H') + pattern(pcm, 44));
  }
  TempDir dir_;
};

TEST_F(ProgressiveWavTest, RangeFromInsideTheHeaderContinuesWithTheFilesPcm) {
  tool_writes(1000);
  const auto sid = job();
  ProgressiveWav source(sid, 44100);
  EXPECT_EQ(source.content_type(), "audio/wav");
  EXPECT_EQ(source.size(), 44u + 88200u);
  Collector out;
  source.copy(out.write(), 40, 61);  // bytes 40 .. 100
  EXPECT_EQ(out.bytes, wav_header(44100).substr(40) + pattern(57, 44));
}

TEST_F(ProgressiveWavTest, WaitsForBytesNotWrittenYetAndPadsAnEarlyEnd) {
  const auto sid = job();
  tool_writes(10000);
  // Announced: 3 s; the tool stops after 1 s. Once the reader has everything written so far, the
  // tool writes the rest of its second and the job ends.
  ProgressiveWav source(sid, 3 * 44100);
  Collector out;
  out.trigger_at = 44 + 10000;
  std::thread finisher;
  out.action = [&] {
    finisher = std::thread([&] {
      append(dir_ / "t.part.wav", pattern(88200 - 10000, 44 + 10000));
      sid->done.set();
    });
  };
  source.copy(out.write(), 0, *source.size());
  finisher.join();
  ASSERT_EQ(out.bytes.size(), 44u + 3 * 88200);
  EXPECT_EQ(out.bytes.substr(0, 44), wav_header(3 * 44100));
  EXPECT_EQ(out.bytes.substr(44, 88200), pattern(88200, 44));
  EXPECT_EQ(out.bytes.substr(44 + 88200), std::string(176400, '\0'));
}

TEST_F(ProgressiveWavTest, StopsAtTheAnnouncedSizeWhenTheToolWritesMore) {
  const auto sid = job();
  tool_writes(88200 * 2);  // 2 s written, 1 s announced
  sid->done.set();
  ProgressiveWav source(sid, 44100);
  Collector out;
  source.copy(out.write(), 100, 1'000'000);
  EXPECT_EQ(out.bytes, pattern(88200 + 44 - 100, 100));
}

TEST_F(ProgressiveWavTest, StallsAndFailuresGiveRenderErrors) {
  set_language("fr");
  const auto expect_error = [](ProgressiveWav& source, const std::string& message) {
    Collector out;
    try {
      source.copy(out.write(), 0, 200);
      ADD_FAILURE() << "no error";
    } catch (const RenderError& error) {
      EXPECT_EQ(error.what(), message);
    }
    EXPECT_EQ(out.bytes, wav_header(44100));  // the header went out before the wait
  };
  // Nothing ever written by a job that never ends.
  ProgressiveWav stalled(job(), 44100, 150ms);
  expect_error(stalled, "conversion du SID trop lente");

  // A tool that failed before writing anything: its error, not silence.
  const auto failed = job();
  failed->error.set("conversion du SID impossible");
  failed->done.set();
  ProgressiveWav failing(failed, 44100);
  expect_error(failing, "conversion du SID impossible");

  // A finished job whose WAV is already gone will not produce it any more.
  const auto gone = job();
  gone->done.set();
  ProgressiveWav late(gone, 44100);
  expect_error(late, "conversion du SID trop lente");

  // A failure after bytes were written: the rest is silence.
  tool_writes(10);
  const auto midway = job();
  midway->error.set("conversion du SID impossible");
  midway->done.set();
  Collector out;
  ProgressiveWav(midway, 100).copy(out.write(), 0, 244);
  EXPECT_EQ(out.bytes, wav_header(100) + pattern(10, 44) + std::string(190, '\0'));
}

TEST_F(ProgressiveWavTest, AClientLeavingEndsOnlyItsCopyAndClosesTheFile) {
  tool_writes(300000);
  const auto sid = job();
  sid->done.set();
  ProgressiveWav source(sid, 150000);
  std::size_t received = 0;
  struct Gone {};
  EXPECT_THROW(source.copy(
                   [&](std::string_view chunk) {
                     received += chunk.size();
                     if (received > 100000) throw Gone{};
                   },
                   0, *source.size()),
               Gone);
  EXPECT_EQ(open_descriptors(fs::canonical(dir_ / "t.part.wav")), 0);
  Collector again;
  source.copy(again.write(), 0, *source.size());
  EXPECT_EQ(again.bytes.size(), 300044u);
}

// The real sidplayfp writes its WAV in 2-second blocks and rounds the length up: asked for 3 s, it
// writes 4. The source follows the growing file and stops at the 3 s it announced.
TEST_F(ProgressiveWavTest, FollowsARealSidplayfpConversion) {
  const auto tune = dir_ / "tune.sid";
  fixtures::write_file(tune, fixtures::make_psid({}));
  const auto part = dir_ / "t.part.wav";
  auto process = platform::BackgroundProcess::start(
      {"sidplayfp", "-q", "-m", "-vpf", "-t3", "-f44100", "-w" + part.string(), tune.string()},
      {.cwd = {}, .env = {{"HOME", dir_.path().string()}}, .max_file_size = {}});
  const auto sid = std::make_shared<SidJob>(part, dir_ / "t.mp3", std::move(process));
  std::thread finisher([sid] {
    if (const auto status = sid->proc->wait(); status != 0)
      sid->error.set("conversion du SID impossible");
    sid->done.set();
  });
  ProgressiveWav source(sid, 3 * 44100);
  Collector out;
  source.copy(out.write(), 0, *source.size());
  finisher.join();
  ASSERT_TRUE(sid->error.empty()) << sid->proc->last_error_line();
  ASSERT_EQ(out.bytes.size(), 44u + 3 * 88200);
  const auto written = read_file(part);
  ASSERT_EQ(written.size(), 44u + 4 * 88200);
  EXPECT_EQ(out.bytes.substr(44), written.substr(44, 3 * 88200));
}

class StreamingWavTest : public ::testing::Test {
 protected:
  std::shared_ptr<AmigaJob> job() {
    return std::make_shared<AmigaJob>(dir_ / "s.raw", dir_ / "s.mp3");
  }
  TempDir dir_;
};

TEST_F(StreamingWavTest, SendsWholeFramesAsTheyComplete) {
  const auto amiga = job();
  write_file(dir_ / "s.raw", pattern(10));
  StreamingWav source(amiga);
  EXPECT_EQ(source.content_type(), "audio/wav");
  EXPECT_FALSE(source.size().has_value());
  Collector out;
  out.trigger_at = 44 + 8;  // two whole frames; the 2 extra bytes wait for their frame
  std::thread finisher;
  out.action = [&] {
    finisher = std::thread([&] {
      append(dir_ / "s.raw", pattern(6, 10));
      amiga->written.set();
    });
  };
  source.copy(out.write(), 1000, 5);  // any range: the stream starts at the beginning
  finisher.join();
  EXPECT_EQ(out.bytes, stream_wav_header() + pattern(16));
}

TEST_F(StreamingWavTest, FailureBeforeAnyPcmIsAnErrorAndStallsTimeOut) {
  set_language("fr");
  const auto failed = job();
  failed->error.set("UADE n'a pas pu lire ce fichier");
  failed->written.set();
  Collector out;
  try {
    StreamingWav(failed).copy(out.write(), 0, 0);
    ADD_FAILURE() << "no error";
  } catch (const RenderError& error) {
    EXPECT_STREQ(error.what(), "UADE n'a pas pu lire ce fichier");
  }

  // After some PCM the stream simply ends.
  write_file(dir_ / "s.raw", pattern(8));
  Collector partial;
  StreamingWav(failed).copy(partial.write(), 0, 0);
  EXPECT_EQ(partial.bytes, stream_wav_header() + pattern(8));

  Collector stalled;
  EXPECT_THROW(
      {
        try {
          StreamingWav(job(), 150ms).copy(stalled.write(), 0, 0);
        } catch (const RenderError& error) {
          EXPECT_STREQ(error.what(), "conversion Amiga trop lente");
          throw;
        }
      },
      RenderError);
  EXPECT_EQ(stalled.bytes, stream_wav_header() + pattern(8));
}

}  // namespace
}  // namespace corvane::retro
