// Retro tracks through the media server's routes over real HTTP on loopback.

#include "platform/process.hpp"
#include "platform/sound_file.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "render_fixture.hpp"

namespace corvane::render::testing {
namespace {

using ::testing::IsEmpty;
using ::testing::Optional;

TEST_F(RouteTest, ModuleAndMidiServeTheirMp3AndPagesGetTheWavEarly) {
  start_server();
  for (auto t : {module(), midi()}) {
    t = stored(t);
    // The page's early form: the rendered WAV, whole and seekable, while the MP3 is encoded.
    const auto early = get(track_path(t, "?early=1"));
    ASSERT_EQ(early.status, 200) << t.kind;
    if (early.header("Content-Type") == "audio/wav") {
      EXPECT_EQ(early.body.substr(0, 4), "RIFF");
    } else {
      EXPECT_EQ(early.header("Content-Type"), "audio/mpeg");  // the MP3 was quicker
    }
    // Anything else (a speaker) gets exactly the finished MP3.
    const auto plain = get(track_path(t));
    ASSERT_EQ(plain.status, 200);
    EXPECT_EQ(plain.header("Content-Type"), "audio/mpeg");
    const auto mp3 = renderer().output_path(t);
    EXPECT_EQ(plain.body, read_file(mp3));
    EXPECT_THAT(temporaries(legacy()), IsEmpty());
  }
}

TEST_F(RouteTest, ALongRenderReachesThePageWhileItGrows) {
  // A wildmidi that writes the start of its WAV, pauses, then writes the rest.
  const auto whole = dir_ / "whole.wav";
  paths_.wildmidi = write_script(
      dir_ / "wildmidi", "out=\"$4\"\n/usr/bin/wildmidi -c \"$2\" -o " + whole.string() +
                             " -r 44100 \"$7\" >/dev/null 2>&1 </dev/null\n"
                             "head -c 50000 " +
                             whole.string() + " > \"$out\"\nsleep 1\ncat " + whole.string() +
                             " > \"$out\"\n");
  start_server();
  const auto t = stored(midi());
  const auto r = get(track_path(t, "?early=1"));
  ASSERT_EQ(r.status, 200);
  EXPECT_EQ(r.header("Transfer-Encoding"), "chunked");
  EXPECT_TRUE(r.last_chunk);
  ASSERT_GT(r.body.size(), 50000u);
  EXPECT_EQ(r.body.substr(0, 4), "RIFF");
  EXPECT_EQ(r.body.substr(44), read_file(whole).substr(44));
  ASSERT_TRUE(eventually([&] { return fs::exists(renderer().output_path(t)); }));
  ASSERT_TRUE(eventually([&] { return temporaries(legacy()).empty(); }));
}

TEST(WavLayout, FindsTheSamplesAfterAnyChunk) {
  std::string head = "RIFF\xff\xff\xff\xffWAVE";
  head += std::string("fmt \x10\0\0\0\x01\0\x02\0\x44\xac\0\0\x10\xb1\x02\0\x04\0\x10\0", 24);
  head += std::string("LIST\x05\0\0\0abcde\0", 14);  // odd size: one pad byte
  EXPECT_EQ(wav_layout(head), std::nullopt);         // no data chunk yet
  head += std::string("data\0\0\0\0", 8);
  const auto layout = wav_layout(head);
  ASSERT_TRUE(layout.has_value());
  EXPECT_EQ(layout->data, head.size());
  EXPECT_EQ(layout->rate, 44100);
  EXPECT_EQ(layout->channels, 2);
  EXPECT_EQ(layout->bits, 16);
}

TEST_F(RouteTest, SidStreamsAtItsAnnouncedLengthAndIsCachedAfterwards) {
  settings_.options = [] {
    retro::LegacyOptions o;
    o.loops = 2;
    return o;
  };
  start_server();
  const auto t = stored(sid(1));
  // 1 s played twice: "-t2", 2 × 44100 mono 16-bit frames after the 44-byte header.
  const auto r = get(track_path(t));
  ASSERT_EQ(r.status, 200);
  EXPECT_EQ(r.header("Content-Type"), "audio/wav");
  EXPECT_EQ(r.header("Content-Length"), std::to_string(44 + 2 * 44100 * 2));
  ASSERT_EQ(r.body.size(), 44u + 2 * 44100 * 2);
  EXPECT_EQ(r.body.substr(0, 4), "RIFF");
  ASSERT_TRUE(eventually([&] { return fs::exists(renderer().output_path(t)); }));
  ASSERT_TRUE(eventually([&] { return temporaries(legacy()).empty(); }));
  EXPECT_EQ(get(track_path(t)).header("Content-Type"), "audio/mpeg");
}

TEST_F(RouteTest, AmigaStreamsChunkedWhileUadeWrites) {
  start_server();
  const auto t = stored(amiga("format=TFMX\nseconds=1\n"));
  const auto r = get(track_path(t));
  ASSERT_EQ(r.status, 200);
  EXPECT_EQ(r.header("Transfer-Encoding"), "chunked");
  EXPECT_TRUE(r.last_chunk);
  ASSERT_EQ(r.body.size(), 44u + 44100 * 4);
  EXPECT_EQ(r.body.substr(0, 4), "RIFF");
  // The length learnt reaches the library.
  ASSERT_TRUE(eventually([&] { return library_->track(t.id)->duration == 1.0; }));
  ASSERT_TRUE(eventually([&] { return temporaries(legacy()).empty(); }));
}

TEST_F(RouteTest, RejectedFilesGive415) {
  // The early form waits for the failure however slow the machine: past its wait, a conversion
  // still under way is streamed as it grows, and a failure can then only break the stream.
  settings_.early_wait = std::chrono::minutes(1);
  start_server();
  for (auto t : {track("junk.mod", std::string(2000, 'j'), "module"),
                 track("junk.sid", std::string(2000, 'j'), "sid", 10),
                 track("junk.mid", std::string(2000, 'j'), "midi"), amiga("nothing\n")}) {
    t = stored(t);
    EXPECT_EQ(get(track_path(t)).status, 415) << t.kind;
    EXPECT_EQ(get(track_path(t, "?early=1")).status, 415) << t.kind;
    EXPECT_EQ(get("/m/" + server_->token() + "/pcm/" + std::to_string(t.id) + "/0.wav").status, 415)
        << t.kind;
  }
  ASSERT_TRUE(eventually([&] { return temporaries(legacy()).empty(); }));
}

TEST_F(RouteTest, ConsoleMusicAndStreamsPlayWithoutTheirTools) {
  // A stock machine: no zxtune123 and no vgmstream-cli; libgme and ffmpeg play their families.
  paths_.zxtune = paths_.vgmstream = dir_ / "missing";
  start_server();
  const auto set_subsong = [&](const library::Track& t, int subsong) {
    library_->_query("UPDATE tracks SET subsong = ? WHERE id = ?",
                     {library::Value(subsong), library::Value(t.id)});
    return *library_->track(t.id);
  };
  const auto nsf = set_subsong(stored(track("tune.nsf", fixtures::make_nsf(3), "game", 5)), 2);
  const auto tone = dir_ / "tone.wav";
  platform::run_process({"sox", "-n", "-r", "44100", "-c", "2", "-b", "16", tone.string(),
                         "synth", "3", "sine", "440"});
  auto stream = track("theme.adx", "", "stream", 6);
  platform::run_process({"ffmpeg", "-nostdin", "-loglevel", "error", "-y", "-i", tone.string(),
                         "-c:a", "adpcm_adx", "-f", "adx", stream.path});
  stream = stored(stream);
  // The other console formats libgme reads, each as a one-song file of 5 seconds.
  std::string gbs(0x70, '\0');
  gbs.replace(0, 3, "GBS");
  gbs[3] = 1;
  gbs[4] = gbs[5] = 1;                                 // one song, the first
  for (int at : {6, 8}) gbs[at + 1] = 0x04;            // load and init at $0400
  gbs[10] = 0x04, gbs[11] = 0x04;                      // play at $0404
  gbs[12] = static_cast<char>(0xFE), gbs[13] = static_cast<char>(0xFF);  // stack
  gbs += std::string(8, static_cast<char>(0xC9));      // ret
  std::vector<std::pair<library::Track, double>> played{{nsf, 5.0}, {stream, 6.0}};
  for (const auto& [name, bytes] :
       {std::pair<std::string, std::string>{"a.spc", fixtures::make_spc_text("5", "0")},
        {"b.vgm", fixtures::make_vgm(44100 * 5, 0)},
        {"c.vgz", fixtures::gzip_stored(fixtures::make_vgm(44100 * 5, 0))},
        {"d.gbs", gbs}})
    played.emplace_back(stored(track(name, bytes, "game", 5)), 5.0);
  for (const auto& [t, seconds] : played) {
    const auto r = get(track_path(t));
    ASSERT_EQ(r.status, 200) << t.path;
    EXPECT_EQ(r.header("Content-Type"), "audio/mpeg");
    platform::SoundReader mp3(renderer().output_path(t));
    EXPECT_NEAR(static_cast<double>(mp3.frames()) / mp3.sample_rate(), seconds, 0.3) << t.path;
  }
  // A song past the last fails cleanly, for both engines.
  EXPECT_EQ(get(track_path(set_subsong(nsf, 4))).status, 415);
  EXPECT_EQ(get(track_path(set_subsong(stream, 2))).status, 415);
  ASSERT_TRUE(eventually([&] { return temporaries(legacy()).empty(); }));
}

TEST_F(RouteTest, PcmRouteDecodesTheFinishedConversion) {
  start_server();
  const auto t = stored(midi());
  const auto r = get("/m/" + server_->token() + "/pcm/" + std::to_string(t.id) + "/1.wav");
  ASSERT_EQ(r.status, 200);
  EXPECT_EQ(r.header("Content-Type"), "audio/wav");
  EXPECT_TRUE(fs::exists(renderer().output_path(t)));
}

TEST_F(RouteTest, HighResolutionFilesReachSpeakersAsSixteenBitFlac) {
  start_server();
  auto t = track("hi.wav", "", "audio");
  platform::run_process(
      {"sox", "-n", "-r", "96000", "-b", "24", "-c", "2", t.path, "synth", "1", "sine", "440"});
  t.sample_rate = 96000;
  t.bits = 24;
  t = stored(t);
  const auto compat = "/m/" + server_->token() + "/compat/" + std::to_string(t.id) + ".flac";
  const auto r = get(compat);
  ASSERT_EQ(r.status, 200);
  EXPECT_EQ(r.header("Content-Type"), "audio/flac");
  const auto hd = dir_ / "render" / "hd";
  ASSERT_EQ(std::distance(fs::directory_iterator(hd), fs::directory_iterator()), 1);
  const auto flac = fs::directory_iterator(hd)->path();
  platform::SoundReader reader(flac);
  EXPECT_EQ(reader.sample_rate(), 48000);
  EXPECT_EQ(r.body, read_file(flac));
  // The page's own route keeps the original.
  EXPECT_EQ(get(track_path(t)).body, read_file(t.path));
}

}  // namespace
}  // namespace corvane::render::testing
