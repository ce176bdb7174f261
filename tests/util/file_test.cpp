#include "util/file.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>

namespace corvane::util {
namespace {

namespace fs = std::filesystem;

class FileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("corvane-file-" + std::to_string(getpid()));
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }
  fs::path dir_;
};

TEST_F(FileTest, ReadsUpToItsCapAndRefusesWhatIsNotARegularFile) {
  const fs::path file = dir_ / "a.txt";
  std::ofstream(file) << "0123456789";
  EXPECT_EQ(read_file(file, 10), "0123456789");
  EXPECT_THROW(read_file(file, 9), FileTooLarge);
  EXPECT_EQ(try_read_file(file, 9), std::nullopt);
  EXPECT_THROW(read_file(dir_ / "missing"), std::runtime_error);
  // A FIFO without a writer would block a plain open for ever.
  const fs::path fifo = dir_ / "song.mp3";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  EXPECT_EQ(try_read_file(fifo), std::nullopt);
}

TEST_F(FileTest, AnAtomicWriteReplacesTheFileOrLeavesItWhole) {
  const fs::path file = dir_ / "config.json";
  write_file_atomically(file, "first");
  write_file_atomically(file, "second");
  EXPECT_EQ(read_file(file), "second");
  EXPECT_FALSE(fs::exists(part_path(file)));
  // The temporary name is taken by a folder: the write fails, naming it, and the file stays.
  fs::create_directory(dir_ / "config.tmp");
  try {
    write_file_atomically(file, "third", dir_ / "config.tmp");
    ADD_FAILURE() << "no error";
  } catch (const std::runtime_error& e) {
    EXPECT_NE(std::string(e.what()).find("config.tmp"), std::string::npos) << e.what();
  }
  EXPECT_EQ(read_file(file), "second");
}

TEST_F(FileTest, ReadsAtMostTheLimitOfARegularFileOnly) {
  const fs::path file = dir_ / "tune.sid";
  const std::string bytes(200000, 'x');  // several blocks of reading
  std::ofstream(file, std::ios::binary) << bytes;
  EXPECT_EQ(read_head(file, 4), "xxxx");
  EXPECT_EQ(read_head(file, 70000), bytes.substr(0, 70000));
  EXPECT_EQ(read_head(file, 1 << 20), bytes);
  EXPECT_EQ(read_head(dir_ / "missing", 10), std::nullopt);
  const fs::path fifo = dir_ / "song.mid";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  EXPECT_EQ(read_head(fifo, 4), std::nullopt);
  // A deadline already gone ends the reading after its first block.
  EXPECT_EQ(read_head(file, 1 << 20, std::chrono::steady_clock::time_point{}), std::nullopt);
}

TEST_F(FileTest, AStreamedWriteThatFailsMidwayLeavesTheOldFile) {
  const fs::path file = dir_ / "library.zip";
  const auto write_text = [](std::string text) {
    return [text](const fs::path& temporary) { std::ofstream(temporary) << text; };
  };
  write_file_atomically(file, write_text("old"));
  EXPECT_EQ(read_file(file), "old");
  // A stale temporary file of a killed run is not appended to.
  std::ofstream(part_path(file)) << "stale";
  write_file_atomically(file, [](const fs::path& temporary) {
    std::ofstream out(temporary, std::ios::app);
    out << "new";
  });
  EXPECT_EQ(read_file(file), "new");

  const auto cut = [](const fs::path& temporary) {
    std::ofstream(temporary) << "half of a";
    throw std::runtime_error("disk gone");
  };
  EXPECT_THROW(write_file_atomically(file, cut), std::runtime_error);
  EXPECT_EQ(read_file(file), "new");
  EXPECT_FALSE(fs::exists(part_path(file)));
  // The writer made nothing: the flush fails, naming the temporary file, and the file stays.
  try {
    write_file_atomically(
        file, [](const fs::path&) {}, dir_ / "copy.tmp");
    ADD_FAILURE() << "no error";
  } catch (const std::runtime_error& e) {
    EXPECT_NE(std::string(e.what()).find("copy.tmp"), std::string::npos) << e.what();
  }
  EXPECT_EQ(read_file(file), "new");
}

}  // namespace
}  // namespace corvane::util
