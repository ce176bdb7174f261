#pragma once
// A WAV file that a converter is still writing, served to the interface pages as an open-ended
// stream (sent chunked) so that the first sound does not wait for the end of the conversion.

#include "util/audio_source.hpp"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

namespace corvane::render {

// What the converting thread tells the readers of its WAV. Set once each, never cleared.
struct WavProgress {
  explicit WavProgress(std::filesystem::path file) : wav(std::move(file)) {}
  const std::filesystem::path wav;
  std::atomic<bool> complete{false};  // the tool has ended and its WAV is whole
  std::atomic<bool> retired{false};   // the WAV is about to be deleted, or the conversion failed
};

// Where the samples of a (possibly incomplete) WAV begin, and their layout; nothing until the
// header up to the "data" chunk is there. Reads the first bytes of `head`.
struct WavLayout {
  std::uint64_t data = 0;  // offset of the first sample byte
  int rate = 0;
  int channels = 0;
  int bits = 0;
};
std::optional<WavLayout> wav_layout(std::string_view head);

class GrowingWav final : public AudioSource {
 public:
  explicit GrowingWav(std::shared_ptr<const WavProgress> progress,
                      std::chrono::milliseconds timeout = std::chrono::seconds(60));

  std::string content_type() const override { return "audio/wav"; }
  std::optional<std::uint64_t> size() const override { return std::nullopt; }

  // Sends an open-ended WAV header, then the samples in whole frames as the tool writes them,
  // until the WAV is whole. Throws retro::RenderError when the conversion fails before a sample
  // was sent (afterwards the stream just ends) or stalls past the timeout.
  void copy(const Write& write, std::uint64_t start, std::uint64_t length) override;

 private:
  std::shared_ptr<const WavProgress> progress_;
  std::chrono::milliseconds timeout_;
};

}  // namespace corvane::render
