#include "util/time.hpp"
#include "util/utf8.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

namespace corvane::util {

TEST(Utf8, RepairsIllFormedSequences) {
  struct Case {
    std::string in, out;
    bool valid;
  };
  const Case cases[] = {
      {"plain", "plain", true},
      {"Bj\xC3\xB6rk", "Bj\xC3\xB6rk", true},
      {"Bj\xF6rk", "Bj\xEF\xBF\xBDrk", false},           // a Latin-1 byte
      {"end\xE2\x82", "end\xEF\xBF\xBD", false},          // truncated sequence
      {"\xC0\xAF", "\xEF\xBF\xBD\xEF\xBF\xBD", false},    // overlong form
      {std::string("a\0b", 3), std::string("a\0b", 3), true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(is_valid_utf8(c.in), c.valid) << c.in;
    EXPECT_EQ(valid_utf8(c.in), c.out) << c.in;
    EXPECT_TRUE(is_valid_utf8(valid_utf8(c.in)));
  }
}

TEST(Utf8, Latin1Decoding) {
  EXPECT_EQ(latin1_to_utf8("Caf\xE9 \xFF"), "Caf\xC3\xA9 \xC3\xBF");
  EXPECT_EQ(latin1_to_utf8("ascii"), "ascii");
}

TEST(Utf8, FullCaseFolding) {
  EXPECT_EQ(casefold("Stra\xC3\x9F" "e"), casefold("STRASSE"));   // ß folds to ss
  EXPECT_EQ(casefold("\xC3\x89T\xC3\x89"), "\xC3\xA9t\xC3\xA9");  // ÉTÉ -> été
  EXPECT_EQ(casefold("\xCE\xA3"), "\xCF\x83");                    // Σ -> σ
  EXPECT_EQ(casefold("bad\xFF"), "bad\xEF\xBF\xBD");
  EXPECT_EQ(ascii_lower("MoD.XM \xC3\x89"), "mod.xm \xC3\x89");
}

TEST(Time, LocalFormatting) {
  setenv("TZ", "UTC", 1);
  tzset();
  EXPECT_EQ(format_local_time(86400 * 365 + 3661.75, "%Y-%m-%d %H:%M:%S"), "1971-01-01 01:01:01");
  const double now = epoch_now();
  EXPECT_NEAR(now, static_cast<double>(std::time(nullptr)), 2.0);
}

}  // namespace corvane::util
