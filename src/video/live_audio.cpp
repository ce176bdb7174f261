/*
 * Encodes pushed PCM to MP3 and hands each piece to the queues of the current listeners. start()
 * opens a numbered generation, push() feeds it, and stop(), a new start() or a failed encode ends
 * it together with its queues. One mutex guards all of this, so a listener joins before or after a
 * piece is delivered, not in the middle.
 */
#include "video/live_audio.hpp"

#include <algorithm>

namespace corvane::video {

LiveAudio::~LiveAudio() {
  std::lock_guard lock(mutex_);
  close_locked();
}

bool LiveAudio::running() const {
  std::lock_guard lock(mutex_);
  return encoder_ != nullptr;
}

std::int64_t LiveAudio::generation() const {
  std::lock_guard lock(mutex_);
  return generation_;
}

std::int64_t LiveAudio::start() {
  std::lock_guard lock(mutex_);
  close_locked();
  // Raised before the encoder is made: if that throws, the old number is already spent and
  // encoder_ is null, so subscribe() refuses everyone.
  ++generation_;
  platform::WriteFormat format;
  format.encoding = platform::Encoding::mp3_cbr;
  format.sample_rate = RATE;
  format.channels = CHANNELS;
  format.compression_level = 0.0;  // the best quality: 320 kbit/s at this rate
  encoder_ = std::make_unique<platform::MemorySoundWriter>(format);
  return generation_;
}

void LiveAudio::stop() {
  std::lock_guard lock(mutex_);
  close_locked();
}

// The caller must hold mutex_, which is not recursive.
void LiveAudio::close_locked() {
  if (encoder_) {
    try {
      encoder_->close();  // its last frames are not delivered: every listener is ending
    } catch (const platform::SoundFileError&) {
    }
    encoder_.reset();
  }
  for (const auto& queue : listeners_) queue->end();
  listeners_.clear();
}

void LiveAudio::push(std::span<const std::uint8_t> pcm) {
  constexpr std::size_t FRAME = 2 * CHANNELS;
  const std::size_t frames = pcm.size() / FRAME;
  if (frames == 0) return;
  const std::size_t count = frames * CHANNELS;
  std::lock_guard lock(mutex_);
  if (!encoder_) return;
  samples_.resize(count);
  for (std::size_t i = 0; i < count; ++i) {
    // Low byte first: 00 40 is 0x4000, or 16384, which becomes 0.5; 00 80 is -32768 and becomes
    // -1.0.
    const auto value = static_cast<std::int16_t>(
        static_cast<std::uint16_t>(pcm[2 * i] | static_cast<std::uint16_t>(pcm[2 * i + 1]) << 8));
    samples_[i] = static_cast<float>(value) / 32768.0f;
  }
  std::string piece;
  try {
    encoder_->write_float(samples_);
    piece = encoder_->take();
  } catch (const platform::SoundFileError&) {
    close_locked();
    throw;
  }
  // The encoder may hold samples back until it has a whole frame.
  if (piece.empty()) return;
  for (const auto& queue : listeners_) queue->put(piece);
}

std::shared_ptr<server::LiveQueue> LiveAudio::subscribe(std::int64_t generation) {
  std::lock_guard lock(mutex_);
  // Keeps a listener with an outdated number from joining a later stream.
  if (!encoder_ || generation != generation_) return nullptr;
  auto queue = std::make_shared<server::LiveQueue>();
  listeners_.push_back(queue);
  return queue;
}

void LiveAudio::unsubscribe(const std::shared_ptr<server::LiveQueue>& queue) {
  std::lock_guard lock(mutex_);
  std::erase(listeners_, queue);
}

std::size_t LiveAudio::listener_count() const {
  std::lock_guard lock(mutex_);
  return listeners_.size();
}

server::LiveSource LiveAudio::source() {
  server::LiveSource live;
  // Both functions capture this, so the relay must outlive their use.
  live.subscribe = [this](std::int64_t generation) { return subscribe(generation); };
  live.unsubscribe = [this](const std::shared_ptr<server::LiveQueue>& queue) {
    unsubscribe(queue);
  };
  return live;
}

}  // namespace corvane::video
