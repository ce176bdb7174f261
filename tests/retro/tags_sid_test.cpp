/*
 * Checks how Commodore 64 SID tunes become tags. Headers built in memory by a fixture go through
 * the header parser, then through the tag builder, which adds fallbacks and song lengths. Lengths
 * are keyed by the MD5 of the whole file, so a test that expects a listed duration must build its
 * map from the very bytes it passes in. The last tests cover the length list itself: parsing its
 * text, loading it from disk and finding it in the folders above a tune.
 */
#include "retro/tags_sid.hpp"
#include "retro/songlengths.hpp"

#include "../fixtures/retro_files.hpp"
#include "util/digest.hpp"

#include <gtest/gtest.h>

namespace corvane::retro {
namespace {

using fixtures::make_psid;
using fixtures::PsidFields;

// Fixes the default length at 180 seconds and the fallback title at "file name", so either value
// in an expectation below means that the header or the length map gave nothing usable.
RetroTags tags_of(const std::string& bytes, const SongLengths& lengths = {}) {
  return sid_tags_from_bytes(bytes, lengths, 180, "file name");
}

}  // namespace

TEST(SidHeader, ReadsEveryField) {
  PsidFields psid;
  psid.title = "  Commando ";
  psid.released = "1985 Elite";
  psid.songs = 3;
  psid.start_song = 2;
  const SidHeader header = parse_sid_header(make_psid(psid));
  EXPECT_EQ(header.title, "Commando");
  EXPECT_EQ(header.author, "Some Composer");
  EXPECT_EQ(header.released, "1985 Elite");
  EXPECT_EQ(header.songs, 3);
  EXPECT_EQ(header.start_song, 2);
  EXPECT_FALSE(header.rsid);
  EXPECT_EQ(header.version, 2);
  // 0x7C is 124, the size of a version 2 header; the tune data begins right after it.
  EXPECT_EQ(header.data_offset, 0x7C);
  EXPECT_EQ(header.load_address, 0);
  EXPECT_EQ(header.init_address, 0x1000);
  EXPECT_EQ(header.play_address, 0x1003);
  EXPECT_EQ(header.flags, 0x0014);
}

TEST(SidHeader, LatinOneTextsAndStartSongZero) {
  PsidFields psid;
  psid.magic = "RSID";
  // One Latin-1 byte, F6, which must come back as the two UTF-8 bytes C3 B6.
  psid.author = "J\xF6rg";
  psid.start_song = 0;
  psid.version = 1;
  const SidHeader header = parse_sid_header(make_psid(psid));
  EXPECT_TRUE(header.rsid);
  EXPECT_EQ(header.author, "J\xC3\xB6rg");
  // The header's 0 is read as song 1, so callers can subtract one to index a list.
  EXPECT_EQ(header.start_song, 1);
  EXPECT_FALSE(header.flags);  // version 1 has no flags
}

TEST(SidHeader, InvalidHeadersThrowTheirMessage) {
  const std::string good = make_psid({});
  // In order: no bytes, one byte short of the 118 needed, a wrong magic on an otherwise good
  // header, and enough bytes but no magic at all.
  for (const std::string& bad :
       {std::string(), good.substr(0, 117), "MUSX" + good.substr(4), std::string(200, '\0')}) {
    try {
      parse_sid_header(bad);
      ADD_FAILURE() << "accepted " << bad.size() << " bytes";
    } catch (const SidHeaderError& error) {
      // The text is the same for each cause, so a caller cannot tell a short file from a foreign
      // one by it.
      EXPECT_STREQ(error.what(), "en-t\xC3\xAAte SID invalide");
    }
  }
  // 118 bytes are enough, even though this header declares version 2 and a data offset of 124: the
  // fields after byte 118 may be absent.
  EXPECT_NO_THROW(parse_sid_header(good.substr(0, 118)));
}

TEST(SidHeader, ReadsTheFileWhenNoBytesAreGiven) {
  fixtures::TempDir dir("sid-header");
  PsidFields psid;
  psid.title = "From File";
  fixtures::write_file(dir / "a.sid", make_psid(psid));
  EXPECT_EQ(read_sid_header(dir / "a.sid").title, "From File");
  const std::string other = make_psid({});
  // Bytes passed in win over the file: a.sid holds "From File", yet the title comes from the other
  // string.
  EXPECT_EQ(read_sid_header(dir / "a.sid", other).title, "Test Tune");
  // An unreadable file gives the same exception type as a bad header, so one catch covers both.
  EXPECT_THROW(read_sid_header(dir / "missing.sid"), SidHeaderError);
}

TEST(SidTags, SongCountIsCappedAtTheFormatsLimit) {
  // Zero is raised to 1 and anything above 256 is lowered to 256; 65535 is the largest value a
  // 16-bit count can hold.
  for (const auto& [written, songs] :
       {std::pair{0, 1}, {1, 1}, {256, 256}, {257, 256}, {65535, 256}}) {
    PsidFields psid;
    psid.songs = written;
    const std::string bytes = make_psid(psid).substr(0, 216);  // a 216-byte file
    EXPECT_EQ(tags_of(bytes).songs, songs) << written;
  }
}

TEST(SidTags, HeaderTextsAndUnknownMarks) {
  PsidFields psid;
  psid.title = "<?>";
  psid.author = "<?>";
  const RetroTags unknown = tags_of(make_psid(psid));
  // The "<?>" mark counts as no title, so the caller's fallback is used; for the author there is
  // no fallback and the artist stays empty.
  EXPECT_EQ(unknown.title, "file name");
  EXPECT_EQ(unknown.artist, "");
  EXPECT_EQ(unknown.genre, "Commodore 64 SID");
  EXPECT_EQ(unknown.codec, "PSID");
  EXPECT_EQ(unknown.songs, 3);
  EXPECT_EQ(unknown.duration, 180);
  EXPECT_EQ(unknown.lengths, std::vector<double>{});
  EXPECT_FALSE(unknown.album);

  psid.title = "Real";
  psid.author = "Someone";
  psid.songs = 0;
  psid.magic = "RSID";
  const RetroTags known = tags_of(make_psid(psid));
  EXPECT_EQ(known.title, "Real");
  EXPECT_EQ(known.artist, "Someone");
  EXPECT_EQ(known.songs, 1);
  // The codec follows the magic of the header, not a fixed text.
  EXPECT_EQ(known.codec, "RSID");
}

TEST(SidTags, ReleasedYearOnlyAtTheStart) {
  struct Case {
    std::string released, year;
  };
  // Spaces before the year are skipped, but four digits must then come first: "198?" has three.
  // "1789" has four and still gives nothing, so the century counts too. Of a range, the first year
  // is taken.
  const Case cases[] = {
      {" 1989 Thalamus", "1989"},
      {"Thalamus 1989", ""},
      {"2004-2005 Group", "2004"},
      {"198? Ocean", ""},
      {"", ""},
      {"1789", ""},
  };
  for (const auto& c : cases) {
    PsidFields psid;
    psid.released = c.released;
    EXPECT_EQ(tags_of(make_psid(psid)).year, c.year) << c.released;
  }
}

TEST(SidTags, SongLengthsByDigestOfTheWholeFile) {
  PsidFields psid;
  psid.songs = 3;
  psid.start_song = 2;
  const std::string tune = make_psid(psid);
  // Start song 2 picks the second time, 125.5, as the duration, while the whole list is kept in
  // lengths.
  SongLengths lengths{{util::md5_hex(tune), {90, 125.5}}};

  RetroTags tags = tags_of(tune, lengths);
  EXPECT_EQ(tags.duration, 125.5);
  EXPECT_EQ(tags.lengths, (std::vector<double>{90, 125.5}));

  psid.start_song = 3;  // beyond the list: the default length stays
  // Changing the start song changes the header bytes and so the digest; the map has to be rebuilt
  // for the lookup to hit.
  const std::string third = make_psid(psid);
  lengths = {{util::md5_hex(third), {90, 125.5}}};
  tags = tags_of(third, lengths);
  EXPECT_EQ(tags.duration, 180);
  EXPECT_EQ(tags.lengths, (std::vector<double>{90, 125.5}));

  // A digest that is not in the map, and an entry without times.
  EXPECT_EQ(tags_of(tune, {{"0123", {5}}}).lengths, std::vector<double>{});
  EXPECT_EQ(tags_of(tune, {{util::md5_hex(tune), {}}}).duration, 180);
}

TEST(SidTags, TruncatedAndEmptyFilesFallBack) {
  PsidFields psid;
  psid.title = "Cut";
  const std::string tune = make_psid(psid);
  const SongLengths lengths{{util::md5_hex(tune), {42}}};
  // Sizes all below the 118 bytes of a header. No partial field is used, and the codec is still
  // "PSID" when there are no bytes at all.
  for (std::size_t size : {0, 3, 60, 117}) {
    const RetroTags tags = tags_of(tune.substr(0, size), lengths);
    EXPECT_EQ(tags.title, "file name") << size;
    EXPECT_EQ(tags.artist, "") << size;
    EXPECT_EQ(tags.codec, "PSID") << size;
    EXPECT_EQ(tags.songs, 1) << size;
    EXPECT_EQ(tags.duration, 180) << size;  // another digest
    EXPECT_EQ(tags.year, "") << size;
  }
  // Cut after the header: still read, but the digest differs from the whole file's.
  const RetroTags cut = tags_of(tune.substr(0, 0x7C), lengths);
  EXPECT_EQ(cut.title, "Cut");
  EXPECT_EQ(cut.duration, 180);
}

TEST(Songlengths, ParsesKeysTimesAndAttributes) {
  SongLengths map;
  // Mixes line ends on purpose of coverage: CRLF, LF and, after the first dddd entry, a bare CR,
  // which must end a line as well.
  parse_songlengths(
      "[Database]\r\n"
      "; /MUSICIANS/A/Artist/Tune.sid\r\n"
      "0123456789ABCDEF0123456789ABCDEF=1:30 2:05.5(G)\r\n"
      "  aaaa = 0:10(M)(Z)   0:20  \n"
      "bbbb=0:01 (G) 0:02\n"
      "no equals sign here\n"
      "\n"
      "cccc=\n"
      "dddd=1:00\r"
      "dddd=2:00 bad 0:30\n"
      ";eeee=1:00\n",
      map);
  // The five keys are the long digest, aaaa, bbbb, cccc and dddd. The section line, the comments,
  // the blank line and the line without an equals sign add none, but "cccc=" adds a key with an
  // empty list.
  EXPECT_EQ(map.size(), 5u);
  // Keys are lowered in case, to match digests written in lower case. 1:30 gives 90, and 2:05.5
  // gives 125.5 once the attached "(G)" is dropped.
  EXPECT_EQ(map.at("0123456789abcdef0123456789abcdef"), (std::vector<double>{90, 125.5}));
  EXPECT_EQ(map.at("aaaa"), (std::vector<double>{10, 20}));
  EXPECT_EQ(map.at("bbbb"), (std::vector<double>{1, 2}));  // a lone "(G)" is no time
  EXPECT_EQ(map.at("cccc"), std::vector<double>{});
  // The unreadable "bad" becomes 0 instead of being skipped, so 0:30 keeps its place as the time
  // of the third song.
  EXPECT_EQ(map.at("dddd"), (std::vector<double>{120, 0, 30}));  // later line wins
  EXPECT_FALSE(map.contains(";eeee"));
}

TEST(Songlengths, LoadsLatinOneFileAndMissingFileIsEmpty) {
  fixtures::TempDir dir("songlengths-load");
  const std::string tune = make_psid({});
  fixtures::write_file(dir / "Songlengths.md5", "[Database]\n; /MUSICIANS/J/J\xF6rg/Tune.sid\n" +
                                                    util::md5_hex(tune) +
                                                    "=0:42 1:00.250\n\xE9\xE9=0:01\n");
  const SongLengths map = load_songlengths(dir / "Songlengths.md5");
  EXPECT_EQ(map.at(util::md5_hex(tune)), (std::vector<double>{42, 60.25}));
  // The key's two E9 bytes are Latin-1 and become UTF-8 on loading, like header texts.
  EXPECT_EQ(map.at("\xC3\xA9\xC3\xA9"), std::vector<double>{1});
  EXPECT_TRUE(load_songlengths(dir / "nothing.md5").empty());
  EXPECT_TRUE(load_songlengths(dir.path()).empty());  // a folder
  EXPECT_EQ(tags_of(tune, map).duration, 42);
}

TEST(Songlengths, FoundAboveTheFolderWithinTheLevels) {
  fixtures::TempDir dir("songlengths-find");
  const auto deep = dir / "C64Music/MUSICIANS/H/Hubbard_Rob";
  std::filesystem::create_directories(deep);
  EXPECT_FALSE(find_songlengths(deep));

  fixtures::write_file(dir / "C64Music/Songlengths.md5", "");
  // The walk passes Hubbard_Rob, H and MUSICIANS before it reaches C64Music, so the default number
  // of levels is at least four.
  EXPECT_EQ(find_songlengths(deep), dir / "C64Music/Songlengths.md5");
  // DOCUMENTS/ is tested before the folder itself.
  fixtures::write_file(dir / "C64Music/DOCUMENTS/Songlengths.md5", "");
  EXPECT_EQ(find_songlengths(deep), dir / "C64Music/DOCUMENTS/Songlengths.md5");
  // The nearest folder wins.
  fixtures::write_file(dir / "C64Music/MUSICIANS/H/Songlengths.md5", "");
  EXPECT_EQ(find_songlengths(deep), dir / "C64Music/MUSICIANS/H/Songlengths.md5");
  // Takes the nearer list away, so that only the ones at C64Music are left to show where the level
  // limit falls.
  std::filesystem::remove(dir / "C64Music/MUSICIANS/H/Songlengths.md5");

  // The folder itself counts as the first level: C64Music is the fourth.
  EXPECT_EQ(find_songlengths(deep, 4), dir / "C64Music/DOCUMENTS/Songlengths.md5");
  EXPECT_FALSE(find_songlengths(deep, 3));
  EXPECT_FALSE(find_songlengths(deep, 0));
  // A folder named like the file is not a file.
  std::filesystem::create_directories(deep / "Songlengths.md5");
  // One level means only the starting folder is searched, and its sole match is a directory.
  EXPECT_EQ(find_songlengths(deep, 1), std::nullopt);
}

}  // namespace corvane::retro
