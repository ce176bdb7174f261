#pragma once
// A file read through a few large blocks kept in memory: its head, its tail and one window that
// moves. Readers that ask for many small pieces near the start and the end of a file (tag readers)
// get them from memory, so a file costs a handful of system calls instead of one per piece.
//
// The file is read with positioned reads, never mapped: a file that shrinks while it is read ends
// early instead of faulting.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <vector>

namespace corvane::platform {

class ReadAheadFile {
 public:
  // The size of the blocks kept for the head, the tail and the moving window.
  static constexpr std::size_t BLOCK = 64 * 1024;

  // Opens a regular file for reading and takes its size. Nothing for a missing, unreadable or
  // non-regular file (a FIFO or a device is refused without blocking).
  static std::optional<ReadAheadFile> open(const std::filesystem::path& path) noexcept;

  ReadAheadFile(ReadAheadFile&& other) noexcept;
  ReadAheadFile& operator=(ReadAheadFile&& other) noexcept;
  ReadAheadFile(const ReadAheadFile&) = delete;
  ReadAheadFile& operator=(const ReadAheadFile&) = delete;
  ~ReadAheadFile();

  // The size taken when the file was opened.
  std::uint64_t size() const noexcept { return size_; }

  // Copies up to `out.size()` bytes from `offset` into `out` and returns how many it copied: fewer
  // at the end of the file, or when the file shrank or could not be read any further.
  std::size_t read(std::uint64_t offset, std::span<std::uint8_t> out);

  // The positioned reads made so far (for tests and measurements).
  std::uint64_t system_reads() const noexcept { return system_reads_; }

 private:
  struct Block {
    std::uint64_t offset = 0;
    std::vector<std::uint8_t> bytes;  // empty: not loaded

    bool holds(std::uint64_t first, std::uint64_t length) const noexcept {
      return !bytes.empty() && first >= offset && first + length <= offset + bytes.size();
    }
  };

  ReadAheadFile(int fd, std::uint64_t size) noexcept : fd_(fd), size_(size) {}
  // Fills `block` from `offset` with up to `length` bytes; false when nothing could be read.
  bool load(Block& block, std::uint64_t offset, std::size_t length);
  std::size_t read_direct(std::uint64_t offset, std::span<std::uint8_t> out);

  int fd_ = -1;
  std::uint64_t size_ = 0;
  Block head_, tail_, window_;
  std::uint64_t system_reads_ = 0;
};

}  // namespace corvane::platform
