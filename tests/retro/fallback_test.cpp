// Console music and game streams without their tools: libgme and ffmpeg stand in for zxtune123 and
// vgmstream-cli, with the same kinds, numbering and output.
#include "retro/fallback_render.hpp"

#include "platform/game_music.hpp"
#include "platform/sound_file.hpp"
#include "retro/classify.hpp"
#include "retro/render_error.hpp"
#include "retro/tag_readers.hpp"
#include "retro/tools.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

#include "../fixtures/retro_files.hpp"
#include "retro_fixture.hpp"

namespace corvane::retro {
namespace {

namespace fs = std::filesystem;
namespace fx = corvane::fixtures;

// Samples of a WAV as floats, and the loudness (RMS) of a stretch of them.
struct Decoded {
  int rate = 0, channels = 0;
  std::vector<float> samples;
  // Samples are interleaved, so the frame count is the sample count over the channels. It is a
  // double so that dividing by the rate keeps fractions of a second.
  double frames() const { return static_cast<double>(samples.size()) / channels; }
  double rms(double from, double to) const {
    // The cast cuts the time to a whole frame before the channel count is applied, so the stretch
    // starts on the first channel: 1 s at 44100 Hz in stereo gives index 88200.
    const auto a = static_cast<std::size_t>(from * rate) * channels;
    // The end is clamped to the samples present, so asking past the end of a file averages what is
    // there instead of reading beyond the vector.
    const auto b = std::min(samples.size(), static_cast<std::size_t>(to * rate) * channels);
    double sum = 0;
    for (std::size_t i = a; i < b; ++i) sum += samples[i] * samples[i];
    // An empty stretch, or one that starts at or past the end, gives 0 and avoids a division by
    // zero.
    return b > a ? std::sqrt(sum / static_cast<double>(b - a)) : 0;
  }
};
Decoded decode(const fs::path& wav) {
  platform::SoundReader reader(wav);
  Decoded out{reader.sample_rate(), reader.channels(), {}};
  std::vector<float> block(4096 * static_cast<std::size_t>(out.channels));
  // read_float counts frames, not samples, hence the factor of channels when copying. A short last
  // block adds just its filled part, and a count of zero ends the loop.
  while (std::size_t n = reader.read_float(block))
    out.samples.insert(out.samples.end(), block.begin(),
                       block.begin() + static_cast<std::ptrdiff_t>(n * out.channels));
  return out;
}

class Fallback : public ::testing::Test {
 protected:
  fs::path file(const std::string& name, std::string_view bytes) {
    return testing::write_file(dir_ / name, bytes);
  }
  // The tool set of a stock machine: no zxtune123, no vgmstream-cli.
  static ToolPaths stock() {
    ToolPaths paths = testing::test_tool_paths();
    // Only these two paths are replaced. The rest of the test tool set, ffmpeg included, stays
    // usable, and the ADX tests depend on that.
    paths.zxtune = paths.vgmstream = "/nonexistent/tool";
    return paths;
  }
  // A 3-second ADX stream written by ffmpeg from a sine tone.
  fs::path adx() {
    const fs::path wav = dir_ / "tone.wav";
    {
      // The inner scope closes and destroys the writer before ffmpeg opens the file.
      platform::SoundWriter writer(wav, {platform::Encoding::wav_16, 44100, 2});
      std::vector<float> samples(44100 * 2 * 3);
      // i / 2 is an integer division, so both channels of a frame get the same value. The 440 Hz
      // sine peaks at 0.5, an RMS of about 0.35, well above the 0.1 that the stream test asks for.
      for (std::size_t i = 0; i < samples.size(); ++i)
        samples[i] = 0.5f * static_cast<float>(std::sin(2 * std::numbers::pi * 440 *
                                                        static_cast<double>(i / 2) / 44100));
      writer.write_float(samples);
      writer.close();
    }
    const fs::path out = dir_ / "theme.adx";
    const auto result = run_tool({"ffmpeg", "-nostdin", "-loglevel", "error", "-y", "-i",
                                  wav.string(), "-c:a", "adpcm_adx", "-f", "adx", out.string()});
    // EXPECT rather than ASSERT, because ASSERT needs a function that returns void. A failed
    // encode is reported with ffmpeg's own error text and the caller goes on.
    EXPECT_EQ(result.status, 0) << result.err;
    return out;
  }

