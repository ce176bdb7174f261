/*
 * Reads tags, song lists and covers from small files built on the spot and compares them with
 * exact values. A record takes its names from the file's tags, and where these are absent from the
 * file name and the two folders above it; the album key is then made from album artist and album.
 * Further tests split one record into numbered songs and choose between an embedded picture and
 * the folder's images. ID3 tags are put in front of a finished MP3, so encoding has to come before
 * tagging, and both before reading.
 */
#include "library/tag_reading.hpp"
#include "library/album_key.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <thread>

#include "fixtures/audio_fixtures.hpp"

namespace corvane::library {
namespace {

namespace fs = std::filesystem;
using fixtures::Bytes;
using fixtures::TempDir;

// A short MP3 without tags at `file` (folders created), made from one shared tone.
fs::path plain_mp3(const TempDir& dir, const fs::path& file) {
  // The tone lies at the root of the temporary folder and is made by the first call only; the 24
  // files of the thread test share it.
  const fs::path wav = dir / "tone.wav";
  if (!fs::exists(wav)) fixtures::make_tone_wav(wav, 0.3);
  fs::create_directories(file.parent_path());
  return fixtures::make_mp3(file, wav, {"-b", "128"});
}

// The key is folded album artist, separator, folded album. Full folding turns ß into "ss", so
// "Straße" and "STRASSE" share an album, which lower-casing alone wouldn't achieve. The literal is
// cut after \x1f because the "a" of "animals" would otherwise join the escape.
TEST(AlbumKey, FoldsCaseFullyAndJoinsWithUnitSeparator) {
  EXPECT_EQ(album_key("Pink Floyd", "Animals"),
            "pink floyd\x1f"
            "animals");
  EXPECT_EQ(album_key("Björk", "Post"), album_key("BJÖRK", "POST"));
  EXPECT_EQ(album_key("Straße", "x"), album_key("STRASSE", "X"));
  // The separator keeps the halves apart.
  EXPECT_NE(album_key("a b", "c"), album_key("a", "b c"));
}

// Takes the number before a slash, with spaces around it allowed, and only if that whole part is
// digits. "3/12" gives 3, but "3a" and "1.5" give nothing, not 3 or 1. "99999999999" is too large
// for a 32-bit int and gives nothing instead of a wrapped value.
TEST(ParseNumber, Cases) {
  const std::vector<std::pair<std::optional<std::string_view>, std::optional<int>>> cases = {
      {"3/12", 3},
      {"03", 3},
      {" 7 / 12 ", 7},
      {"12", 12},
      {"", std::nullopt},
      {"x", std::nullopt},
      {"/5", std::nullopt},
      {"3a", std::nullopt},
      {std::nullopt, std::nullopt},
      {"99999999999", std::nullopt},
      {"  ", std::nullopt},
      {"1.5", std::nullopt}};
  for (const auto& [value, expected] : cases)
    EXPECT_EQ(parse_number(value), expected) << (value ? *value : "<null>");
}

TEST(MimeTypes, KnownExtensionsInAnyCaseElseMpeg) {
  EXPECT_EQ(mime_type_of("/a/b.FLAC"), "audio/flac");
  EXPECT_EQ(mime_type_of("b.m4a"), "audio/mp4");
  // An extension the table doesn't know gets the same answer as a name without one.
  EXPECT_EQ(mime_type_of("b.opus"), "audio/mpeg");
  EXPECT_EQ(mime_type_of("noext"), "audio/mpeg");
}

// The parent folder gives the album and the folder above it the artist, who also stands in as
// album artist. The title is the file name without its extension.
TEST(ReadTags, UntaggedMp3TakesItsNamesFromTheFolders) {
  TempDir dir;
  const fs::path mp3 = plain_mp3(dir, dir / "Music" / "Pink Floyd" / "Animals" / "01 Dogs.mp3");
  const TagRecord tags = read_tags(mp3);
  EXPECT_EQ(tags.title, "01 Dogs");
  EXPECT_EQ(tags.artist, "Pink Floyd");
  EXPECT_EQ(tags.album_artist, "Pink Floyd");
  EXPECT_EQ(tags.album, "Animals");
  EXPECT_EQ(tags.album_key,
            "pink floyd\x1f"
            "animals");
  EXPECT_EQ(tags.kind, "audio");
  EXPECT_EQ(tags.codec, "MP3");
  // The "01" stays in the title; it isn't taken for a track number.
  EXPECT_EQ(tags.track_no, std::nullopt);
  EXPECT_EQ(tags.year, "");
  // MP3 stores whole frames with padding, so the length is only near that of the tone.
  EXPECT_NEAR(tags.duration, 0.3, 0.1);
  EXPECT_EQ(tags.sample_rate, 44100);
  // MP3 has no fixed sample depth, hence zero.
  EXPECT_EQ(tags.bits, 0);
  EXPECT_FALSE(tags.songs);
}

TEST(ReadTags, Id3TagsTrimmedFirstValueNumbersAndYear) {
  TempDir dir;
  // The folders carry names that differ from the tags, so a value taken from the wrong source
  // would show.
  const fs::path mp3 = plain_mp3(dir, dir / "Folder Artist" / "Folder Album" / "song.mp3");
  fixtures::Id3v2Builder id3;
  // Each frame tests one rule: spaces are trimmed, the first of two artists wins, "7/12" keeps the
  // 7, a disc of "x" gives none, and the full date is cut to its year.
  id3.text("TIT2", {"  Dogs  "})
      .text("TPE1", {"Roger", "David"})
      .text("TALB", {"Animals"})
      .text("TRCK", {"7/12"})
      .text("TPOS", {"x"})
      .text("TDRC", {"1977-01-23"})
      .text("TCON", {"Rock"});
  // An ID3v2 tag belongs at the very start of the file, before the audio.
  fixtures::prepend(mp3, id3.bytes());

  const TagRecord tags = read_tags(mp3);
  EXPECT_EQ(tags.title, "Dogs");
  EXPECT_EQ(tags.artist, "Roger");
  EXPECT_EQ(tags.album_artist, "Roger");  // no album artist: the track's artist
  EXPECT_EQ(tags.album, "Animals");
  EXPECT_EQ(tags.album_key,
            "roger\x1f"
            "animals");
  EXPECT_EQ(tags.track_no, 7);
  EXPECT_EQ(tags.disc_no, std::nullopt);
  EXPECT_EQ(tags.year, "1977");
  EXPECT_EQ(tags.genre, "Rock");
}

TEST(ReadTags, HighResolutionFlacWithVorbisComments) {
  TempDir dir;
  // 96 kHz and 24 bits differ from the usual CD values, so the reader must take them from the
  // stream.
  const auto wav = fixtures::make_tone_wav(dir / "hires.wav", 0.3, 96000, 24, 2);
  const fs::path flac = dir / "a.flac";
  fixtures::run_tool({"flac",
                      "--silent",
                      "-f",
                      "-o",
                      flac.string(),
                      "-T",
                      "TITLE=Étude",
                      "-T",
                      "ARTIST=Solo",
                      "-T",
                      "ALBUMARTIST=Ensemble",
                      "-T",
                      "ALBUM=Opus",
                      "-T",
                      "TRACKNUMBER=03",
                      "-T",
                      "DISCNUMBER=2/2",
                      "-T",
                      "DATE=2020",
                      wav.string()});
  const TagRecord tags = read_tags(flac);
  EXPECT_EQ(tags.title, "Étude");
  EXPECT_EQ(tags.artist, "Solo");
  EXPECT_EQ(tags.album_artist, "Ensemble");
  // The key uses the album artist "Ensemble" and not the track's artist "Solo"; otherwise guests
  // would split an album.
  EXPECT_EQ(tags.album_key,
            "ensemble\x1f"
            "opus");
  EXPECT_EQ(tags.track_no, 3);
  EXPECT_EQ(tags.disc_no, 2);
  EXPECT_EQ(tags.year, "2020");
  EXPECT_EQ(tags.codec, "FLAC");
  EXPECT_EQ(tags.sample_rate, 96000);
  EXPECT_EQ(tags.bits, 24);
}

// Without an album artist the track's artist takes its place in the key, so two files in one
// folder with the same album name form two albums. The folder "Various" has no say, as both files
// name an artist.
TEST(ReadTags, DifferentArtistsWithoutAlbumArtistMakeOneAlbumEach) {
  TempDir dir;
  std::vector<std::string> keys;
  for (const char* artist : {"Ann", "Bob"}) {
    const fs::path mp3 = plain_mp3(dir, dir / "Various" / "Mix" / (std::string(artist) + ".mp3"));
    fixtures::Id3v2Builder id3;
    id3.text("TPE1", {artist}).text("TALB", {"Mix"});
    fixtures::prepend(mp3, id3.bytes());
    keys.push_back(read_tags(mp3).album_key);
  }
  EXPECT_EQ(keys[0],
            "ann\x1f"
            "mix");
  EXPECT_EQ(keys[1],
            "bob\x1f"
            "mix");
}

TEST(ReadTags, UnknownArtistAndAlbumWithoutNamedFolders) {
  // A path whose folders have no names: a file named relative to the working folder.
  TempDir dir;
  plain_mp3(dir, dir / "song.mp3");
  // The working folder belongs to the whole process, so it is remembered here and put back right
  // after the read, before the checks.
  const fs::path before = fs::current_path();
  fs::current_path(dir.path());
  const TagRecord tags = read_tags("song.mp3");
  fs::current_path(before);
  // The fallback texts are in French, and the key is folded from them like from real names.
  EXPECT_EQ(tags.artist, "Artiste inconnu");
  EXPECT_EQ(tags.album_artist, "Artiste inconnu");
  EXPECT_EQ(tags.album, "Album inconnu");
  EXPECT_EQ(tags.album_key,
            "artiste inconnu\x1f"
            "album inconnu");
}

TEST(ReadTags, DamagedContentGivesFallbacksButAMissingFileThrows) {
  TempDir dir;
  fs::create_directories(dir / "Art" / "Alb");
  // Content that can't be parsed isn't an error: the names come from the path and the duration
  // stays zero.
  const std::string junk = "this is not audio at all";
  fixtures::write_bytes(dir / "Art" / "Alb" / "bad.mp3", Bytes(junk.begin(), junk.end()));
  const TagRecord tags = read_tags(dir / "Art" / "Alb" / "bad.mp3");
  EXPECT_EQ(tags.title, "bad");
  EXPECT_EQ(tags.artist, "Art");
  EXPECT_EQ(tags.duration, 0);

  // Only a file that isn't there makes the read throw. The next line shows that an unknown kind is
  // refused as a wrong argument even though its file exists.
  EXPECT_THROW(read_tags(dir / "Art" / "Alb" / "gone.mp3"), fs::filesystem_error);
  EXPECT_THROW(read_tags(dir / "Art" / "Alb" / "bad.mp3", "nonsense"), std::invalid_argument);
  // Retro kinds need the converters.
  EXPECT_THROW(read_tags(dir / "Art" / "Alb" / "bad.mp3", "module"), std::invalid_argument);
}

// Reads the same files from eight threads at once and demands the records a single thread got
// before.
TEST(ReadTags, SameResultsOnManyThreads) {
  TempDir dir;
  std::vector<fs::path> files;
  for (int i = 0; i < 24; ++i) {
    const fs::path mp3 = plain_mp3(
        dir, dir / ("Artist " + std::to_string(i % 3)) / "Album" / (std::to_string(i) + ".mp3"));
    fixtures::Id3v2Builder id3;
    id3.text("TIT2", {"Song " + std::to_string(i)}).text("TRCK", {std::to_string(i)});
    fixtures::prepend(mp3, id3.bytes());
    files.push_back(mp3);
  }
  std::vector<TagRecord> expected;
  // Collected before any thread starts, so the reference can't be touched by concurrent reads.
  for (const auto& file : files) expected.push_back(read_tags(file));

  // Sized in advance: each thread appends to its own inner vector and the outer one never moves,
  // so no lock is needed.
  std::vector<std::vector<TagRecord>> got(8);
  {
    // The threads join when this vector leaves the scope, so the results are complete before the
    // loop below reads them.
    std::vector<std::jthread> threads;
    for (std::size_t t = 0; t < got.size(); ++t)
      threads.emplace_back([&, t] {
        // The thread's number is captured by value because the loop variable changes while the
        // threads run.
        for (int round = 0; round < 3; ++round)
          for (const auto& file : files) got[t].push_back(read_tags(file));
      });
  }
  for (const auto& results : got) {
    // Three rounds over 24 files make 72 records, and the index modulo 24 leads back to the file:
    // record 53 belongs to file 5.
    ASSERT_EQ(results.size(), files.size() * 3);
    for (std::size_t i = 0; i < results.size(); ++i)
      EXPECT_EQ(results[i], expected[i % files.size()]);
  }
  EXPECT_EQ(expected[5].title, "Song 5");
  EXPECT_EQ(expected[5].track_no, 5);
}

// One player number, or none, gives a single plain song with subsong 0 and the title untouched.
// Several give one record each, with subsongs counted from 1.
TEST(WithSubsongs, SplitsNumbersIntoSongsCountingFromOne) {
  TagRecord tags;
  tags.title = "Commando";
  tags.duration = 100;
  tags.kind = "amiga";

  const auto single = with_subsongs(tags, {1});
  ASSERT_EQ(single.size(), 1u);
  EXPECT_EQ(single[0].subsong, 0);
  EXPECT_EQ(single[0].sub_offset, 0);
  EXPECT_EQ(single[0].title, "Commando");
  EXPECT_EQ(with_subsongs(tags, {}).size(), 1u);

  // UADE's songs 0 to 2: subsongs 1 to 3, player number = subsong - 1.
  const auto songs = with_subsongs(tags, {0, 1, 2}, {{1, 42.0}, {2, 0.0}});
  ASSERT_EQ(songs.size(), 3u);
  for (int k = 0; k < 3; ++k) {
    EXPECT_EQ(songs[k].subsong, k + 1);
    // The offset added to the subsong gives the player's number: subsong 1 with -1 is player song
    // 0.
    EXPECT_EQ(songs[k].sub_offset, -1);
    EXPECT_EQ(songs[k].kind, "amiga");
  }
  // The title gets the position and the total, not the player's number, which is 1 here.
  EXPECT_EQ(songs[1].title, "Commando (2/3)");
  EXPECT_EQ(songs[0].duration, 100);  // no length for player song 0
  // Lengths are looked up by player number: the 42 stored under 1 goes to the second song. Looked
  // up by subsong, it would have gone to the first.
  EXPECT_EQ(songs[1].duration, 42);
  EXPECT_EQ(songs[2].duration, 100);  // a zero length keeps the file's
}

// A file without subsongs still comes back as a list, with one record of subsong 0 that also holds
// the path.
TEST(ExpandTags, OrdinaryAudioIsOneSongWithItsPath) {
  TempDir dir;
  const fs::path mp3 = plain_mp3(dir, dir / "A" / "B" / "c.mp3");
  const auto records = expand_tags(mp3);
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].path, mp3.string());
  EXPECT_EQ(records[0].subsong, 0);
  EXPECT_EQ(records[0].title, "c");
  EXPECT_EQ(records[0].album_key,
            "a\x1f"
            "b");
}

