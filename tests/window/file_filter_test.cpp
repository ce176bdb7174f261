/*
 * Checks that a dialog filter label is split into a description and its patterns, that a label
 * without a usable pattern list at its end throws WindowError, and that a pattern's letters become
 * two-case classes.
 */
#include "platform/window/file_filter.hpp"
#include "platform/window/window_error.hpp"

#include <gtest/gtest.h>

namespace corvane::platform {

TEST(FileFilter, ParsesDescriptionAndPatterns) {
  struct Case {
    std::string label, description;
    std::vector<std::string> patterns;
  };
  // Only the last parentheses hold patterns, so "(v2)" stays in the description, and the blank
  // piece after the final semicolon gives no pattern.
  const Case cases[] = {
      {"Playlist M3U (*.m3u8;*.m3u)", "Playlist M3U", {"*.m3u8", "*.m3u"}},
      {"  Archive Corvane (*.zip)  ", "Archive Corvane", {"*.zip"}},
      {"Tous (*.*)", "Tous", {"*.*"}},
      {"Sauvegarde (v2) (*.zip; *.bak ;)", "Sauvegarde (v2)", {"*.zip", "*.bak"}},
      {"(*.mp3)", "", {"*.mp3"}},
  };
  for (const auto& c : cases) {
    const auto filter = parse_filter_label(c.label);
    EXPECT_EQ(filter.description, c.description) << c.label;
    EXPECT_EQ(filter.patterns, c.patterns) << c.label;
  }
}

TEST(FileFilter, RejectsLabelsWithoutPatterns) {
  for (const char* label : {"", "Playlist", "Playlist (*.m3u", "Playlist ()", "Playlist ( ; )",
                            "Playlist (*.m3u) trailing"}) {
    EXPECT_THROW(parse_filter_label(label), WindowError) << label;
  }
}

TEST(FileFilter, GlobIgnoresCase) {
  // The lower case comes first whatever the input's case; digits, existing classes and the
  // non-ASCII é pass through unchanged.
  EXPECT_EQ(case_insensitive_glob("*.m3u8"), "*.[mM]3[uU]8");
  EXPECT_EQ(case_insensitive_glob("*.ZIP"), "*.[zZ][iI][pP]");
  EXPECT_EQ(case_insensitive_glob("*.*"), "*.*");
  EXPECT_EQ(case_insensitive_glob("*.[mM]od"), "*.[mM]od");
  EXPECT_EQ(case_insensitive_glob("*.é"), "*.é");
}

}  // namespace corvane::platform