  // Members are built in this order: tools_ takes uade_, so uade_ must be declared before it.
  testing::TempDir dir_;
  UadeBridge uade_{testing::standin_settings()};
  RetroTools tools_{stock(), uade_};
};

TEST_F(Fallback, EnginesGiveKindsWhereTheToolsAreMissing) {
  struct Case {
    std::string name;
    std::optional<Kind> kind;
  };
  const Case cases[] = {
      {"a.nsf", Kind::game},       {"a.spc", Kind::game},   {"a.gbs", Kind::game},
      {"a.vgz", Kind::game},       {"a.hes", Kind::game},   {"a.kss", Kind::game},
      {"a.ay", Kind::game},        {"a.sap", Kind::game},   {"a.nsfe", Kind::game},
      {"a.psf", std::nullopt},  // the PSF family needs zxtune123
      {"a.minigsf", std::nullopt}, {"a.adx", Kind::stream}, {"a.brstm", Kind::stream},
      {"a.hca", Kind::stream},     {"a.dsp", std::nullopt},  // ffmpeg has no reader for it
  };
  // The content is just "data", so the expected kinds follow from the extension and the engines at
  // hand, not from a header.
  for (const auto& c : cases) EXPECT_EQ(kind_of(tools_, file(c.name, "data")), c.kind) << c.name;

  const auto status = tools_.tools_status(false);
  EXPECT_EQ(status["game"], true);
  EXPECT_EQ(status["game_engine"], "libgme");
  EXPECT_EQ(status["stream"], true);
  EXPECT_EQ(status["stream_engine"], "ffmpeg");

  // With libgme switched off and ffmpeg pointing nowhere, extensions that had a kind above lose
  // it, and the engine name becomes an empty string.
  ToolPaths none = stock();
  none.game_engine = false;
  none.ffmpeg = "/nonexistent/ffmpeg";
  RetroTools bare(none, uade_);
  for (const char* name : {"b.nsf", "b.adx"})
    EXPECT_EQ(kind_of(bare, file(name, "data")), std::nullopt) << name;
  EXPECT_EQ(bare.tools_status(false)["game"], false);
  EXPECT_EQ(bare.tools_status(false)["stream_engine"], "");

  // When the tools are installed they win.
  RetroTools full(testing::test_tool_paths(), uade_);
  EXPECT_EQ(full.game_engine("nsf"), "zxtune123");
  EXPECT_EQ(full.stream_engine("adx"), "vgmstream-cli");
  // The same extension had no kind with the stock set; with zxtune123 present it becomes a game.
  EXPECT_EQ(kind_of(full, file("c.psf", "PSF\x01")), Kind::game);
}

TEST_F(Fallback, ConsoleTagsAndSubsongCountsComeFromTheEngine) {
  const RetroTags tags = read_game_tags(tools_, file("mario.nsf", fx::make_nsf(3)));
  EXPECT_EQ(tags.title, "Nsf Tune");
  EXPECT_EQ(tags.artist, "Chip Composer");
  EXPECT_EQ(tags.album, "Nsf Tune");
  EXPECT_EQ(tags.year, "1989");
  EXPECT_EQ(tags.genre, "NES");
  EXPECT_EQ(tags.codec, "NSF");
  EXPECT_EQ(tags.songs, 3);
  // Zero stands for an unknown length here, not for an empty song.
  EXPECT_EQ(tags.duration, 0) << "NSF gives no length: the library's default applies";

  // What the header readers know stays: the VGM length from its header.
  const RetroTags vgm = read_game_tags(tools_, file("song.vgm", fx::make_vgm(44100 * 30, 0)));
  // VGM counts its length in samples at 44100 Hz, so 44100 * 30 samples make exactly 30 s.
  EXPECT_DOUBLE_EQ(vgm.duration, 30);
  EXPECT_EQ(vgm.title, "Title");
  EXPECT_EQ(vgm.songs, 1);
}

TEST_F(Fallback, ConsoleMusicRendersTheAskedSongWithAFadeOut) {
  const fs::path nsf = file("tune.nsf", fx::make_nsf(3));
  const fs::path wav = dir_ / "out.part.wav";
  // Songs are numbered from 1: this asks for the second of three, for 12 seconds.
  render_game_wav(nsf, 2, 12, wav);
  const Decoded out = decode(wav);
  EXPECT_EQ(out.rate, 44100);
  EXPECT_EQ(out.channels, 2);
  EXPECT_NEAR(out.frames(), 12 * 44100, 1);
  // The stretch from 1 to 3 s serves as the reference. The last half second must stay under a
  // quarter of it, which ties the fade check to this tune's own level rather than to a fixed
  // number.
  const double loud = out.rms(1, 3);
  EXPECT_GT(loud, 0.01) << "the tone plays";
  EXPECT_LT(out.rms(11.5, 12), loud / 4) << "the end fades out";

  // The values lie just outside the valid range 1 to 3, one on each side. Both must throw rather
  // than be clamped to a neighbouring song.
  for (std::optional<int> past : {std::optional<int>(4), std::optional<int>(0)})
    EXPECT_THROW(render_game_wav(nsf, past, 5, dir_ / "x.wav"), RenderError);
  EXPECT_THROW(
      render_game_wav(file("junk.nsf", std::string(300, 'x')), std::nullopt, 5, dir_ / "y.wav"),
      RenderError);
}

TEST_F(Fallback, StreamsDecodeTwiceWithAFadeThroughFfmpeg) {
  const fs::path stream = adx();
  const RetroTags tags = read_stream_tags(tools_, stream);
  // The source lasts 3 s, so the announced length is already that of the looped render, and the
  // WAV below must agree with it.
  EXPECT_NEAR(tags.duration, 6, 0.2) << "two passes of 3 s";
  EXPECT_EQ(tags.songs, 1);
  EXPECT_EQ(tags.codec, "ADX");

  const fs::path wav = dir_ / "stream.part.wav";
  render_stream_wav(tools_, stream, std::nullopt, 1, wav);
  const Decoded out = decode(wav);
  EXPECT_EQ(out.rate, 44100);
  EXPECT_EQ(out.channels, 2);
  EXPECT_NEAR(out.frames() / 44100, 6, 0.2);
  // 3.2 s lies past the end of a single pass, so there is sound here only if the stream starts
  // again.
  EXPECT_GT(out.rms(3.2, 3.6), 0.1) << "the second pass plays";
  EXPECT_LT(out.rms(5.8, 6), out.rms(0.5, 1) / 4) << "the end fades out";

  // The stream holds one song, so asking for number 2 is an error.
  EXPECT_THROW(render_stream_wav(tools_, stream, 2, 1, dir_ / "a.wav"), RenderError);
  // A try block instead of EXPECT_THROW, because the message is checked too: it must not be empty.
  // Without an exception, ADD_FAILURE records the miss.
  try {
    render_stream_wav(tools_, file("bad.adx", std::string(4000, 'z')), std::nullopt, 1,
                      dir_ / "b.wav");
    ADD_FAILURE() << "a stream ffmpeg cannot read converts";
  } catch (const RenderError& e) {
    EXPECT_STRNE(e.what(), "");
  }
}

TEST_F(Fallback, AFileThatAbortsLibgmeIsAnErrorNotACrash) {
  // A 70-byte VGM on which libgme's own checks abort the process it runs in.
  const std::string bytes("\x56\x67\x6d\x20\x46\x00\x00\x00\x50\x01\x00\x00\x99\x9e\x36\x28\x00\x00\x00\x00\x00\x00\x00\x00\x44\xac\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x0c\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x44\xac\x66", 74);
  const fs::path vgm = file("abort.vgm", bytes);
  EXPECT_THROW(render_game_wav(vgm, std::nullopt, 5, dir_ / "abort.wav"), RenderError);
  // A failed render must leave nothing at the output path, or a caller could take a partial file
  // for a finished one.
  EXPECT_FALSE(fs::exists(dir_ / "abort.wav"));
  // Reading tags of the same file must not throw or end the process: the title falls back to the
  // file name without its extension, and the song count to 1.
  const RetroTags tags = read_game_tags(tools_, vgm);
  EXPECT_EQ(tags.title, "abort");
  EXPECT_EQ(tags.songs, 1);
}

TEST(FfprobeAnswer, CountsAudioStreamsAndReadsTheFirstLength) {
  // An answer that is not JSON counts as one stream.
  EXPECT_EQ(parse_ffprobe("not json").streams, 1);
  const auto two =
      parse_ffprobe(R"({"streams":[{"codec_type":"video"},{"codec_type":"audio","duration":"4.5"},)"
                    R"({"codec_type":"audio","duration":"9"}],"format":{"duration":"9"}})");
  // The video entry is not counted. The length comes from the first audio stream, 4.5, and not
  // from the second one or the container, which both say 9.
  EXPECT_EQ(two.streams, 2);
  EXPECT_EQ(two.length, 4.5);
  const auto format_only = parse_ffprobe(R"({"streams":[{"codec_type":"audio"}],)"
                                         R"("format":{"duration":"N/A"}})");
  // The stream has no duration and the container's "N/A" is not a number, so the length stays
  // unset instead of becoming 0.
  EXPECT_FALSE(format_only.length);
}

}  // namespace
}  // namespace corvane::retro
