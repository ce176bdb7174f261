/*
 * Feeds the text, UTF-8 and time helpers fixed inputs and compares the results with expected
 * values, mostly from tables whose rows run in a loop. Non-ASCII text is written as byte escapes,
 * so the bytes tested do not depend on the source's encoding. The tests share no objects, but the
 * time test sets TZ, which stays set for the rest of the process.
 */
#include "util/text.hpp"
#include "util/time.hpp"
#include "util/utf8.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <span>
#include <vector>

namespace corvane::util {

TEST(Utf8, RepairsIllFormedSequences) {
  struct Case {
    std::string in, out;
    bool valid;
  };
  // A sequence cut short becomes one U+FFFD in all (E2 82 gives one), while C0 and AF can begin no
  // character and get one each.
  const Case cases[] = {
      {"plain", "plain", true},
      {"Bj\xC3\xB6rk", "Bj\xC3\xB6rk", true},
      {"Bj\xF6rk", "Bj\xEF\xBF\xBDrk", false},          // a Latin-1 byte
      {"end\xE2\x82", "end\xEF\xBF\xBD", false},        // truncated sequence
      {"\xC0\xAF", "\xEF\xBF\xBD\xEF\xBF\xBD", false},  // overlong form
      {std::string("a\0b", 3), std::string("a\0b", 3), true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(is_valid_utf8(c.in), c.valid) << c.in;
    EXPECT_EQ(valid_utf8(c.in), c.out) << c.in;
    EXPECT_TRUE(is_valid_utf8(valid_utf8(c.in)));
  }
}

TEST(Utf8, PathsForThePageKeepEveryByte) {
  // Built by count, because the literal "\0" would convert to an empty string.
  const std::string nul(1, '\0');
  struct Case {
    std::string path, sent;
  };
  // A byte outside valid UTF-8 is sent as NUL and two uppercase hex digits: E9 becomes NUL, E, 9.
  // NUL can mark it because no POSIX path contains one.
  const Case cases[] = {
      {"/music/Caf\xC3\xA9", "/music/Caf\xC3\xA9"},  // valid UTF-8 travels as it is
      {"/music/Caf\xE9", "/music/Caf" + nul + "E9"},
      {"/a\xFF\xFE/b", "/a" + nul + "FF" + nul + "FE/b"},
      {"/x\xE2\x82", "/x" + nul + "E2" + nul + "82"},  // a cut sequence
      {"", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(path_for_page(c.path), c.sent) << c.path;
    EXPECT_TRUE(is_valid_utf8(path_for_page(c.path))) << c.path;
    EXPECT_EQ(path_from_page(c.sent), c.path) << c.path;
  }
  EXPECT_EQ(path_from_page("/a" + nul + "ff"), "/a\xFF");
  // An escape with no digit, one digit or a non-hex digit gives no path at all, not a partial one.
  for (const std::string& bad : {nul, "/a" + nul + "F", "/a" + nul + "G0", nul + "1"})
    EXPECT_FALSE(path_from_page(bad)) << bad;
}

TEST(Utf8, Latin1Decoding) {
  EXPECT_EQ(latin1_to_utf8("Caf\xE9 \xFF"), "Caf\xC3\xA9 \xC3\xBF");
  EXPECT_EQ(latin1_to_utf8("ascii"), "ascii");
}

TEST(Utf8, FullCaseFolding) {
  // The literal is split because a hex escape takes every hex digit after it: \x9Fe would be one
  // number.
  EXPECT_EQ(casefold("Stra\xC3\x9F"
                     "e"),
            casefold("STRASSE"));                                 // ß folds to ss
  EXPECT_EQ(casefold("\xC3\x89T\xC3\x89"), "\xC3\xA9t\xC3\xA9");  // ÉTÉ -> été
  EXPECT_EQ(casefold("\xCE\xA3"), "\xCF\x83");                    // Σ -> σ
  EXPECT_EQ(casefold("bad\xFF"), "bad\xEF\xBF\xBD");
  EXPECT_EQ(ascii_lower("MoD.XM \xC3\x89"), "mod.xm \xC3\x89");
}

TEST(Time, LocalFormatting) {
  setenv("TZ", "UTC", 1);
  tzset();
  // 365 days lead to 1971-01-01 and 3661 s are 01:01:01; the .75 is cut off, not rounded up.
  EXPECT_EQ(format_local_time(86400 * 365 + 3661.75, "%Y-%m-%d %H:%M:%S"), "1971-01-01 01:01:01");
  const double now = epoch_now();
  EXPECT_NEAR(now, static_cast<double>(std::time(nullptr)), 2.0);
}

}  // namespace corvane::util

namespace corvane::util {

TEST(Text, TrimAndBlankUseAsciiSpaceOnly) {
  struct Case {
    std::string in, trimmed, trimmed_end;
    bool blank;
  };
  const Case cases[] = {
      {"", "", "", true},
      {" \t\r\n\f\v", "", "", true},
      {"  a b \n", "a b", "  a b", false},
      {"\xC2\xA0x\xC2\xA0", "\xC2\xA0x\xC2\xA0", "\xC2\xA0x\xC2\xA0", false},  // NBSP is text
      {"\xA0", "\xA0", "\xA0", false},  // a Latin-1 byte some locales call space
      {std::string("\0 ", 2), std::string("\0", 1), std::string("\0", 1), false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(trim(c.in), c.trimmed) << c.in;
    EXPECT_EQ(trim_end(c.in), c.trimmed_end) << c.in;
    EXPECT_EQ(is_blank(c.in), c.blank) << c.in;
  }
}

TEST(Text, FirstCharactersNeverCutsACharacter) {
  struct Case {
    std::string in;
    std::size_t count;
    std::string out;
    std::size_t characters;
  };
  // Counts are in characters, not bytes: "été" has five bytes but three characters, so a count of
  // 1 takes two bytes.
  const Case cases[] = {
      {"abc", 0, "", 3},
      {"abc", 2, "ab", 3},
      {"abc", 10, "abc", 3},
      {"\xC3\xA9t\xC3\xA9", 1, "\xC3\xA9", 3},
      {"\xF0\x9F\x8E\xB5z", 1, "\xF0\x9F\x8E\xB5", 2},  // four-byte character
      {"", 3, "", 0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(first_characters(c.in, c.count), c.out) << c.in << " " << c.count;
    EXPECT_EQ(character_count(c.in), c.characters) << c.in;
  }
}

TEST(Text, SplitKeepsOrDropsEmptyPieces) {
  using Pieces = std::vector<std::string_view>;
  EXPECT_EQ(split("a|b||c|", '|'), (Pieces{"a", "b", "c"}));
  // With empty pieces kept, n separators give n + 1 pieces: four here, so five.
  EXPECT_EQ(split("a|b||c|", '|', true), (Pieces{"a", "b", "", "c", ""}));
  EXPECT_EQ(split("", '|'), Pieces{});
  EXPECT_EQ(split("", '|', true), Pieces{""});
  EXPECT_EQ(split("one", '|'), Pieces{"one"});
}

TEST(Text, TakeLineHandlesBothLineEnds) {
  // take_line moves the view past the line it returns, which is what ends the loop below. The last
  // line needs no line end.
  std::string_view rest = "a\r\nb\n\nc";
  std::vector<std::string_view> lines;
  while (!rest.empty()) lines.push_back(take_line(rest));
  EXPECT_EQ(lines, (std::vector<std::string_view>{"a", "b", "", "c"}));
}

TEST(Text, SqlPlaceholders) {
  EXPECT_EQ(sql_placeholders(0), "");
  EXPECT_EQ(sql_placeholders(1), "?");
  EXPECT_EQ(sql_placeholders(3), "?, ?, ?");
}

TEST(TextTest, BatchesCoverEveryItemOnceInOrder) {
  // No items means no call, not one empty batch; 7 items by 3 leave a last batch of 1.
  const struct {
    std::size_t items, per_batch;
    std::vector<std::size_t> sizes;
  } cases[] = {{0, 3, {}}, {2, 3, {2}}, {3, 3, {3}}, {7, 3, {3, 3, 1}}};
  for (const auto& c : cases) {
    std::vector<int> items(c.items);
    // Distinct values make a skipped, repeated or swapped item show in the comparison.
    for (std::size_t i = 0; i < items.size(); ++i) items[i] = static_cast<int>(i);
    std::vector<int> seen;
    std::vector<std::size_t> sizes;
    for_each_batch(std::span<const int>(items), c.per_batch, [&](std::span<const int> batch) {
      sizes.push_back(batch.size());
      seen.insert(seen.end(), batch.begin(), batch.end());
    });
    EXPECT_EQ(sizes, c.sizes) << c.items;
    EXPECT_EQ(seen, items) << c.items;
  }
}

}  // namespace corvane::util
