#pragma once
// The live relay: PCM pushed by the video window's page becomes an endless MP3 stream (48 kHz,
// 320 kbit/s) handed out piece by piece to every listener of the media server's live route.

#include "platform/sound_file.hpp"
#include "server/live_source.hpp"

#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <vector>

namespace corvane::video {

class LiveAudio {
 public:
  static constexpr int RATE = 48000;
  static constexpr int CHANNELS = 2;
  static constexpr const char* content_type = "audio/mpeg";

  LiveAudio() = default;
  ~LiveAudio();
  LiveAudio(const LiveAudio&) = delete;
  LiveAudio& operator=(const LiveAudio&) = delete;

  // Whether a generation runs (an encoder exists).
  bool running() const;
  std::int64_t generation() const;

  // Ends the running generation (its listeners get the end mark) and starts the next one with a
  // new encoder; returns its number. Throws platform::SoundFileError when the encoder cannot be
  // made (the relay is then stopped).
  std::int64_t start();
  // Ends the running generation; nothing while stopped.
  void stop();

  // Encodes signed 16-bit little-endian stereo frames at RATE; trailing bytes of a partial frame
  // are ignored. Nothing while stopped. The MP3 it produces goes at once to every listener. An
  // encoder failure stops the relay and is thrown (platform::SoundFileError).
  void push(std::span<const std::uint8_t> pcm);

  // A new listener of `generation`, or null when stopped or that generation is not the one
  // running.
  std::shared_ptr<server::LiveQueue> subscribe(std::int64_t generation);
  void unsubscribe(const std::shared_ptr<server::LiveQueue>& queue);
  std::size_t listener_count() const;

  // The functions the media server's live route calls.
  server::LiveSource source();

 private:
  void close_locked();

  mutable std::mutex mutex_;  // everything below
  std::unique_ptr<platform::MemorySoundWriter> encoder_;
  std::vector<std::shared_ptr<server::LiveQueue>> listeners_;
  std::int64_t generation_ = 0;
  std::vector<float> samples_;  // reused by every push
};

}  // namespace corvane::video
