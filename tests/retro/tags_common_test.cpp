/*
 * Checks the small helpers shared by the tag readers, mostly through tables of input text and
 * expected value. Text that can't be understood gives a neutral result (0, an empty string or no
 * value) rather than an error.
 */
#include "retro/tags_common.hpp"

#include <gtest/gtest.h>

namespace corvane::retro {

TEST(ParseTime, Table) {
  struct Case {
    std::string text;
    double seconds;
  };
  // Parts weigh 60 times the next: 1:02:03 is 3600 + 120 + 3 = 3723. Forms that strtod would
  // accept, such as "1e3", "inf" and "0x10", must give 0.
  const Case cases[] = {
      {"03:25.120", 205.12}, {"3:25", 205}, {"1:02:03", 3723}, {"", 0},
      {"  42 ", 42},         {"0:38", 38},  {".5", 0.5},       {"7.", 7},
      {"1:xx", 0},           {"-1:00", 0},  {"1e3", 0},        {"inf", 0},
      {"1::2", 0},           {":", 0},      {"1:2.3.4", 0},    {"2:05.5", 125.5},
      {"1 : 30", 90},        {"nan", 0},    {"12a", 0},        {"0x10", 0},
  };
  for (const auto& c : cases)
    EXPECT_DOUBLE_EQ(_parse_time(c.text), c.seconds) << '"' << c.text << '"';
}

TEST(Year, FirstNineteenOrTwentyCentury) {
  struct Case {
    std::string text, year;
  };
  // The match may start inside a longer run of digits: "119876" gives 1987.
  const Case cases[] = {
      {"1987 Hubbard", "1987"},
      {"(c) 2003-2005", "2003"},
      {"released 18 1999", "1999"},
      {"1899 2101", ""},
      {"", ""},
      {"20x1 2012", "2012"},
      {"119876", "1987"},
      {"198", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(_year(c.text), c.year) << c.text;
}

TEST(ModlandParts, Table) {
  struct Case {
    std::string path;
    std::optional<ModlandParts> parts;
  };
  // The artist is the second folder below "modules", in either case. The third is the album;
  // without one, the format folder takes its place.
  const Case cases[] = {
      {"/music/modules/Protracker/SomeArtist/tune.mod", ModlandParts{"SomeArtist", "Protracker"}},
      {"/music/MODULES/Protracker/SomeArtist/SomeAlbum/Disk1/tune.mod",
       ModlandParts{"SomeArtist", "SomeAlbum"}},
      {"/music/modules/Protracker/tune.mod", std::nullopt},
      {"/music/modules/tune.mod", std::nullopt},
      {"/music/Protracker/SomeArtist/tune.mod", std::nullopt},
      // The last "modules" folder counts.
      {"/modules/x/modules/FastTracker 2/Artist/tune.xm", ModlandParts{"Artist", "FastTracker 2"}},
      {"modules/Format/Artist/Album/tune.xm", ModlandParts{"Artist", "Album"}},
  };
  for (const auto& c : cases) EXPECT_EQ(modland_parts(c.path), c.parts) << c.path;
}

TEST(RetroTags, JsonKeepsMemberOrderAndLeavesAbsentOut) {
  RetroTags tags;
  tags.title = "T";
  tags.genre = "G";
  tags.codec = "PSID";
  tags.songs = 2;
  tags.lengths = std::vector<double>{1.5};
  // Comparing the dumped text also checks the order. Empty artist and year stay, while the unset
  // album is left out.
  EXPECT_EQ(to_json(tags).dump(),
            R"({"title":"T","artist":"","genre":"G","codec":"PSID","duration":0.0,"year":"",)"
            R"("songs":2,"lengths":[1.5]})");
}

TEST(ExtensionOf, LowerCaseWithoutDot) {
  EXPECT_EQ(extension_of("/a/Tune.SPC"), "spc");
  EXPECT_EQ(extension_of("/a/archive.tar.VGZ"), "vgz");
  // A leading dot belongs to the name and starts no extension.
  EXPECT_EQ(extension_of("/a/.hidden"), "");
  EXPECT_EQ(extension_of("/a/plain"), "");
}

}  // namespace corvane::retro
