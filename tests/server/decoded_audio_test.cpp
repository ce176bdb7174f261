/*
 * Checks that PcmFrom turns a sound file into a WAV answer: a 44-byte header, then 16-bit
 * little-endian samples from a start position to the end of the file. Most tests write a pattern
 * file whose samples pattern_sample can recompute, build a PcmFrom on it and collect what copy
 * hands out through receive. They then hold frames(), size() and the header's length fields
 * against the bytes that arrived. A PcmFrom serves a single copy, which leaves the decoder closed
 * whether it finishes or its writer throws, so each run needs a fresh object.
 */
#include "server/decoded_audio.hpp"

#include "audio_files.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <limits>
#include <stdexcept>
#include <string>

namespace corvane::server {
namespace {

using platform::Encoding;
using testing::AudioFilesTest;

// Reads little-endian by starting at the highest byte: 2C 01 00 00 gives 0x12C, or 300. The cast
// to unsigned char keeps bytes from 0x80 up from being sign-extended. Four bytes must exist at the
// offset, since operator[] does not check.
std::uint32_t u32_at(std::string_view bytes, std::size_t offset) {
  std::uint32_t value = 0;
  for (int i = 3; i >= 0; --i)
    value = (value << 8) | static_cast<unsigned char>(bytes[offset + static_cast<std::size_t>(i)]);
  return value;
}

std::uint16_t u16_at(std::string_view bytes, std::size_t offset) {
  return static_cast<std::uint16_t>(static_cast<unsigned char>(bytes[offset]) |
                                    (static_cast<unsigned char>(bytes[offset + 1]) << 8));
}

// The index counts single samples after the header, not frames: channel c of frame f is at f *
// channels + c.
std::int16_t sample_at(std::string_view bytes, std::size_t index) {
  return static_cast<std::int16_t>(u16_at(bytes, 44 + 2 * index));
}

// Everything a copy sends, with the size of its largest write.
struct Received {
  std::string bytes;
  std::size_t largest_write = 0;
};

// Uses up the PcmFrom. Each block is appended during the callback, so the view need not outlive
// it.
Received receive(PcmFrom& pcm) {
  Received received;
  pcm.copy([&](std::string_view block) {
    received.bytes.append(block);
    received.largest_write = std::max(received.largest_write, block.size());
  });
  return received;
}

class PcmFromTest : public AudioFilesTest {};

TEST_F(PcmFromTest, FromSecondFourOfATenSecondStereoFile) {
  const auto path = pattern_file("ten.flac", Encoding::flac_16, 44100, 2, 441000);
  PcmFrom pcm(path, 4);
  // 441000 - 4 * 44100 = 264600 frames. At 4 bytes a frame that is 1058400 bytes of data, plus 44
  // for the header.
  EXPECT_EQ(pcm.frames(), 264600u);
  EXPECT_EQ(pcm.size(), 1058444u);
  EXPECT_EQ(pcm.content_type(), "audio/wav");

  const std::string header = pcm.header();
  ASSERT_EQ(header.size(), 44u);
  EXPECT_EQ(header.substr(0, 4), "RIFF");
  // The RIFF size leaves out its own first 8 bytes, so it is 44 - 8 = 36 plus the data.
  EXPECT_EQ(u32_at(header, 4), 36u + 1058400u);
  EXPECT_EQ(header.substr(8, 8), "WAVEfmt ");
  EXPECT_EQ(u32_at(header, 16), 16u);
  EXPECT_EQ(u16_at(header, 20), 1u);
  EXPECT_EQ(u16_at(header, 22), 2u);
  EXPECT_EQ(u32_at(header, 24), 44100u);
  EXPECT_EQ(u32_at(header, 28), 44100u * 4);
  EXPECT_EQ(u16_at(header, 32), 4u);
  EXPECT_EQ(u16_at(header, 34), 16u);
  EXPECT_EQ(header.substr(36, 4), "data");
  EXPECT_EQ(u32_at(header, 40), 1058400u);

  const Received received = receive(pcm);
  ASSERT_EQ(received.bytes.size(), 1058444u);
  EXPECT_EQ(received.bytes.substr(0, 44), header);
  // 65536 bytes hold 16384 stereo frames, so frames 16383 and 16384 below lie around the edge of a
  // full block, where a lost or doubled frame would show.
  EXPECT_LE(received.largest_write, 65536u);
  // The samples are the file's own from frame 176400 on, through to its last frame.
  for (const std::size_t frame : {0u, 1u, 16383u, 16384u, 100000u, 264599u})
    for (int channel = 0; channel < 2; ++channel)
      EXPECT_EQ(sample_at(received.bytes, frame * 2 + static_cast<std::size_t>(channel)),
                pattern_sample(176400 + frame, channel))
          << frame << "/" << channel;
  EXPECT_FALSE(pcm.is_open());
}

TEST_F(PcmFromTest, PositionsAreTruncatedAndClamped) {
  const auto path = pattern_file("one.wav", Encoding::wav_16, 8000, 1, 8000);
  struct Case {
    double seconds;
    // Frames left to send, not the start position.
    std::uint64_t frames;
  };
  // 0.99999 s is frame 7999.92, truncated to 7999, which leaves one frame. Positions at or past
  // the end also land on the last frame, while negative ones and NaN start at frame 0.
  const Case cases[] = {{0, 8000},
                        {0.99999, 8000 - 7999},
                        {0.5, 4000},
                        {-3, 8000},
                        {std::nan(""), 8000},
                        {1, 1},
                        {100, 1},
                        {std::numeric_limits<double>::infinity(), 1},
                        {1e300, 1}};
  for (const auto& [seconds, frames] : cases) {
    PcmFrom pcm(path, seconds);
    EXPECT_EQ(pcm.frames(), frames) << seconds;
    const Received received = receive(pcm);
    ASSERT_EQ(received.bytes.size(), 44 + 2 * frames) << seconds;
    // 8000 - frames is the start frame: 0.5 s leaves 4000 frames and so begins at frame 4000.
    EXPECT_EQ(sample_at(received.bytes, 0), pattern_sample(8000 - frames, 0)) << seconds;
  }
}

TEST_F(PcmFromTest, AnEmptyFileGivesAHeaderOnly) {
  // With no frames there is no last frame to clamp to, and the header must still be valid with a
  // data length of 0.
  const auto path = pattern_file("empty.wav", Encoding::wav_16, 44100, 2, 0);
  PcmFrom pcm(path, 0);
  EXPECT_EQ(pcm.frames(), 0u);
  EXPECT_EQ(pcm.size(), 44u);
  const Received received = receive(pcm);
  ASSERT_EQ(received.bytes.size(), 44u);
  EXPECT_EQ(u32_at(received.bytes, 4), 36u);
  EXPECT_EQ(u32_at(received.bytes, 40), 0u);
}

TEST_F(PcmFromTest, ManyChannelsAreSentInWritesOfAtMost64KiB) {
  // A frame is 12 bytes here, so a block of 16384 frames, which fits for stereo, would be 196608
  // bytes. The block length has to follow the channel count.
  const auto path = pattern_file("six.wav", Encoding::wav_16, 48000, 6, 40000);
  PcmFrom pcm(path, 0);
  const Received received = receive(pcm);
  ASSERT_EQ(received.bytes.size(), 44u + 40000u * 12);
  EXPECT_LE(received.largest_write, 65536u);
  EXPECT_EQ(sample_at(received.bytes, 39999 * 6 + 5), pattern_sample(39999, 5));
}

TEST_F(PcmFromTest, AShortDecoderIsPaddedWithSilenceToTheAnnouncedSize) {
  // A FLAC cut in the middle: its header still announces ten seconds.
  const auto whole = file("whole.flac");
  run("sox -r 44100 -c 2 -n -b 16 " + whole.string() + " synth 10 sine 440 vol 0.5");
  const auto cut = file("cut.flac");
  std::filesystem::copy_file(whole, cut);
  std::filesystem::resize_file(cut, std::filesystem::file_size(whole) * 4 / 10);

  PcmFrom pcm(cut, 0);
  // The count comes from the header, so the announced size stands although the decoder runs dry
  // early.
  EXPECT_EQ(pcm.frames(), 441000u);
  const Received received = receive(pcm);
  ASSERT_EQ(received.bytes.size(), *pcm.size());
  // Sound at the start, silence at the end.
  bool sound = false;
  // 1000 stereo frames span about ten periods of 440 Hz, so single zero crossings do not matter.
  for (std::size_t i = 0; i < 2000; ++i) sound = sound || sample_at(received.bytes, i) != 0;
  EXPECT_TRUE(sound);
  // 4 * 44100 bytes are the last second, far behind the cut.
  const std::string tail = received.bytes.substr(received.bytes.size() - 4 * 44100);
  EXPECT_EQ(tail, std::string(tail.size(), '\0'));
  EXPECT_FALSE(pcm.is_open());
}

TEST_F(PcmFromTest, AClientThatGoesAwayClosesTheDecoder) {
  const auto path = pattern_file("ten.flac", Encoding::flac_16, 44100, 2, 441000);
  PcmFrom pcm(path, 2);
  int writes = 0;
  const auto write = [&](std::string_view) {
    // Eight seconds need at least 22 writes of 64 KiB, so the third is well inside the stream.
    if (++writes == 3) throw std::runtime_error("connection reset");
  };
  EXPECT_THROW(pcm.copy(write), std::runtime_error);
  EXPECT_EQ(writes, 3);
  EXPECT_FALSE(pcm.is_open());
  // The stream runs once; a second copy is an error, not a crash.
  EXPECT_THROW(pcm.copy([](std::string_view) {}), platform::SoundFileError);
}

TEST_F(PcmFromTest, AHeadRequestOnlyClosesTheDecoder) {
  const auto path = pattern_file("one.wav", Encoding::wav_16, 8000, 1, 8000);
  PcmFrom pcm(path, 0);
  EXPECT_TRUE(pcm.is_open());
  pcm.close();
  EXPECT_FALSE(pcm.is_open());
  // The size must stay known after close(), without the decoder.
  EXPECT_EQ(pcm.size(), 44u + 16000);
}

// Data beyond what the 32-bit size fields can describe is cut to whole frames, and header, size
// and the bytes sent agree (tried with a lowered limit).
TEST_F(PcmFromTest, DataBeyondTheHeaderLimitIsCutToWholeFrames) {
  const auto path = pattern_file("ten.flac", Encoding::flac_16, 44100, 2, 441000);
  // A stereo frame has 4 bytes, so all three limits round down to 250 frames, or 1000 bytes.
  for (const std::uint64_t limit : {1000u, 1001u, 1003u}) {
    PcmFrom pcm(path, 1, limit);
    EXPECT_EQ(pcm.frames(), 250u) << limit;
    EXPECT_EQ(pcm.size(), 1044u);
    const Received received = receive(pcm);
    ASSERT_EQ(received.bytes.size(), 1044u);
    EXPECT_EQ(u32_at(received.bytes, 4), 1036u);
    EXPECT_EQ(u32_at(received.bytes, 40), 1000u);
    // Sample 499 is channel 1 of frame 249, the last one sent, counted from frame 44100 at second
    // 1.
    EXPECT_EQ(sample_at(received.bytes, 499), pattern_sample(44100 + 249, 1));
  }
  // The RIFF size is 36 larger than the data size, so it is the field that reaches the 32-bit
  // maximum first.
  EXPECT_EQ(MAX_WAV_DATA + 36, 0xFFFFFFFFu);
}

TEST_F(PcmFromTest, FilesThatCannotBeDecodedFailWithAMessage) {
  const auto m4a = file("a.m4a");
  run("ffmpeg -nostdin -y -f lavfi -i sine=frequency=1000:duration=0.2 -c:a aac " + m4a.string());
  for (const auto& path : {m4a, file("missing.flac")}) {
    try {
      // The constructor itself must throw, so that a caller learns of the failure before sending
      // any header.
      PcmFrom pcm(path, 0);
      FAIL() << path << " opened";
    } catch (const platform::SoundFileError& error) {
      EXPECT_STRNE(error.what(), "") << path;
    }
  }
}

}  // namespace
}  // namespace corvane::server
