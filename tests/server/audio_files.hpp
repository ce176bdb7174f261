#pragma once
// Audio fixtures for the server tests: a temporary folder per test, files written through the
// sound file adapter or made by sox.

#include "platform/sound_file.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace corvane::server::testing {

class AudioFilesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = std::filesystem::temp_directory_path() /
           ("corvane-server-" + std::to_string(::getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directories(dir_);
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  std::filesystem::path file(const std::string& name) const { return dir_ / name; }

  // Runs a fixture tool (sox, ffmpeg) with arguments that hold no shell characters.
  static void run(const std::string& command) {
    ASSERT_EQ(std::system((command + " >/dev/null 2>&1").c_str()), 0) << command;
  }

  // A 16-bit file of `frames` frames holding pattern_sample values.
  std::filesystem::path pattern_file(const std::string& name, platform::Encoding encoding, int rate,
                                     int channels, std::size_t frames) const {
    const auto path = file(name);
    platform::SoundWriter writer(path, {encoding, rate, channels});
    std::vector<std::int16_t> block;
    for (std::size_t frame = 0; frame < frames; ++frame)
      for (int channel = 0; channel < channels; ++channel)
        block.push_back(pattern_sample(frame, channel));
    writer.write_short(block);
    writer.close();
    return path;
  }

  // Different in every channel and changing with every frame.
  static std::int16_t pattern_sample(std::size_t frame, int channel) {
    const int value = static_cast<int>((frame * (channel + 1)) % 50000) - 25000;
    return static_cast<std::int16_t>(channel % 2 == 0 ? value : -value);
  }

  std::filesystem::path dir_;
};

}  // namespace corvane::server::testing