// Covers arrive as text and the fixtures as Bytes, so one side is converted before they are
// compared.
Bytes bytes_of(const std::string& text) {
  return Bytes(text.begin(), text.end());
}

TEST(ExtractCover, EmbeddedPictureWinsOverTheFolderImage) {
  TempDir dir;
  const Bytes png = fixtures::read_bytes(fixtures::make_image(dir / "embedded.png"));
  // Named cover.jpg so that a folder search would accept it; the embedded picture has to win
  // against a real rival.
  const Bytes jpeg = fixtures::read_bytes(fixtures::make_image(dir / "cover.jpg"));
  const auto wav = fixtures::make_tone_wav(dir / "tone.wav", 0.2);
  const fs::path flac = dir / "a.flac";
  fixtures::run_tool({"flac", "--silent", "-f", "-o", flac.string(),
                      "--picture=3|image/png|front|8x8x24|" + (dir / "embedded.png").string(),
                      wav.string()});
  const auto cover = extract_cover(flac);
  ASSERT_TRUE(cover);
  EXPECT_EQ(cover->mime_type, "image/png");
  EXPECT_EQ(bytes_of(cover->bytes), png);
  // Guards the check above: it would prove nothing if both images had the same bytes.
  EXPECT_NE(bytes_of(cover->bytes), jpeg);
}

