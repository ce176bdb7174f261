/*
 * Serves reads at any offset from up to three blocks held in memory and goes to the file only for
 * what they lack. read() copies from a block that holds the current position; failing that, it
 * fills one through load(), or sends a large remainder through read_direct() straight into the
 * caller's buffer. Both paths end in pread(), which takes its own offset, so no file position is
 * carried between calls. Blocks and counter change without a lock, so calls on one object must not
 * overlap.
 */
#include "platform/read_ahead_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>

namespace corvane::platform {

std::optional<ReadAheadFile> ReadAheadFile::open(const std::filesystem::path& path) noexcept {
  // Without O_NONBLOCK, opening a FIFO would wait for a writer.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return std::nullopt;
  struct stat status {};
  // fstat() asks the open descriptor, so the type and size belong to the file that will be read
  // even if the path is replaced meanwhile.
  if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
    ::close(fd);
    return std::nullopt;
  }
  return ReadAheadFile(fd, static_cast<std::uint64_t>(status.st_size));
}

ReadAheadFile::ReadAheadFile(ReadAheadFile&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)),
      size_(other.size_),
      head_(std::move(other.head_)),
      tail_(std::move(other.tail_)),
      window_(std::move(other.window_)),
      system_reads_(other.system_reads_) {}

ReadAheadFile& ReadAheadFile::operator=(ReadAheadFile&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(other.fd_, -1);
    size_ = other.size_;
    head_ = std::move(other.head_);
    tail_ = std::move(other.tail_);
    window_ = std::move(other.window_);
    system_reads_ = other.system_reads_;
  }
  return *this;
}

ReadAheadFile::~ReadAheadFile() {
  if (fd_ >= 0) ::close(fd_);
}

std::size_t ReadAheadFile::read_direct(std::uint64_t offset, std::span<std::uint8_t> out) {
  std::size_t done = 0;
  while (done < out.size()) {
    ++system_reads_;
    const auto got =
        ::pread(fd_, out.data() + done, out.size() - done, static_cast<off_t>(offset + done));
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;  // the end (the file shrank) or an error: what was read stands
    done += static_cast<std::size_t>(got);
  }
  return done;
}

bool ReadAheadFile::load(Block& block, std::uint64_t offset, std::size_t length) {
  block.offset = offset;
  block.bytes.resize(length);
  // The second resize cuts the block to the bytes really read, so holds() never vouches for the
  // zeros the first one added. A failed read leaves it empty, which means not loaded.
  block.bytes.resize(read_direct(offset, block.bytes));
  return !block.bytes.empty();
}

std::size_t ReadAheadFile::read(std::uint64_t offset, std::span<std::uint8_t> out) {
  if (offset >= size_) return 0;
  out = out.first(static_cast<std::size_t>(std::min<std::uint64_t>(out.size(), size_ - offset)));
  std::size_t done = 0;
  while (done < out.size()) {
    const auto position = offset + done;
    const auto piece = out.subspan(done);
    std::size_t copied = 0;
    for (const Block* block : {&head_, &tail_, &window_}) {
      if (!block->holds(position, 1)) continue;
      const auto from = static_cast<std::size_t>(position - block->offset);
      copied = std::min(piece.size(), block->bytes.size() - from);
      std::memcpy(piece.data(), block->bytes.data() + from, copied);
      break;
    }
    if (copied > 0) {
      done += copied;
      continue;
    }
    // Large pieces (a tag with a picture, a stream's body) go straight to the caller.
    if (piece.size() >= BLOCK) return done + read_direct(position, piece);
    Block* block = &window_;
    std::uint64_t start = position;
    if (position < BLOCK && head_.bytes.empty()) {
      block = &head_;
      start = 0;
    } else if (size_ > BLOCK && position >= size_ - BLOCK && tail_.bytes.empty()) {
      block = &tail_;
      start = size_ - BLOCK;
    }
    const auto length = static_cast<std::size_t>(std::min<std::uint64_t>(BLOCK, size_ - start));
    if (!load(*block, start, length) || !block->holds(position, 1)) break;  // the file shrank
  }
  return done;
}

}  // namespace corvane::platform
