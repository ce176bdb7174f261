/*
 * Checks the tag reader against real files: fixtures and command-line encoders build songs with
 * known tags, pictures and lyrics, and what tags(), pictures(), lyrics() and stream() return must
 * match what went in. A handle comes from open_tags for a path or open_tags_from_memory for bytes
 * plus a name, and is tested before use because unreadable input gives an empty one. The second
 * half uses make_samples to compare disk with memory through everything(), and to feed cut files
 * to read_everything(), where the one demand is that nothing throws; random bytes get the same
 * treatment.
 */
#include "platform/tag_reader.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <random>
#include <sstream>

#include "fixtures/audio_fixtures.hpp"

namespace corvane::platform {
namespace {

namespace fs = std::filesystem;
using fixtures::Bytes;
using fixtures::TempDir;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::StartsWith;

using Values = std::vector<std::string>;

// Every operation, so that a damaged file is read through all the code paths.
void read_everything(TagFile& file) {
  // The results are dropped: callers wrap this in EXPECT_NO_THROW, so a new operation of TagFile
  // belongs here too if damaged files are to reach it.
  file.tags();
  file.stream();
  file.pictures();
  file.lyrics();
}

TEST(TagReader, Mp3WithId3v2TagsPicturesAndLyrics) {
  TempDir dir;
  // The image bytes are kept to compare with what pictures() returns, so a picture must come back
  // byte for byte.
  const Bytes jpeg = fixtures::read_bytes(fixtures::make_image(dir / "front.jpg"));
  const Bytes png = fixtures::read_bytes(fixtures::make_image(dir / "back.png"));
  const auto wav = fixtures::make_tone_wav(dir / "tone.wav", 1.0);
  const auto mp3 = fixtures::make_mp3(dir / "song.mp3", wav, {"-b", "192"});
  // Two picture frames and two timed lyrics frames test that repeated frames are all kept; the
  // third timed line goes back to 500, which would move to the front if the reader sorted.
  fixtures::Id3v2Builder id3;
  id3.text("TIT2", {"Café del Mar"})
      .text("TPE1", {"Alice", "Bob"})
      .text("TPE2", {"Various"})
      .text("TALB", {"Straße"})
      .text("TRCK", {"3/12"})
      .text("TPOS", {"1/2"})
      .text("TDRC", {"1977-01-23"})
      .text("TCON", {"Jazz"})
      .picture("image/jpeg", 3, "Front", jpeg)
      .picture("image/png", 4, "Back", png)
      .unsynced_lyrics("eng", "words", "line one\nline two")
      .synced_lyrics("fra", "timed", 2, {{"Bonjour", 1000}, {"Monde", 2500}, {"Avant", 500}})
      .synced_lyrics("eng", "", 1, {{"frame", 38}});
  // An ID3v2 tag stands at the start of the file, so it is put in front of the finished MP3
  // without touching the audio.
  fixtures::prepend(mp3, id3.bytes());

  auto file = open_tags(mp3);
  ASSERT_TRUE(file);
  TagFile moved = std::move(*file);  // a moved handle keeps the open file

  const TagMap tags = moved.tags();
  // at() throws on a missing key, so a tag the reader failed to map ends the test instead of
  // comparing as an empty list.
  EXPECT_EQ(tags.at("title"), Values{"Café del Mar"});
  EXPECT_EQ(tags.at("artist"), (Values{"Alice", "Bob"}));
  EXPECT_EQ(tags.at("albumartist"), Values{"Various"});
  EXPECT_EQ(tags.at("album"), Values{"Straße"});
  EXPECT_EQ(tags.at("tracknumber"), Values{"3/12"});
  EXPECT_EQ(tags.at("discnumber"), Values{"1/2"});
  EXPECT_EQ(tags.at("date"), Values{"1977-01-23"});
  EXPECT_EQ(tags.at("genre"), Values{"Jazz"});

  const auto pictures = moved.pictures();
  ASSERT_EQ(pictures.size(), 2u);
  EXPECT_EQ(pictures[0].data, jpeg);
  EXPECT_EQ(pictures[0].mime_type, "image/jpeg");
  EXPECT_EQ(pictures[0].type, 3);
  EXPECT_EQ(pictures[0].description, "Front");
  EXPECT_EQ(pictures[1].data, png);
  EXPECT_EQ(pictures[1].mime_type, "image/png");
  EXPECT_EQ(pictures[1].type, 4);

  const Lyrics lyrics = moved.lyrics();
  ASSERT_EQ(lyrics.unsynced.size(), 1u);
  EXPECT_EQ(lyrics.unsynced[0].language, "eng");
  EXPECT_EQ(lyrics.unsynced[0].description, "words");
  EXPECT_EQ(lyrics.unsynced[0].text, "line one\nline two");
  ASSERT_EQ(lyrics.synced.size(), 2u);
  EXPECT_EQ(lyrics.synced[0].language, "fra");
  EXPECT_EQ(lyrics.synced[0].description, "timed");
  // The builder's 2 and 1 are the ID3 codes for milliseconds and MPEG frames, so 38 in the second
  // block is a frame number, not a time in milliseconds.
  EXPECT_EQ(lyrics.synced[0].format, TimestampFormat::milliseconds);
  ASSERT_EQ(lyrics.synced[0].lines.size(), 3u);  // frame order, not sorted
  EXPECT_EQ(lyrics.synced[0].lines[0].text, "Bonjour");
  EXPECT_EQ(lyrics.synced[0].lines[0].time, 1000u);
  EXPECT_EQ(lyrics.synced[0].lines[1].text, "Monde");
  EXPECT_EQ(lyrics.synced[0].lines[1].time, 2500u);
  EXPECT_EQ(lyrics.synced[0].lines[2].time, 500u);
  EXPECT_EQ(lyrics.synced[1].format, TimestampFormat::mpeg_frames);
  ASSERT_EQ(lyrics.synced[1].lines.size(), 1u);
  EXPECT_EQ(lyrics.synced[1].lines[0].time, 38u);
  // ID3 lyrics arrive as unsynced and synced entries; values is for formats that store lyrics as
  // key and text, as the APE, FLAC, Ogg and M4A tests show.
  EXPECT_TRUE(lyrics.values.empty());

  const StreamInfo stream = moved.stream();
  EXPECT_EQ(stream.codec, "MP3");
  EXPECT_EQ(stream.sample_rate, 44100);
  EXPECT_EQ(stream.channels, 2);
  EXPECT_EQ(stream.bitrate, 192);
  EXPECT_EQ(stream.bitrate_mode, "CBR");
  // MP3 stores no sample width, so bits stays empty and the summary below has no bit part.
  EXPECT_FALSE(stream.bits);
  ASSERT_TRUE(stream.length);
  EXPECT_NEAR(*stream.length, 1.0, 1e-9);  // gapless: 44100 samples, from the LAME extension
  ASSERT_TRUE(stream.encoder);
  EXPECT_THAT(*stream.encoder, StartsWith("LAME"));
  EXPECT_EQ(stream.summary, "MP3 · 192 kbit/s CBR · 44.1 kHz · stereo");
}

TEST(TagReader, MemoryReadsLikeTheFileAndFallsBackToContent) {
  TempDir dir;
  const auto wav = fixtures::make_tone_wav(dir / "tone.wav", 0.5);
  const auto mp3 = fixtures::make_mp3(dir / "song.mp3", wav, {"-b", "128"});
  fixtures::prepend(mp3, fixtures::Id3v2Builder().text("TIT2", {"In memory"}).bytes());
  const Bytes data = fixtures::read_bytes(mp3);

  // By extension, with or without a name, and by content when the name tells nothing.
  for (const char* name : {"song.mp3", ".MP3", "no-extension"}) {
    SCOPED_TRACE(name);
    auto file = open_tags_from_memory(data, name);
    ASSERT_TRUE(file);
    EXPECT_EQ(file->tags()["title"], Values{"In memory"});
    EXPECT_EQ(file->stream().bitrate, 128);
  }
}

TEST(TagReader, Mp3BitrateModeFromTheFirstFrame) {
  // LAME options for one encoding and the bit-rate mode the reader must find in the file they
  // give.
  struct Case {
    std::vector<std::string> lame;
    const char* mode;
  };
  const Case cases[] = {
      {{"-b", "192"}, "CBR"},
      {{"-m", "m", "-b", "64"}, "CBR"},  // mono: the header sits at another offset
      {{"-V", "2"}, "VBR"},
      {{"--abr", "128"}, "ABR"},
      {{"--resample", "22.05", "-b", "64"}, "CBR"},  // MPEG-2: shorter frames, other offsets
      {{"--resample", "22.05", "-m", "m", "-V", "5"}, "VBR"},
  };
  TempDir dir;
  const auto wav = fixtures::make_tone_wav(dir / "tone.wav", 1.0);
  for (const auto& c : cases) {
    // The trace shows the last option alone, so 64 can mean the mono or the MPEG-2 case.
    SCOPED_TRACE(c.lame.back());
    const auto mp3 = fixtures::make_mp3(dir / "song.mp3", wav, c.lame);
    auto file = open_tags(mp3);
    ASSERT_TRUE(file);
    const StreamInfo stream = file->stream();
    EXPECT_EQ(stream.bitrate_mode, c.mode);
    // An absent encoder turns into an empty string, which fails the match with a message instead
    // of reading an empty optional.
    EXPECT_THAT(stream.encoder.value_or(""), StartsWith("LAME"));
    EXPECT_THAT(stream.summary, HasSubstr(std::string(" kbit/s ") + c.mode));
    // Gapless length; the padded frames alone would give about 1.05 s.
    ASSERT_TRUE(stream.length);
    // The tolerance of 1 ms leaves room for rounding after resampling but not for the encoder's
    // padding of about 50 ms.
    EXPECT_NEAR(*stream.length, 1.0, 0.001);
  }
}

TEST(TagReader, Mp3WithoutXingHeaderHasNoBitrateMode) {
  TempDir dir;
  const auto wav = fixtures::make_tone_wav(dir / "tone.wav", 1.0);
  // -t makes lame leave out the Xing/LAME header frame. The bit rate can still come from an
  // ordinary frame header, but the mode and encoder name are missing with it.
  const auto mp3 = fixtures::make_mp3(dir / "song.mp3", wav, {"-b", "128", "-t"});
  auto file = open_tags(mp3);
  ASSERT_TRUE(file);
  const StreamInfo stream = file->stream();
  EXPECT_EQ(stream.bitrate, 128);
  EXPECT_FALSE(stream.bitrate_mode);
  EXPECT_FALSE(stream.encoder);
}

TEST(TagReader, ApeTagLyricsKeysInAnyCase) {
  TempDir dir;
  const auto wav = fixtures::make_tone_wav(dir / "tone.wav", 0.5);
  const auto mp3 = fixtures::make_mp3(dir / "song.mp3", wav, {"-b", "128"});
  // An APE tag goes at the end of the file. The two lyrics keys differ in case from the ones
  // expected below, as finding them must not depend on it, and Comment must stay out of the
  // lyrics.
  fixtures::append(mp3, fixtures::ape_tag({{"Title", "Ape"},
                                           {"unsyncedlyrics", "first words"},
                                           {"Lyrics", "second words"},
                                           {"Comment", "not lyrics"}}));
  auto file = open_tags(mp3);
  ASSERT_TRUE(file);
  EXPECT_EQ(file->tags()["title"], Values{"Ape"});
  std::vector<std::pair<std::string, std::string>> values;
  for (const auto& v : file->lyrics().values) values.emplace_back(v.key, v.value);
  // Sorted so that the check does not depend on the order in which the reader returns the keys;
  // LYRICS then comes before UNSYNCEDLYRICS.
  std::sort(values.begin(), values.end());
  EXPECT_THAT(values,
              ElementsAre(std::pair<std::string, std::string>("LYRICS", "second words"),
                          std::pair<std::string, std::string>("UNSYNCEDLYRICS", "first words")));
}

TEST(TagReader, HighResolutionFlacWithPictureBlock) {
  TempDir dir;
  const Bytes png = fixtures::read_bytes(fixtures::make_image(dir / "cover.png"));
  const auto wav = fixtures::make_tone_wav(dir / "tone.wav", 1.5, 96000, 24, 2);
  const auto flac = dir / "song.flac";
  // A repeated ARTIST field must give two values in the order written. The picture option lists
  // type, MIME type, description, size with colour depth, and file, split by bars.
  fixtures::run_tool({"flac",
                      "--silent",
                      "-f",
                      "-o",
                      flac.string(),
                      "-T",
                      "TITLE=Hi-Res",
                      "-T",
                      "ARTIST=One",
                      "-T",
                      "ARTIST=Two",
                      "-T",
                      "ALBUMARTIST=Both",
                      "-T",
                      "ALBUM=Études",
                      "-T",
                      "TRACKNUMBER=7",
                      "-T",
                      "DISCNUMBER=2",
                      "-T",
                      "DATE=2020",
                      "-T",
                      "GENRE=Classical",
                      "-T",
                      "LYRICS=la la la",
                      "--picture=3|image/png|Cover art|8x8x24|" + (dir / "cover.png").string(),
                      wav.string()});

  auto file = open_tags(flac);
  ASSERT_TRUE(file);
  const TagMap tags = file->tags();
  EXPECT_EQ(tags.at("title"), Values{"Hi-Res"});
  EXPECT_EQ(tags.at("artist"), (Values{"One", "Two"}));
  EXPECT_EQ(tags.at("albumartist"), Values{"Both"});
  EXPECT_EQ(tags.at("album"), Values{"Études"});
  EXPECT_EQ(tags.at("tracknumber"), Values{"7"});
  EXPECT_EQ(tags.at("discnumber"), Values{"2"});
  EXPECT_EQ(tags.at("date"), Values{"2020"});
  EXPECT_EQ(tags.at("genre"), Values{"Classical"});

  const auto pictures = file->pictures();
  ASSERT_EQ(pictures.size(), 1u);
  EXPECT_EQ(pictures[0].data, png);
  EXPECT_EQ(pictures[0].mime_type, "image/png");
  EXPECT_EQ(pictures[0].type, 3);
  EXPECT_EQ(pictures[0].description, "Cover art");

  const Lyrics lyrics = file->lyrics();
  ASSERT_EQ(lyrics.values.size(), 1u);
  EXPECT_EQ(lyrics.values[0].key, "LYRICS");
  EXPECT_EQ(lyrics.values[0].value, "la la la");

  const StreamInfo stream = file->stream();
  EXPECT_EQ(stream.codec, "FLAC");
  EXPECT_EQ(stream.sample_rate, 96000);
  EXPECT_EQ(stream.bits, 24);
  EXPECT_EQ(stream.channels, 2);
  ASSERT_TRUE(stream.length);
  EXPECT_NEAR(*stream.length, 1.5, 1e-6);  // exact from the sample count
  EXPECT_FALSE(stream.bitrate_mode);
  EXPECT_THAT(stream.encoder.value_or(""), HasSubstr("libFLAC"));
  // The bit rate between the two checked parts depends on how tightly the encoder packs the tone,
  // so it is left out of the comparison.
  EXPECT_THAT(stream.summary, StartsWith("FLAC · "));
  EXPECT_THAT(stream.summary, HasSubstr(" · 96 kHz · 24 bits · stereo"));
}

TEST(TagReader, OggVorbisCommentsPictureAndLyricsKeys) {
  TempDir dir;
  const Bytes png = fixtures::read_bytes(fixtures::make_image(dir / "cover.png"));
  const auto wav = fixtures::make_tone_wav(dir / "tone.wav", 1.0, 44100, 16, 1);
  const auto ogg = dir / "song.ogg";
  // Vorbis comments hold text, so a picture travels as a FLAC picture block in base64; the reader
  // has to undo both layers to get the PNG bytes back.
  const std::string block =
      fixtures::base64(fixtures::flac_picture_block(3, "image/png", "In Ogg", png));
  // The key lyrics is given in lower case and must be reported as LYRICS.
  fixtures::run_tool({"oggenc", "--quiet", "-o", ogg.string(), "-c", "TITLE=Vorbis", "-c",
                      "ARTIST=Ann", "-c", "ARTIST=Ben", "-c", "TRACKNUMBER=4/9", "-c",
                      "UNSYNCEDLYRICS=plain words", "-c", "lyrics=lower key", "-c",
                      "METADATA_BLOCK_PICTURE=" + block, wav.string()});

  auto file = open_tags(ogg);
  ASSERT_TRUE(file);
  const TagMap tags = file->tags();
  EXPECT_EQ(tags.at("title"), Values{"Vorbis"});
  EXPECT_EQ(tags.at("artist"), (Values{"Ann", "Ben"}));
  EXPECT_EQ(tags.at("tracknumber"), Values{"4/9"});

  const auto pictures = file->pictures();
  ASSERT_EQ(pictures.size(), 1u);
  EXPECT_EQ(pictures[0].data, png);
  EXPECT_EQ(pictures[0].description, "In Ogg");
  EXPECT_EQ(pictures[0].type, 3);

  const Lyrics lyrics = file->lyrics();
  std::vector<std::pair<std::string, std::string>> values;
  for (const auto& v : lyrics.values) values.emplace_back(v.key, v.value);
  std::sort(values.begin(), values.end());
  EXPECT_THAT(values,
              ElementsAre(std::pair<std::string, std::string>("LYRICS", "lower key"),
                          std::pair<std::string, std::string>("UNSYNCEDLYRICS", "plain words")));

  const StreamInfo stream = file->stream();
  EXPECT_EQ(stream.codec, "Vorbis");
  EXPECT_EQ(stream.container, "Ogg");
  EXPECT_EQ(stream.sample_rate, 44100);
  EXPECT_EQ(stream.channels, 1);
  EXPECT_FALSE(stream.bits);
  EXPECT_EQ(stream.bitrate_mode, "VBR");
  ASSERT_TRUE(stream.length);
  EXPECT_NEAR(*stream.length, 1.0, 0.05);
  EXPECT_THAT(stream.encoder.value_or(""), HasSubstr("libVorbis"));
  EXPECT_THAT(stream.summary, HasSubstr("44.1 kHz · mono"));
}

TEST(TagReader, M4aAtomsCoverAndLyrics) {
  TempDir dir;
  const auto cover = fixtures::make_image(dir / "cover.png");
  const Bytes png = fixtures::read_bytes(cover);
  const auto wav = fixtures::make_tone_wav(dir / "tone.wav", 1.0, 48000);
  const auto m4a = dir / "song.m4a";
  // The second input is mapped as an attached picture and becomes the cover. Copying its stream
  // instead of encoding it keeps the PNG unchanged, which the byte comparison below relies on.
  fixtures::run_tool({"ffmpeg",
                      "-nostdin",
                      "-v",
                      "error",
                      "-y",
                      "-i",
                      wav.string(),
                      "-i",
                      cover.string(),
                      "-map",
                      "0:a",
                      "-map",
                      "1",
                      "-c:a",
                      "aac",
                      "-b:a",
                      "96k",
                      "-c:v",
                      "copy",
                      "-disposition:v:0",
                      "attached_pic",
                      "-metadata",
                      "title=Atoms",
                      "-metadata",
                      "artist=Mp4 Artist",
                      "-metadata",
                      "album_artist=Mp4 Band",
                      "-metadata",
                      "album=Boxes",
                      "-metadata",
                      "track=3/12",
                      "-metadata",
                      "disc=1/2",
                      "-metadata",
                      "date=1999",
                      "-metadata",
                      "genre=Pop",
                      "-metadata",
                      "lyrics=sing along",
                      m4a.string()});

  auto file = open_tags(m4a);
  ASSERT_TRUE(file);
  const TagMap tags = file->tags();
  EXPECT_EQ(tags.at("title"), Values{"Atoms"});
  EXPECT_EQ(tags.at("artist"), Values{"Mp4 Artist"});
  EXPECT_EQ(tags.at("albumartist"), Values{"Mp4 Band"});
  EXPECT_EQ(tags.at("album"), Values{"Boxes"});
  // MP4 keeps number and total as a binary pair, so the reader has to build the text 3/12 itself.
  EXPECT_EQ(tags.at("tracknumber"), Values{"3/12"});
  EXPECT_EQ(tags.at("discnumber"), Values{"1/2"});
  EXPECT_EQ(tags.at("date"), Values{"1999"});
  EXPECT_EQ(tags.at("genre"), Values{"Pop"});

  const auto pictures = file->pictures();
  ASSERT_EQ(pictures.size(), 1u);
  EXPECT_EQ(pictures[0].data, png);
  EXPECT_EQ(pictures[0].mime_type, "image/png");
  // An MP4 cover has no field for front, back or other kinds, so type stays empty instead of
  // getting a default.
  EXPECT_FALSE(pictures[0].type);

  const Lyrics lyrics = file->lyrics();
  ASSERT_EQ(lyrics.values.size(), 1u);
  // The key is the atom's own name, in contrast to the upper-case keys of APE and Vorbis comments.
  EXPECT_EQ(lyrics.values[0].key, "©lyr");
  EXPECT_EQ(lyrics.values[0].value, "sing along");

  const StreamInfo stream = file->stream();
  EXPECT_EQ(stream.codec, "AAC");
  EXPECT_EQ(stream.container, "MP4");
  EXPECT_EQ(stream.sample_rate, 48000);
  EXPECT_EQ(stream.channels, 2);
  EXPECT_FALSE(stream.bits);  // a lossy stream has no bit depth
  ASSERT_TRUE(stream.length);
  // AAC works in frames of 1024 samples and adds some at the start, so the length need not be
  // exactly one second.
  EXPECT_NEAR(*stream.length, 1.0, 0.1);
  EXPECT_THAT(stream.encoder.value_or(""), StartsWith("Lavf"));
  EXPECT_THAT(stream.summary, StartsWith("AAC · "));
}

TEST(TagReader, WavInfoTagsAndExactLength) {
  TempDir dir;
  const auto tone = fixtures::make_tone_wav(dir / "tone.wav", 0.8, 22050, 16, 1);
  const auto wav = dir / "song.wav";
  // Copying the codec leaves the samples as they are and adds just the title and artist, so the
  // length can be checked exactly.
  fixtures::run_tool({"ffmpeg", "-nostdin", "-v", "error", "-y", "-i", tone.string(), "-c", "copy",
                      "-metadata", "title=Riff", "-metadata", "artist=Wave", wav.string()});

  auto file = open_tags(wav);
  ASSERT_TRUE(file);
  const TagMap tags = file->tags();
  EXPECT_EQ(tags.at("title"), Values{"Riff"});
  EXPECT_EQ(tags.at("artist"), Values{"Wave"});
  EXPECT_TRUE(file->pictures().empty());
  EXPECT_TRUE(file->lyrics().empty());

  const StreamInfo stream = file->stream();
  EXPECT_EQ(stream.codec, "PCM");
  EXPECT_EQ(stream.container, "WAV");
  EXPECT_EQ(stream.sample_rate, 22050);
  EXPECT_EQ(stream.bits, 16);
  EXPECT_EQ(stream.channels, 1);
  ASSERT_TRUE(stream.length);
  EXPECT_NEAR(*stream.length, 0.8, 1e-9);  // 17640 samples
  // 22050 samples of 16 bits in one channel are 352800 bit/s, which rounds to 353.
  EXPECT_EQ(stream.summary, "PCM · 353 kbit/s · 22.05 kHz · 16 bits · mono");
}

// ---- damaged and foreign input

struct Sample {
  std::string name;
  Bytes data;
};

// One tagged file of each main format, with a picture and lyrics where the format holds them.
std::vector<Sample> make_samples(const TempDir& dir) {
  const auto png_path = fixtures::make_image(dir / "cover.png");
  const Bytes png = fixtures::read_bytes(png_path);
  const auto wav = fixtures::make_tone_wav(dir / "tone.wav", 0.5, 44100, 16, 2);
  std::vector<Sample> samples;

  const auto mp3 = fixtures::make_mp3(dir / "s.mp3", wav, {"-V", "4"});
  fixtures::prepend(mp3, fixtures::Id3v2Builder()
                             .text("TIT2", {"x"})
                             .picture("image/png", 3, "", png)
                             .unsynced_lyrics("eng", "", "words")
                             .synced_lyrics("eng", "", 2, {{"a", 1}, {"b", 2}})
                             .bytes());
  const auto flac = dir / "s.flac";
  fixtures::run_tool({"flac", "--silent", "-f", "-o", flac.string(), "-T", "TITLE=x",
                      "--picture=3|image/png||8x8x24|" + png_path.string(), wav.string()});
  const auto ogg = dir / "s.ogg";
  fixtures::run_tool({"oggenc", "--quiet", "-o", ogg.string(), "-c", "LYRICS=x", "-c",
                      "METADATA_BLOCK_PICTURE=" +
                          fixtures::base64(fixtures::flac_picture_block(3, "image/png", "", png)),
                      wav.string()});
  const auto m4a = dir / "s.m4a";
  fixtures::run_tool({"ffmpeg",
                      "-nostdin",
                      "-v",
                      "error",
                      "-y",
                      "-i",
                      wav.string(),
                      "-i",
                      png_path.string(),
                      "-map",
                      "0:a",
                      "-map",
                      "1",
                      "-c:a",
                      "aac",
                      "-c:v",
                      "copy",
                      "-disposition:v:0",
                      "attached_pic",
                      "-metadata",
                      "lyrics=x",
                      m4a.string()});
  // Files are handed back as bytes, so the callers can cut them or write copies. The plain tone
  // comes last as the WAV sample, without added tags.
  for (const auto& path : {mp3, flac, ogg, m4a, wav})
    samples.push_back({path.filename().string(), fixtures::read_bytes(path)});
  return samples;
}

// Everything the reader gives, as text, to compare two ways of reading one file.
std::string everything(TagFile& file) {
  std::ostringstream out;
  for (const auto& [key, values] : file.tags()) {
    out << key << "=";
    for (const auto& value : values) out << value << "|";
    out << "\n";
  }
  const auto s = file.stream();
  // A missing number prints as -1 and a missing text as a dash, so a value found by one way of
  // reading and absent in the other shows as a difference.
  out << s.length.value_or(-1) << " " << s.sample_rate.value_or(-1) << " " << s.bits.value_or(-1)
      << " " << s.channels.value_or(-1) << " " << s.bitrate.value_or(-1) << " "
      << s.bitrate_mode.value_or("-") << " " << s.encoder.value_or("-") << " " << s.summary << "\n";
  for (const auto& picture : file.pictures()) {
    // Picture bytes go in as their size and a hash, which keeps the text short. std::hash is
    // stable within one run of the program, which is enough as both texts are made in the same
    // test.
    out << picture.mime_type << " " << picture.type.value_or(-1) << " " << picture.description
        << " " << picture.data.size() << " "
        << std::hash<std::string>()(std::string(picture.data.begin(), picture.data.end())) << "\n";
  }
  const auto lyrics = file.lyrics();
  for (const auto& u : lyrics.unsynced) out << u.language << u.description << u.text << "\n";
  for (const auto& synced : lyrics.synced) {
    out << synced.language << synced.description << int(synced.format);
    for (const auto& line : synced.lines) out << line.text << line.time;
    out << "\n";
  }
  for (const auto& value : lyrics.values) out << value.key << value.value << "\n";
  return out.str();
}

TEST(TagReader, FileOnDiskReadsLikeTheSameBytesInMemory) {
  TempDir dir;
  auto samples = make_samples(dir);
  // And one whose tag outgrows the blocks read ahead: a large picture, then the audio, then an
  // ID3v1 tag at the very end.
  const auto wav = fixtures::make_tone_wav(dir / "long.wav", 3.0);
  const auto mp3 = fixtures::make_mp3(dir / "big.mp3", wav, {"-b", "128"});
  // A fixed seed makes the same picture each run. Its 150 * 1024 = 153600 bytes are noise, not a
  // JPEG, and the reader must return them as they are.
  std::mt19937 random(3);
  Bytes picture(150 * 1024);
  for (auto& byte : picture) byte = std::uint8_t(random());
  fixtures::prepend(
      mp3,
      fixtures::Id3v2Builder().text("TIT2", {"Big"}).picture("image/jpeg", 3, "", picture).bytes());
  Bytes data = fixtures::read_bytes(mp3);
  // An ID3v1 tag is a block of 128 bytes that starts with TAG, then the title; the rest stays
  // zero. Its title differs from the one in ID3v2, so the test can tell which was used.
  Bytes id3v1(128, 0);
  const std::string v1 = "TAGOld title";
  std::copy(v1.begin(), v1.end(), id3v1.begin());
  // Appended to the copy in memory; the loop writes it to disk-big.mp3, while big.mp3 stays
  // without this tag.
  data.insert(data.end(), id3v1.begin(), id3v1.end());
  samples.push_back({"big.mp3", data});

  for (const auto& sample : samples) {
    SCOPED_TRACE(sample.name);
    const auto path = dir / ("disk-" + sample.name);
    fixtures::write_bytes(path, sample.data);
    auto on_disk = open_tags(path);
    auto in_memory = open_tags_from_memory(sample.data, sample.name);
    ASSERT_TRUE(on_disk);
    ASSERT_TRUE(in_memory);
    const auto text = everything(*on_disk);
    EXPECT_EQ(text, everything(*in_memory));
    EXPECT_THAT(text, HasSubstr("kHz"));  // the stream was read, not only the tags
  }
  // Agreement alone would also hold if both ways went wrong alike, so the large file is checked
  // against known values: the ID3v2 title must win over Old title, and the whole picture must come
  // back.
  auto big = open_tags(dir / "disk-big.mp3");
  ASSERT_TRUE(big);
  EXPECT_EQ(big->tags()["title"], Values{"Big"});
  ASSERT_EQ(big->pictures().size(), 1u);
  EXPECT_EQ(big->pictures()[0].data, picture);
  EXPECT_EQ(big->stream().bitrate, 128);
}

TEST(TagReader, TruncatedFilesNeverFail) {
  TempDir dir;
  for (const auto& sample : make_samples(dir)) {
    // The whole sample has to open first; otherwise the cuts below would prove nothing.
    ASSERT_TRUE(open_tags_from_memory(sample.data, sample.name)) << sample.name;
    const std::size_t size = sample.data.size();
    // Small cuts fall near the start of the file, the quarter and half further in, and the last
    // loses a single byte. A cut must not exceed the sample's size, because the iterator range
    // below is not checked against it.
    for (std::size_t cut : {std::size_t{1}, std::size_t{3}, std::size_t{10}, std::size_t{64},
                            std::size_t{200}, std::size_t{1000}, size / 4, size / 2, size - 1}) {
      SCOPED_TRACE(sample.name + " cut at " + std::to_string(cut));
      const Bytes part(sample.data.begin(), sample.data.begin() + std::ptrdiff_t(cut));
      const auto path = dir / ("cut-" + sample.name);
      fixtures::write_bytes(path, part);
      // A cut file may give a handle or not, and both are accepted; once there is one, reading
      // must not throw, from disk or from memory.
      if (auto file = open_tags(path)) {
        EXPECT_NO_THROW(read_everything(*file));
      }
      if (auto file = open_tags_from_memory(part, sample.name)) {
        EXPECT_NO_THROW(read_everything(*file));
      }
    }
  }
}

TEST(TagReader, EmptyMissingAndForeignFilesGiveNoHandle) {
  TempDir dir;
  fixtures::write_bytes(dir / "empty.mp3", {});
  const std::string text = "This is a text file, not a song.\n";
  fixtures::write_bytes(dir / "text.flac", Bytes(text.begin(), text.end()));
  fs::create_directory(dir / "folder.mp3");
  // Opening a pipe for reading normally waits until some process opens it for writing, and none
  // does here.
  ASSERT_EQ(::mkfifo((dir / "pipe.mp3").c_str(), 0600), 0);  // must not block

  // missing.mp3 is never created; the others exist but hold no audio: no bytes, plain text, a
  // directory and a pipe.
  for (const char* name : {"empty.mp3", "text.flac", "missing.mp3", "folder.mp3", "pipe.mp3"})
    EXPECT_FALSE(open_tags(dir / name)) << name;
  EXPECT_FALSE(open_tags_from_memory({}, "x.mp3"));
  // The extension alone must not be enough: the bytes are plain text, so falling back to content
  // finds nothing either.
  EXPECT_FALSE(open_tags_from_memory(Bytes(text.begin(), text.end()), "x.ogg"));
}

TEST(TagReader, WrongExtensionFallsBackToContent) {
  TempDir dir;
  const auto wav = fixtures::make_tone_wav(dir / "tone.wav", 0.2);
  // WAV bytes under a .flac name: the container reported must come from the content.
  auto file = open_tags_from_memory(fixtures::read_bytes(wav), "x.flac");
  ASSERT_TRUE(file);
  EXPECT_EQ(file->stream().container, "WAV");
}

TEST(TagReader, GarbageUnderEveryExtensionNeverFails) {
  // The seed is fixed so that a failure repeats. One generator runs through all cases, so adding
  // or reordering names or sizes changes the bytes that later cases get.
  std::mt19937 random(12345);
  for (const char* name :
       {"x.mp3", "x.flac", "x.ogg", "x.opus", "x.spx", "x.oga", "x.m4a", "x.wav", "x.aiff", "x.ape",
        "x.wv", "x.mpc", "x.tta", "x.wma", "x.mod", "x.s3m", "x.it", "x.xm", "x"}) {
    // From a single byte, too short to hold a signature, up to 5000, which leaves a parser room to
    // search.
    for (std::size_t size : {1u, 16u, 300u, 5000u}) {
      SCOPED_TRACE(std::string(name) + " " + std::to_string(size));
      Bytes data(size);
      for (auto& byte : data) byte = std::uint8_t(random());
      if (auto file = open_tags_from_memory(data, name)) {
        EXPECT_NO_THROW(read_everything(*file));
      }
    }
  }
}

}  // namespace
}  // namespace corvane::platform
