/*
 * Runs conversions through the renderer directly, without a server, and checks the resulting MP3s,
 * the error texts and the cleanup. Shell scripts take the place of tools where a test must count
 * runs or make a tool hang; they are installed in paths_ before the first renderer() call. Work
 * that goes on after a call returns is awaited by polling, and values reported from other threads
 * are read under mutex_.
 */
#include "render/renderer.hpp"

#include "platform/sound_file.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <future>

#include "render_fixture.hpp"

namespace corvane::render::testing {
namespace {

using ::testing::HasSubstr;
using ::testing::IsEmpty;

// Counts newline characters, so a last line without one is not counted.
int lines_of(const fs::path& log) {
  const auto text = read_file(log);
  return static_cast<int>(std::count(text.begin(), text.end(), '\n'));
}

TEST_F(RenderTest, TwoRequestsForOneModuleRunOneConversion) {
  const auto log = dir_ / "runs.log";
  // The script logs a run only when "-o" is among the arguments; the spaces around $* let it match
  // as a whole word in first or last place too. Then exec passes the arguments on to the real
  // tool.
  paths_.openmpt =
      write_script(dir_ / "openmpt123", "case \" $* \" in *\" -o \"*) echo run >> " + log.string() +
                                            ";; esac\n" + "exec /usr/bin/openmpt123 \"$@\"\n");
  auto& r = renderer();
  const auto t = module();
  // Whether the second request joins the running job or comes after it and finds the cached file,
  // the log must hold one line.
  auto first = std::async(std::launch::async, [&] { return r.render(t); });
  auto second = std::async(std::launch::async, [&] { return r.render(t); });
  const auto path = first.get();
  EXPECT_EQ(second.get(), path);
  EXPECT_EQ(lines_of(log), 1);
  EXPECT_EQ(path.parent_path(), legacy());
  platform::SoundReader mp3(path);
  EXPECT_EQ(mp3.sample_rate(), 44100);
  EXPECT_EQ(mp3.channels(), 2);
  EXPECT_GT(mp3.frames(), 44100 * 5);
  EXPECT_THAT(temporaries(legacy()), IsEmpty());
}

TEST_F(RenderTest, MidiIsConvertedAndItsLengthReported) {
  // The library refuses some values; the conversion must not fail because of that.
  auto& r = renderer();
  // Replaces the fixture's callback and records the values before throwing, so the test can tell a
  // refused report from one that was never made.
  r.set_on_duration([this](std::int64_t id, double seconds) {
    {
      std::lock_guard lock(mutex_);
      durations_.emplace_back(id, seconds);
    }
    throw std::invalid_argument("refused");
  });
  const auto t = midi();
  const auto path = r.render(t);
  platform::SoundReader mp3(path);
  EXPECT_EQ(mp3.channels(), 2);
  std::lock_guard lock(mutex_);
  ASSERT_EQ(durations_.size(), 1u);
  EXPECT_EQ(durations_[0].first, t.id);
  EXPECT_GT(durations_[0].second, 1.0);
  EXPECT_THAT(temporaries(legacy()), IsEmpty());
}

TEST_F(RenderTest, FilesTheToolsRejectGiveTheirErrors) {
  auto& r = renderer();
  // openmpt123 answers garbage with success and a header-only WAV; wildmidi with a silent WAV.
  EXPECT_EQ(render_error(r, track("junk.mod", std::string(3000, 'j'), "module")),
            "conversion impossible");
  EXPECT_EQ(render_error(r, track("junk.mid", std::string(3000, 'j'), "midi")),
            "conversion impossible");
  EXPECT_EQ(render_error(r, track("junk.sid", std::string(3000, 'j'), "sid", 5)),
            "conversion du SID impossible");
  EXPECT_THAT(render_error(r, amiga("no format here\n")), HasSubstr("can not play mdat.song"));
  // Polls because the temporary files may outlive the moment when the error reaches the caller.
  ASSERT_TRUE(eventually([&] { return temporaries(legacy()).empty(); }));
}

TEST_F(RenderTest, AHangingToolIsKilledAtItsTimeLimit) {
  const auto pid_file = dir_ / "pid";
  // Because of exec, sleep keeps the process id that the shell wrote; without it the file would
  // name the shell and not the sleeping process.
  paths_.wildmidi =
      write_script(dir_ / "wildmidi", "echo $$ > " + pid_file.string() + "\nexec sleep 600\n");
  settings_.tool_timeout = std::chrono::seconds(1);
  auto& r = renderer();
  EXPECT_THAT(render_error(r, midi()), HasSubstr("did not finish"));
  const auto pid = std::stoi(read_file(pid_file));
  EXPECT_TRUE(process_gone(pid));
  EXPECT_THAT(temporaries(legacy()), IsEmpty());
}

TEST_F(RenderTest, StopKillsEveryToolAndFailsWhatWaits) {
  const auto blocking = dir_ / "blocking.pid";
  const auto streaming = dir_ / "streaming.pid";
  paths_.wildmidi =
      write_script(dir_ / "wildmidi", "echo $$ > " + blocking.string() + "\nexec sleep 600\n");
  paths_.sidplay =
      write_script(dir_ / "sidplayfp", "echo $$ > " + streaming.string() + "\nexec sleep 600\n");
  auto& r = renderer();
  // The same track goes to warm() and later to render(), so the second call waits on the job
  // already started.
  const auto tune = sid(60);
  r.warm(tune);  // starts the job and returns
  auto waiting = std::async(std::launch::async, [&] { return render_error(r, midi()); });
  auto streamed = std::async(std::launch::async, [&] { return render_error(r, tune); });
  // Both pid files having content proves that both tools are running; an earlier stop() might find
  // nothing to kill.
  ASSERT_TRUE(
      eventually([&] { return !read_file(blocking).empty() && !read_file(streaming).empty(); }));
  r.stop();
  EXPECT_NE(waiting.get(), "(no error)");
  EXPECT_NE(streamed.get(), "(no error)");
  EXPECT_TRUE(process_gone(std::stoi(read_file(blocking))));
  EXPECT_TRUE(process_gone(std::stoi(read_file(streaming))));
  // A stopped renderer refuses new work with an error instead of starting a tool.
  EXPECT_THROW(r.render(module()), retro::RenderError);
}

TEST_F(RenderTest, SidAndAmigaJobsFinishIntoTheCache) {
  auto& r = renderer();
  const auto tune = sid(2);
  const auto song = amiga("format=TFMX\nseconds=1.5\n");
  const auto sid_mp3 = r.render(tune);
  const auto amiga_mp3 = r.render(song);
  platform::SoundReader mono(sid_mp3);
  EXPECT_EQ(mono.channels(), 1);
  platform::SoundReader stereo(amiga_mp3);
  EXPECT_EQ(stereo.channels(), 2);
  // 1.5 s is 66150 frames, and the margin of 0.1 s allows 4410 either way.
  EXPECT_NEAR(static_cast<double>(stereo.frames()) / 44100, 1.5, 0.1);
  // The finishing thread reports the song's length once it is done.
  ASSERT_TRUE(eventually([&] {
    std::lock_guard lock(mutex_);
    return !durations_.empty();
  }));
  {
    // The first report belongs to the Amiga song although the SID was rendered first, so the SID
    // job must not have reported a length before it.
    std::lock_guard lock(mutex_);
    EXPECT_EQ(durations_[0].first, song.id);
    EXPECT_NEAR(durations_[0].second, 1.5, 0.01);
  }
  ASSERT_TRUE(eventually([&] { return temporaries(legacy()).empty(); }));
  EXPECT_EQ(r.render(tune), sid_mp3);  // cached
}

TEST_F(RenderTest, PrefetchConvertsInTheBackground) {
  auto& r = renderer();
  const auto a = module();
  const auto b = midi();
  r.prefetch({a, b});
  ASSERT_TRUE(
      eventually([&] { return fs::exists(r.output_path(a)) && fs::exists(r.output_path(b)); }));
  const auto usage = r.usage();
  // The expected usage is the sum of the two finished files, so it can be compared only after both
  // exist.
  EXPECT_EQ(usage.legacy, fs::file_size(r.output_path(a)) + fs::file_size(r.output_path(b)));
  EXPECT_EQ(usage.hd, 0u);
  EXPECT_EQ(r.clear_legacy(), 2);
}

}  // namespace
}  // namespace corvane::render::testing
