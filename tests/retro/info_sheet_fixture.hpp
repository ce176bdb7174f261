/*
 * Lets the sheet tests write files to a temporary folder, wrap them in a SheetTrack with preset
 * texts, and pick labels or sections out of the resulting sheet.
 */
#pragma once
// The fixture of the information sheet tests: a temporary folder and the test tool set.

#include "retro/info_sheet.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "retro_fixture.hpp"

namespace corvane::retro {

namespace fs = std::filesystem;

inline std::vector<std::string> labels(const SheetRows& rows) {
  std::vector<std::string> out;
  for (const auto& row : rows) out.push_back(row.first);
  return out;
}

class InfoSheet : public ::testing::Test {
 protected:
  fs::path file(const std::string& name, std::string_view bytes) {
    return testing::write_file(dir_ / name, bytes);
  }
  SheetTrack track(const fs::path& path, std::string kind) {
    SheetTrack t;
    t.path = path.string();
    t.kind = std::move(kind);
    t.title = "Title";
    t.artist = "Artist";
    t.album = "Album";
    return t;
  }
  // The result points into the sheet, so the caller must keep the sheet in a variable. After the
  // soft check, at() throws on a missing section instead of reading past the end.
  const SheetSection& section(const Sheet& sheet, std::size_t index) {
    EXPECT_GT(sheet.sections.size(), index);
    return sheet.sections.at(index);
  }

  testing::TempDir dir_;
  UadeBridge uade_{testing::standin_settings()};
  // Declared after uade_, which it is built from.
  RetroTools tools_{testing::test_tool_paths(), uade_};
};

}  // namespace corvane::retro
