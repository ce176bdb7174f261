#pragma once
// A file on disk as an audio source.

#include "server/http_exchange.hpp"
#include "util/audio_source.hpp"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace corvane::server {

// The audio type of a file name by its lower-case extension (".mp3" "audio/mpeg", ".flac",
// ".m4a", ".aac", ".ogg", ".wav"), else "application/octet-stream".
std::string audio_content_type(const std::filesystem::path& path);

class FileSource final : public AudioSource {
 public:
  // Opens the file and takes its size now. Throws std::filesystem::filesystem_error when the file
  // is missing, unreadable or not a regular file.
  explicit FileSource(std::filesystem::path path);
  ~FileSource() override;
  FileSource(const FileSource&) = delete;
  FileSource& operator=(const FileSource&) = delete;

  std::string content_type() const override { return content_type_; }
  std::optional<std::uint64_t> size() const override { return size_; }
  const std::filesystem::path& path() const noexcept { return path_; }

  // Seeks to `start` and hands over blocks of at most CHUNK bytes until `length` bytes are sent or
  // the file ends early (it shrank), in which case it stops without error. Exceptions from `write`
  // pass through. The file stays open from construction on, so one removed meanwhile is still
  // read where the system allows it.
  void copy(const Write& write, std::uint64_t start, std::uint64_t length) override;

  // The same range as the body of `responder`'s answer, sent straight from the file where the
  // server can; returns the bytes sent (fewer when the file shrank).
  std::uint64_t send(HttpResponder& responder, std::uint64_t start, std::uint64_t length);

 private:
  std::filesystem::path path_;
  std::uint64_t size_ = 0;
  std::string content_type_;
  int fd_ = -1;
};

}  // namespace corvane::server
