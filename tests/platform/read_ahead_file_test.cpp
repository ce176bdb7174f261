#include "platform/read_ahead_file.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <random>

#include "fixtures/audio_fixtures.hpp"

namespace corvane::platform {
namespace {

namespace fs = std::filesystem;
using fixtures::Bytes;
using fixtures::TempDir;

constexpr std::size_t BLOCK = ReadAheadFile::BLOCK;

Bytes random_bytes(std::size_t size) {
  std::mt19937 random(7);
  Bytes data(size);
  for (auto& byte : data) byte = static_cast<std::uint8_t>(random());
  return data;
}

Bytes read(ReadAheadFile& file, std::uint64_t offset, std::size_t length) {
  Bytes out(length, 0xEE);
  out.resize(file.read(offset, out));
  return out;
}

// `data` written as "f.bin" in `dir`, then opened.
std::optional<ReadAheadFile> written_and_opened(const TempDir& dir, const Bytes& data) {
  fixtures::write_bytes(dir / "f.bin", data);
  return ReadAheadFile::open(dir / "f.bin");
}

TEST(ReadAheadFile, EveryPieceReadsAsInTheFile) {
  TempDir dir;
  const std::size_t size = 5 * BLOCK + 123;
  const Bytes data = random_bytes(size);
  auto file = written_and_opened(dir, data);
  ASSERT_TRUE(file);
  EXPECT_EQ(file->size(), size);

  struct Piece {
    std::uint64_t offset;
    std::size_t length;
  };
  // Within and across the head, the tail and the window, large pieces, pieces that run past the
  // end, and nothing at or past the end.
  const Piece pieces[] = {{0, 10},
                          {BLOCK - 4, 8},
                          {3, BLOCK + 50},
                          {2 * BLOCK + 7, 100},
                          {2 * BLOCK + 7 + 100, 9},
                          {size - 128, 128},
                          {size - BLOCK - 3, 10},
                          {size - 10, 100},
                          {size - 1, 1},
                          {4 * BLOCK - 5, 3 * BLOCK},
                          {size, 5},
                          {size + 1000, 5},
                          {0, size}};
  for (int round = 0; round < 2; ++round) {  // the second time mostly from memory
    for (const auto& piece : pieces) {
      SCOPED_TRACE(std::to_string(piece.offset) + "+" + std::to_string(piece.length));
      const auto end = std::min<std::uint64_t>(size, piece.offset + piece.length);
      const Bytes expected = piece.offset < size
                                 ? Bytes(data.begin() + std::ptrdiff_t(piece.offset),
                                         data.begin() + std::ptrdiff_t(end))
                                 : Bytes{};
      EXPECT_EQ(read(*file, piece.offset, piece.length), expected);
    }
  }
}

TEST(ReadAheadFile, SmallReadsNearBothEndsCostOneSystemReadEach) {
  TempDir dir;
  const Bytes data = random_bytes(40 * BLOCK);
  auto file = written_and_opened(dir, data);
  ASSERT_TRUE(file);
  // What a tag reader does: headers in small steps at the start, a backward search at the end.
  for (std::uint64_t at = 0; at < 8000; at += 10) read(*file, at, 10);
  for (std::uint64_t back = 1024; back < 32 * 1024; back += 1024) {
    read(*file, data.size() - back, 1024);
  }
  EXPECT_EQ(file->system_reads(), 2u);
}

TEST(ReadAheadFile, FileThatShrinksAfterOpeningEndsEarly) {
  TempDir dir;
  const Bytes data = random_bytes(4 * BLOCK);
  auto file = written_and_opened(dir, data);
  ASSERT_TRUE(file);
  EXPECT_EQ(read(*file, 0, 16), Bytes(data.begin(), data.begin() + 16));
  fs::resize_file(dir / "f.bin", BLOCK + 100);

  // The size taken at opening stays; reads past the new end give what is left, then nothing.
  EXPECT_EQ(file->size(), data.size());
  EXPECT_EQ(read(*file, BLOCK + 50, 200).size(), 50u);
  EXPECT_TRUE(read(*file, 3 * BLOCK, 10).empty());
  EXPECT_TRUE(read(*file, data.size() - 10, 10).empty());
  EXPECT_EQ(read(*file, 2 * BLOCK, 2 * BLOCK).size(), 0u);
}

TEST(ReadAheadFile, OnlyRegularFilesOpen) {
  TempDir dir;
  fixtures::write_bytes(dir / "empty.bin", {});
  fs::create_directory(dir / "folder");
  ASSERT_EQ(::mkfifo((dir / "pipe").c_str(), 0600), 0);  // must not block

  EXPECT_FALSE(ReadAheadFile::open(dir / "missing"));
  EXPECT_FALSE(ReadAheadFile::open(dir / "folder"));
  EXPECT_FALSE(ReadAheadFile::open(dir / "pipe"));
  auto empty = ReadAheadFile::open(dir / "empty.bin");
  ASSERT_TRUE(empty);
  EXPECT_TRUE(read(*empty, 0, 10).empty());
}

}  // namespace
}  // namespace corvane::platform
