/*
 * Follows a WAV while its converter still writes it and passes the samples on in order. Each turn
 * of the loop in copy reads the progress flags, then the file's present size, looks for the header
 * until it is found, and sends at most one block; a turn without progress sleeps. The converter
 * must therefore set its complete flag only after the last byte is written.
 */
#include "render/growing_wav.hpp"

#include "retro/render_error.hpp"
#include "retro/wav_header.hpp"
#include "util/language.hpp"

#include <fstream>
#include <thread>

namespace corvane::render {
namespace fs = std::filesystem;

namespace {

constexpr std::size_t BLOCK = 65536;
constexpr std::size_t HEAD = 4096;
constexpr std::chrono::milliseconds POLL{50};

// Reads a little-endian number of up to 4 bytes, which the caller has checked to be there: 44 AC
// 00 00 gives 44100.
std::uint32_t le(std::string_view bytes, std::size_t at, int size) {
  std::uint32_t value = 0;
  for (int i = size - 1; i >= 0; --i)
    value = (value << 8) | static_cast<unsigned char>(bytes[at + static_cast<std::size_t>(i)]);
  return value;
}

}  // namespace

std::optional<WavLayout> wav_layout(std::string_view head) {
  if (head.size() < 12 || head.substr(0, 4) != "RIFF" || head.substr(8, 4) != "WAVE")
    return std::nullopt;
  WavLayout layout;
  std::size_t at = 12;
  while (at + 8 <= head.size()) {
    const auto id = head.substr(at, 4);
    const std::uint64_t size = le(head, at + 4, 4);
    if (id == "data") {
      // Samples without a format chunk before them cannot be cut into frames.
      if (layout.channels == 0) return std::nullopt;
      layout.data = at + 8;
      return layout;
    }
    if (id == "fmt ") {
      if (at + 24 > head.size()) return std::nullopt;
      layout.channels = static_cast<int>(le(head, at + 10, 2));
      layout.rate = static_cast<int>(le(head, at + 12, 4));
      layout.bits = static_cast<int>(le(head, at + 22, 2));
      if (layout.channels <= 0 || layout.rate <= 0 || layout.bits <= 0 || layout.bits % 8 != 0)
        return std::nullopt;
    }
    // Chunks are padded to an even length: one of 5 bytes moves on by 8 + 5 + 1 = 14.
    at += 8 + size + (size & 1);
  }
  return std::nullopt;
}

GrowingWav::GrowingWav(std::shared_ptr<const WavProgress> progress,
                       std::chrono::milliseconds timeout)
    : progress_(std::move(progress)), timeout_(timeout) {}

void GrowingWav::copy(const Write& write, std::uint64_t, std::uint64_t) {
  std::ifstream file;
  std::optional<WavLayout> layout;
  std::uint64_t pos = 0;  // in the file
  std::uint64_t frame = 0;
  bool sent = false;
  auto waited = std::chrono::milliseconds(0);
  std::string buffer;
  for (;;) {
    // Read before looking at the flags: a WAV marked whole is then read to its end.
    const bool complete = progress_->complete.load();
    const bool retired = progress_->retired.load();
    if (!file.is_open()) file.open(progress_->wav, std::ios::binary);
    std::error_code ec;
    const std::uint64_t available = file.is_open() ? fs::file_size(progress_->wav, ec) : 0;
    bool progressed = false;
    if (file.is_open() && !ec) {
      if (!layout) {
        buffer.resize(std::min<std::uint64_t>(available, HEAD));
        // An earlier read may have hit the end of the file, and a stream left in that failed state
        // would refuse to seek.
        file.clear();
        file.seekg(0);
        file.read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
        layout =
            wav_layout(std::string_view(buffer.data(), static_cast<std::size_t>(file.gcount())));
        if (layout) {
          pos = layout->data;
          frame = static_cast<std::uint64_t>(layout->channels) *
                  static_cast<std::uint64_t>(layout->bits / 8);
          write(retro::stream_wav_header(layout->rate, layout->channels, layout->bits));
          progressed = true;
        }
      }
      if (layout && available > pos) {
        std::uint64_t n = std::min<std::uint64_t>(BLOCK, available - pos);
        // Only whole frames go out: with 6-byte frames (24-bit stereo) a block of 65536 becomes
        // 65532, and the rest is read next time.
        n -= n % frame;
        if (n > 0) {
          buffer.resize(n);
          file.clear();
          file.seekg(static_cast<std::streamoff>(pos));
          file.read(buffer.data(), static_cast<std::streamsize>(n));
          const auto got = static_cast<std::uint64_t>(file.gcount());
          if (got > 0) {
            write(std::string_view(buffer.data(), got - got % frame));
            pos += got - got % frame;
            sent = true;
            progressed = true;
          }
        }
      }
    }
    if (progressed) {
      waited = std::chrono::milliseconds(0);
      continue;
    }
    // The flag was read before the size, so no whole frame can be left; an incomplete last one is
    // dropped.
    if (complete && layout) return;  // read to the end of the whole WAV
    if (retired) {
      // The header alone does not count as sent, so a failure before the first sample is still
      // reported.
      if (!sent) throw retro::RenderError(tr("conversion impossible"));
      return;
    }
    // Only idle time in a row counts, as progress resets it: at the default 60 seconds this throws
    // after 1201 sleeps of 50 ms.
    if (waited > timeout_) throw retro::RenderError(tr("conversion impossible"));
    std::this_thread::sleep_for(POLL);
    waited += POLL;
  }
}

}  // namespace corvane::render
