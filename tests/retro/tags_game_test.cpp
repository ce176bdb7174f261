/*
 * Feeds the console-music parsers with bytes built in memory, so no tool or file is needed. It
 * covers PSF tag blocks, SPC and VGM lengths, the gzip reading under the latter, and the text
 * index that zxtune123 writes. Much of it is cut, oversized or damaged input, which must give an
 * empty or zero result, or a capped one, and not an exception.
 */
#include "retro/tags_game.hpp"
#include "retro/formats.hpp"
#include "retro/zxtune_index.hpp"

#include "../fixtures/retro_files.hpp"

#include <gtest/gtest.h>

namespace corvane::retro {
namespace {

using namespace fixtures;
using namespace std::string_literals;

}  // namespace

TEST(PsfTags, ReadsTheTagBlockAfterReservedAndProgram) {
  // The non-zero sizes 100 and 2000 put data between the header and the tags, so the block is
  // found only if both sizes are added up.
  const std::string psf = make_psf(
      "title=  Opening \nartist=Composer\r\ngame=Some Game\nlength=1:30\nfade=10\n"
      "comment=one\ncomment=two\nno tag line\n  ARTIST2 = x = y \n",
      100, 2000);
  const PsfTags tags = _psf_tags(psf);
  EXPECT_EQ(tags.at("title"), "Opening");
  EXPECT_EQ(tags.at("artist"), "Composer");
  EXPECT_EQ(tags.at("game"), "Some Game");
  EXPECT_EQ(tags.at("length"), "1:30");
  // A repeated name joins its values with a newline instead of replacing the first.
  EXPECT_EQ(tags.at("comment"), "one\ntwo");
  // Only the first "=" splits the line; the name is trimmed and put in lower case.
  EXPECT_EQ(tags.at("artist2"), "x = y");
  EXPECT_EQ(tags.size(), 7u);
}

TEST(PsfTags, TextEncoding) {
  // Latin-1 unless the block declares utf8=1.
  EXPECT_EQ(_psf_tags(make_psf("title=Caf\xE9\n")).at("title"), "Caf\xC3\xA9");
  EXPECT_EQ(_psf_tags(make_psf("utf8=1\ntitle=Caf\xC3\xA9\n")).at("title"), "Caf\xC3\xA9");
  // A lone E9 byte is not valid UTF-8, so it becomes U+FFFD, the bytes EF BF BD.
  EXPECT_EQ(_psf_tags(make_psf("utf8=1\ntitle=Caf\xE9\n")).at("title"), "Caf\xEF\xBF\xBD");
}

TEST(PsfTags, MissingOrCutBlocks) {
  const std::string psf = make_psf("title=X\n");
  EXPECT_TRUE(_psf_tags("").empty());
  // One byte less than the 16-byte header.
  EXPECT_TRUE(_psf_tags(psf.substr(0, 15)).empty());
  EXPECT_TRUE(_psf_tags("XSF" + psf.substr(3)).empty());
  EXPECT_TRUE(_psf_tags(make_psf("title=X\n").substr(0, 16 + 8 + 24 + 4)).empty());  // "[TAG" cut
  EXPECT_TRUE(_psf_tags(make_psf("").substr(0, 16 + 8 + 24) + "[TAX]title=X").empty());
  // Sizes that point far past the end.
  std::string huge = psf;
  // In 32 bits, 16 plus both sizes would wrap round to 14, an offset inside the file, so the sum
  // needs a wider type or a check against the remaining bytes.
  put_le(huge, 4, 0xFFFFFFFF, 4);
  put_le(huge, 8, 0xFFFFFFFF, 4);
  EXPECT_TRUE(_psf_tags(huge).empty());
  EXPECT_EQ(_psf_tags(psf.substr(0, psf.size() - 2)).at("title"), "");  // "title=" left
  EXPECT_TRUE(_psf_tags(psf.substr(0, psf.size() - 3)).empty());        // "title" left
  // Only the first 50000 bytes of text count.
  const PsfTags cut = _psf_tags(make_psf("title=" + std::string(49990, 'a') + "bcdefghij\nx=1\n"));
  // "title=" and the run of "a" take 6 + 49990 = 49996 bytes, which leaves room for four more
  // letters.
  EXPECT_EQ(cut.at("title"), std::string(49990, 'a') + "bcde");
  EXPECT_FALSE(cut.contains("x"));
}

TEST(SpcSeconds, TextAndBinaryId666) {
  struct Case {
    std::string name;
    std::string bytes;
    double seconds;
  };
  std::string no_tag = make_spc_text("180", "10000");
  // Byte 35 of the SPC header tells whether an ID666 tag is present; 27 says there is none, so the
  // lengths that are still in place must be ignored.
  no_tag[35] = 27;
  // Lengths are in seconds and fades in milliseconds: 180 + 10000 / 1000 = 190. The text fade
  // field ends at byte 176, counted from 0, so 177 bytes are the shortest readable input.
  const Case cases[] = {
      {"text", make_spc_text("180", "10000"), 190},
      {"text with NULs and spaces", make_spc_text(" 90", "500\0\0"s), 90.5},
      {"empty texts", make_spc_text("", ""), 0},
      {"inner space", make_spc_text("1 2", "0"), 0},
      {"binary", make_spc_binary(200, 5000), 205},
      {"binary large", make_spc_binary(0xFFFFFF, 0xFFFFFFFF), MAX_GAME_SECONDS},
      {"text large", make_spc_text("999", "99999"), 999 + 99.999},
      {"no tag", no_tag, 0},
      {"too short", make_spc_text("180", "10000").substr(0, 176), 0},
      {"just long enough", make_spc_text("180", "10000").substr(0, 177), 190},
  };
  for (const auto& c : cases) EXPECT_DOUBLE_EQ(_spc_seconds(c.bytes), c.seconds) << c.name;
}

TEST(VgmSeconds, PlainAndGzipped) {
  const std::string vgm = make_vgm(441000, 88200);
  // VGM counts samples at 44100 a second: 441000 give 10 s and 88200 give 2 s.
  EXPECT_DOUBLE_EQ(_vgm_seconds(vgm), 12);
  EXPECT_DOUBLE_EQ(_vgm_seconds(gzip_stored(vgm)), 12);
  // Two gzip members make one stream.
  EXPECT_DOUBLE_EQ(_vgm_seconds(gzip_stored(vgm.substr(0, 10)) + gzip_stored(vgm.substr(10))), 12);
  // Counts that would make 54 hours are cut at the longest a console track is taken to last.
  EXPECT_DOUBLE_EQ(_vgm_seconds(make_vgm(0xFFFFFFFF, 0xFFFFFFFF)), MAX_GAME_SECONDS);
  EXPECT_DOUBLE_EQ(_vgm_seconds(gzip_stored(make_vgm(0xFFFFFFFF, 0))), MAX_GAME_SECONDS);
}

TEST(VgmSeconds, BrokenData) {
  const std::string vgm = make_vgm(441000, 88200);
  const std::string vgz = gzip_stored(vgm);
  std::string bad_crc = vgz;
  // A gzip stream ends with a 4-byte CRC and a 4-byte size, so the sixth byte from the end lies in
  // the CRC.
  bad_crc[bad_crc.size() - 6] ^= 1;
  for (const std::string& bytes :
       {std::string(), vgm.substr(0, 35), "Vgm_" + vgm.substr(4), "\x1F\x8B"s,
        "\x1F\x8B not gzip at all"s, vgz.substr(0, vgz.size() - 1), vgz.substr(0, 40), bad_crc}) {
    EXPECT_EQ(_vgm_seconds(bytes), 0) << bytes.size();
  }
}

TEST(GunzipHead, StopsAtItsLimit) {
  const std::string data(300000, 'v');
  const std::string vgz = gzip_stored(data);
  EXPECT_EQ(gunzip_head(vgz, 10), std::string(10, 'v'));
  // The whole stream is checked below the limit ...
  std::string bad = vgz;
  // Damages the last CRC byte; the compressed data itself stays intact.
  bad[bad.size() - 5] ^= 1;
  EXPECT_FALSE(gunzip_head(bad, 10));
  // ... and inflating stops at the limit, keeping what it has.
  EXPECT_EQ(gunzip_head(bad, 10, 100000), std::string(10, 'v'));
  // The inflating limit wins over the larger amount asked for.
  EXPECT_EQ(gunzip_head(vgz, 1 << 20, 1000)->size(), 1000u);
}

TEST(ZxtuneIndex, RowsAfterTheHeader) {
  const std::string csv =
      "Subpath|Title|Author|Program|Date\n"
      "#1| Intro |Tim Follin|Some Game|1988\r\n"
      "\n"
      "#2|\"Quoted | with bar\"|\"Say \"\"hi\"\"\"|Prog|\"multi\nline\"\n"
      "short|row\n"
      "#3|a|b|c|d|extra|fields\n"
      "#4|tit\"le|x|y|z";
  // The blank line and the two-field row are dropped, and fields past the fifth are ignored. A
  // quote opens quoting only at the start of a field, so tit"le stays as it is, and the last row
  // needs no line end.
  const auto rows = parse_zxtune_index(csv);
  ASSERT_EQ(rows.size(), 4u);
  EXPECT_EQ(rows[0], (ZxtuneRow{"#1", "Intro", "Tim Follin", "Some Game", "1988"}));
  EXPECT_EQ(rows[1], (ZxtuneRow{"#2", "Quoted | with bar", "Say \"hi\"", "Prog", "multi\nline"}));
  EXPECT_EQ(rows[2], (ZxtuneRow{"#3", "a", "b", "c", "d"}));
  EXPECT_EQ(rows[3], (ZxtuneRow{"#4", "tit\"le", "x", "y", "z"}));
}

TEST(ZxtuneIndex, EmptyHeaderOnlyAndBadBytes) {
  EXPECT_TRUE(parse_zxtune_index("").empty());
  EXPECT_TRUE(parse_zxtune_index("Subpath|Title|Author|Program|Date\n").empty());
  const auto rows = parse_zxtune_index("h\n|T\xFF|||\n\"open|a|b|c|d");
  // The unclosed quote swallows the rest of the text as one field, too few for a row, so only the
  // first line after the header remains.
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].title, "T\xEF\xBF\xBD");
}

TEST(ZxtuneIndex, SubsongSubpaths) {
  for (const char* yes : {"#1", "#12"}) EXPECT_TRUE(is_subsong_subpath(yes)) << yes;
  for (const char* no : {"", "#", "1", "#1a", "#-1", "x#1"})
    EXPECT_FALSE(is_subsong_subpath(no)) << no;
}

}  // namespace corvane::retro
