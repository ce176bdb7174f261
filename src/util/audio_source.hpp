#pragma once
// What a media route streams: a finished file, a conversion still being written, or audio decoded
// on the fly. The media server sends every kind through this one interface.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace corvane {

class AudioSource {
 public:
  // Hands bytes to the client. Throws when the client has gone away; the copy then ends and the
  // exception is passed on to the caller of `copy`.
  using Write = std::function<void(std::string_view bytes)>;

  virtual ~AudioSource() = default;

  virtual std::string content_type() const = 0;

  // The size in bytes; nullopt for an open-ended stream (sent chunked).
  virtual std::optional<std::uint64_t> size() const = 0;

  // Writes `length` bytes from offset `start` in blocks of at most 64 KiB. Sources of unknown size
  // and decoded audio ignore both and send from the beginning to the end. Runs on the requesting
  // connection's thread; may block while a conversion produces the bytes.
  virtual void copy(const Write& write, std::uint64_t start, std::uint64_t length) = 0;
};

}  // namespace corvane