TEST(ExtractCover, FolderImagesInTheirOrder) {
  TempDir dir;
  const fs::path mp3 = plain_mp3(dir, dir / "album" / "a.mp3");
  // With neither a picture in the file nor an image beside it, the result is empty and nothing is
  // thrown.
  EXPECT_FALSE(extract_cover(mp3));

  const Bytes png = fixtures::read_bytes(fixtures::make_image(dir / "album" / "FOLDER.PNG"));
  fs::rename(dir / "album" / "FOLDER.PNG", dir / "album" / "folder.png");
  auto cover = extract_cover(mp3);
  ASSERT_TRUE(cover);
  EXPECT_EQ(cover->mime_type, "image/png");
  EXPECT_EQ(bytes_of(cover->bytes), png);

  // front.jpg comes before folder.png; a folder named cover.jpg is no image.
  fs::create_directory(dir / "album" / "cover.jpg");
  // folder.png is still present, so front.jpg is chosen by order of names and not for being the
  // only image.
  const Bytes jpeg = fixtures::read_bytes(fixtures::make_image(dir / "album" / "front.jpg"));
  cover = extract_cover(mp3);
  ASSERT_TRUE(cover);
  EXPECT_EQ(cover->mime_type, "image/jpeg");
  EXPECT_EQ(bytes_of(cover->bytes), jpeg);

  // A file that is not audio at all still finds the folder's image.
  EXPECT_TRUE(extract_cover(dir / "album" / "notes.txt"));
}

TEST(ExtractCover, Id3PictureWithoutMimeTypeCountsAsJpeg) {
  TempDir dir;
  const fs::path mp3 = plain_mp3(dir, dir / "x" / "a.mp3");
  // Not a complete image: the bytes are handed on as stored, without being decoded.
  const Bytes data = {0xFF, 0xD8, 0xFF, 0xE0, 1, 2, 3};
  fixtures::Id3v2Builder id3;
  // The first argument is the empty MIME type that the reader has to replace.
  id3.picture("", 3, "", data);
  fixtures::prepend(mp3, id3.bytes());
  const auto cover = extract_cover(mp3);
  ASSERT_TRUE(cover);
  EXPECT_EQ(cover->mime_type, "image/jpeg");
  EXPECT_EQ(bytes_of(cover->bytes), data);
}

}  // namespace
}  // namespace corvane::library
