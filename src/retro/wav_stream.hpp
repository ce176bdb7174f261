#pragma once
// Audio sources over a conversion that is still being written: a SID conversion served as a WAV
// whose final length is announced in advance (so players may ask for ranges), an Amiga
// conversion as an open-ended WAV stream.
//
// One source serves one HTTP response; `copy` runs on that request's thread, while the tool
// writes the file from its own process and the job's finishing thread sets its events. Several
// sources may follow one job at once. A reader waits for new bytes by checking the file's size
// every POLL_INTERVAL and wakes at once when the job ends.

#include "retro/conversion_jobs.hpp"
#include "util/audio_source.hpp"

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace corvane::retro {

inline constexpr std::chrono::milliseconds POLL_INTERVAL{50};
inline constexpr std::chrono::milliseconds SID_STALL_TIMEOUT{120'000};
inline constexpr std::chrono::milliseconds AMIGA_STALL_TIMEOUT{60'000};

// A SID conversion as "audio/wav" of exactly 44 + frames x 2 bytes (16-bit mono 44100 Hz): the
// announced header, then the bytes of the growing WAV from offset 44 on (the tool must write a
// 16-bit mono 44100 Hz WAV with a 44-byte header). What lies beyond the announced size (the tool
// rounds its length up) is never sent; a conversion that ends short, or fails once started, is
// padded with zeros up to the announced size.
class ProgressiveWav final : public AudioSource {
 public:
  // `frames`: the expected length of the whole conversion. `timeout`: the longest wait without a
  // new byte.
  // The source counts as one of the job's listeners for its whole life.
  ProgressiveWav(std::shared_ptr<const SidJob> job, std::uint64_t frames,
                 std::chrono::milliseconds timeout = SID_STALL_TIMEOUT);
  ~ProgressiveWav() override;
  ProgressiveWav(const ProgressiveWav&) = delete;
  ProgressiveWav& operator=(const ProgressiveWav&) = delete;

  std::string content_type() const override { return "audio/wav"; }
  std::optional<std::uint64_t> size() const override;

  // Sends bytes start .. start + length - 1 (clamped to size()), waiting for them while the tool
  // writes them. Throws RenderError "conversion du SID trop lente" (translated) when no new byte
  // comes within the timeout, or at once when the job is done without error and its WAV can no
  // longer be opened (it will not appear). Exceptions of `write` (client gone) end the copy and
  // pass through. The file is closed in every case.
  void copy(const Write& write, std::uint64_t start, std::uint64_t length) override;

 private:
  std::shared_ptr<const SidJob> job_;
  std::uint64_t frames_;
  std::chrono::milliseconds timeout_;
};

// An Amiga conversion as an open-ended "audio/wav" stream (no size: sent chunked): the stream
// header, then UADE's raw PCM in whole stereo frames as it grows, until the raw file is complete.
class StreamingWav final : public AudioSource {
 public:
  // `timeout`: the longest wait without a new byte.
  // The source counts as one of the job's listeners for its whole life.
  explicit StreamingWav(std::shared_ptr<const AmigaJob> job,
                        std::chrono::milliseconds timeout = AMIGA_STALL_TIMEOUT);
  ~StreamingWav() override;
  StreamingWav(const StreamingWav&) = delete;
  StreamingWav& operator=(const StreamingWav&) = delete;

  std::string content_type() const override { return "audio/wav"; }
  std::optional<std::uint64_t> size() const override { return std::nullopt; }

  // Always sends from the beginning; `start` and `length` are ignored. Throws RenderError with the
  // job's error when the conversion failed before any PCM byte was sent (after that the stream
  // just ends), or "conversion Amiga trop lente" (translated) when no new byte comes within the
  // timeout. Exceptions of `write` pass through. The file is closed in every case.
  void copy(const Write& write, std::uint64_t start, std::uint64_t length) override;

 private:
  std::shared_ptr<const AmigaJob> job_;
  std::chrono::milliseconds timeout_;
};

}  // namespace corvane::retro
