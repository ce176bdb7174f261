// Conversions bounded by what their track can be: output capped from the track's length, a bound
// on conversions at once with the players' requests first, streams nobody follows stopped, and a
// full disk that leaves nothing cut or empty in the cache.

#include "render/cache_names.hpp"
#include "render/conversion_slots.hpp"
#include "render/renderer.hpp"

#include "platform/sound_file.hpp"
#include "retro/formats.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/mount.h>

#include <fstream>
#include <future>
#include <map>
#include <sstream>

#include "render_fixture.hpp"

namespace corvane::render::testing {
namespace {

using ::testing::HasSubstr;
using ::testing::IsEmpty;

std::vector<std::string> lines(const fs::path& file) {
  std::vector<std::string> out;
  std::istringstream in(read_file(file));
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

// The finished files of legacy/ that hold nothing.
std::vector<std::string> empty_finished(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder))
    if (entry.is_regular_file() && is_finished_name(entry.path()) && entry.file_size() == 0)
      names.push_back(entry.path().filename().string());
  return names;
}

// One note, then a wait of 2^28 - 1 ticks: 16 days of silence in 37 bytes.
std::string endless_midi() {
  using namespace fixtures;
  return midi(0, 96, {track(note_on(0, 60) + note_on(96, 60) + end_of_track(0x0FFFFFFF))});
}

TEST_F(RenderTest, AToolWritingPastItsTrackIsStopped) {
  // wildmidi itself on the endless file (the library knows it as a 1-second piece), and a tool
  // that writes for ever whatever it is given.
  struct Case {
    std::string name;
    std::string tool;  // empty: the real wildmidi
  };
  const Case cases[] = {
      {"real wildmidi", ""},
      {"endless tool", "exec cat /dev/zero > \"$4\"\n"},
  };
  const auto real = paths_.wildmidi;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    paths_.wildmidi = c.tool.empty() ? real : write_script(dir_ / "wildmidi", c.tool);
    renderer_.reset();
    auto& r = renderer();
    const auto t = track(c.name + ".mid", endless_midi(), "midi", 1);
    EXPECT_THAT(render_error(r, t), HasSubstr("dépasse la durée du morceau"));
    EXPECT_FALSE(fs::exists(r.output_path(t)));
    EXPECT_THAT(temporaries(legacy()), IsEmpty());
  }
}

// A sidplayfp that writes the first bytes of its WAV, records its pid and how many of the runs
// recorded in `log` were alive beside it, then waits (or, with `fifo`, waits for a line there and
// then runs the real one).
fs::path recording_sidplay(const fs::path& dir, const fs::path& log) {
  const std::string body =
      "for a in \"$@\"; do case $a in -w*) wav=${a#-w};; esac; done\n"
      "( flock 9; n=1; for p in $(sed -n 's/^start \\([0-9]*\\).*/\\1/p' " +
      log.string() +
      "); do kill -0 $p 2>/dev/null && n=$((n+1)); done; echo \"start $$ $n $*\" >> " +
      log.string() + " ) 9>>" + log.string() +
      ".lock\n"
      "head -c 4000 /dev/zero > \"$wav\"\n"
      "exec sleep 600\n";
  return write_script(dir / "sidplayfp", body);
}

TEST_F(RenderTest, ASidLengthIsBoundedBeforeItReachesTheTool) {
  // A song-length file may claim any length: the tune is played and announced for an hour.
  const auto log = dir_ / "sid.log";
  write_file(log, "");
  paths_.sidplay = recording_sidplay(dir_.path(), log);
  settings_.abandon_grace = std::chrono::milliseconds(0);
  auto& r = renderer();
  {
    auto converted = r.source(sid(1e9));
    const auto& source = std::get<std::unique_ptr<AudioSource>>(converted);
    EXPECT_EQ(source->size(), 44 + static_cast<std::uint64_t>(retro::MAX_SID_SECONDS) * 44100 * 2);
  }
  const auto runs = lines(log);
  ASSERT_EQ(runs.size(), 1u);
  EXPECT_THAT(runs[0], HasSubstr(" -t3600 "));
}

// A wildmidi that records its start (with how many runs were under way then) and its end in
// `log`, and waits, before converting, until the test writes a line to the FIFO named after its
// song.
fs::path recording_wildmidi(const fs::path& dir, const fs::path& real, const fs::path& log) {
  const std::string body =
      "song=$(basename \"$7\")\n"
      "record() { ( flock 9; echo \"$1 $song $(( $(grep -c '^start' " +
      log.string() + ") - $(grep -c '^end' " + log.string() + ") + 1 ))\" >> " + log.string() +
      " ) 9>>" + log.string() +
      ".lock; }\n"
      "record start\n"
      "read go < \"" +
      dir.string() +
      "/go-$song\"\n"
      "\"" +
      real.string() +
      "\" \"$@\"\n"
      "status=$?\n"
      "( flock 9; echo \"end $song\" >> " +
      log.string() + " ) 9>>" + log.string() +
      ".lock\n"
      "exit $status\n";
  return write_script(dir / "wildmidi", body);
}

TEST_F(RenderTest, ConversionsWaitInLineThePlayersFirst) {
  const auto log = dir_ / "runs.log";
  write_file(log, "");
  paths_.wildmidi = recording_wildmidi(dir_.path(), paths_.wildmidi, log);
  settings_.max_conversions = 2;
  auto& r = renderer();
  std::map<std::string, library::Track> songs;
  for (const std::string name : {"a.mid", "b.mid", "c.mid", "d.mid"}) {
    songs[name] = track(name, fixtures::midi_with_tempo_change(), "midi", 4);
    ASSERT_EQ(::mkfifo((dir_ / ("go-" + name)).c_str(), 0600), 0);
  }
  auto release = [&](const std::string& name) { std::ofstream(dir_ / ("go-" + name)) << "go\n"; };
  auto starts = [&] {
    std::vector<std::string> names;
    for (const auto& line : lines(log))
      if (line.starts_with("start ")) names.push_back(line.substr(6, 5));
    return names;
  };

  auto a = std::async(std::launch::async, [&] { return r.render(songs["a.mid"]); });
  auto b = std::async(std::launch::async, [&] { return r.render(songs["b.mid"]); });
  ASSERT_TRUE(eventually([&] { return starts().size() == 2; }));
  // Prefetch first, then a page's request: the page's goes ahead.
  r.prefetch({songs["d.mid"]});
  ASSERT_TRUE(eventually([&] { return r.conversions().waiting == 1; }));
  auto c = std::async(std::launch::async, [&] { return r.render(songs["c.mid"]); });
  ASSERT_TRUE(eventually([&] { return r.conversions().waiting == 2; }));
  EXPECT_EQ(r.conversions().running, 2);
  EXPECT_EQ(starts().size(), 2u);

  release(starts()[0]);
  ASSERT_TRUE(eventually([&] { return starts().size() == 3; }));
  EXPECT_EQ(starts()[2], "c.mid");
  release(starts()[1]);
  ASSERT_TRUE(eventually([&] { return starts().size() == 4; }));
  EXPECT_EQ(starts()[3], "d.mid");
  release("c.mid");
  release("d.mid");
  for (auto* f : {&a, &b, &c}) EXPECT_GT(fs::file_size(f->get()), 0u);
  ASSERT_TRUE(eventually([&] { return fs::exists(r.output_path(songs["d.mid"])); }));

  // No run ever had more than one other beside it.
  for (const auto& line : lines(log)) {
    if (!line.starts_with("start ")) continue;
    EXPECT_LE(std::stoi(line.substr(line.rfind(' ') + 1)), 2) << line;
  }
  EXPECT_EQ(r.conversions().running, 0);
}

TEST(ConversionSlots, WarmingAheadNeverTakesTheLastSlot) {
  ConversionSlots slots(2);
  std::stop_source stop;
  auto warming = slots.acquire(Priority::background, stop.get_token());
  ASSERT_TRUE(warming.held());
  // A second track warmed ahead waits, though a slot is free...
  auto next = std::async(std::launch::async,
                         [&] { return slots.acquire(Priority::background, stop.get_token()); });
  ASSERT_TRUE(eventually([&] { return slots.counts().waiting == 1; }));
  // ...and a click takes that slot at once.
  auto click = std::async(std::launch::async,
                          [&] { return slots.acquire(Priority::interactive, stop.get_token()); });
  if (click.wait_for(std::chrono::seconds(30)) != std::future_status::ready) {
    stop.request_stop();  // frees the waiters: the test fails instead of hanging
    FAIL() << "the click found no free slot";
  }
  auto played = click.get();
  EXPECT_TRUE(played.held());
  EXPECT_EQ(slots.counts().running, 2);
  EXPECT_EQ(slots.counts().waiting, 1);
  // The warming goes on once the first warmed track is done, beside the click.
  warming.release();
  auto warmed = next.get();
  EXPECT_TRUE(warmed.held());
  EXPECT_EQ(slots.counts().running, 2);
}

TEST_F(RenderTest, SidStreamsWhosePlayersLeftAreStopped) {
  // Phones that hang up after the first bytes: each conversion is stopped once its listener left,
  // its partial WAV removed, and no more than the bound run at once meanwhile.
  const auto log = dir_ / "sid.log";
  write_file(log, "");
  paths_.sidplay = recording_sidplay(dir_.path(), log);
  settings_.max_conversions = 2;
  settings_.abandon_grace = std::chrono::milliseconds(0);
  auto& r = renderer();
  std::vector<library::Track> tunes;
  for (int i = 0; i < 5; ++i) {
    fixtures::PsidFields psid;
    psid.songs = 1;
    psid.title = "Tune " + std::to_string(i);
    tunes.push_back(
        track("tune" + std::to_string(i) + ".sid", fixtures::make_psid(psid), "sid", 600));
  }
  std::vector<std::future<std::string>> phones;
  for (const auto& tune : tunes) {
    phones.push_back(std::async(std::launch::async, [&r, tune] {
      auto converted = r.source(tune);
      auto& source = std::get<std::unique_ptr<AudioSource>>(converted);
      std::string first;
      try {
        source->copy(
            [&](std::string_view bytes) {
              first.append(bytes);
              throw std::runtime_error("hung up");
            },
            0, 1000);
      } catch (const std::runtime_error&) {
      }
      return first;
    }));
  }
  for (auto& phone : phones) EXPECT_FALSE(phone.get().empty());
  ASSERT_TRUE(eventually([&] { return r.conversions().running == 0; }));
  std::vector<pid_t> pids;
  for (const auto& line : lines(log)) {
    if (!line.starts_with("start ")) continue;
    std::istringstream fields(line.substr(6));
    int pid = 0;
    int at_once = 0;
    fields >> pid >> at_once;
    pids.push_back(pid);
    EXPECT_LE(at_once, 2) << line;
  }
  EXPECT_EQ(pids.size(), tunes.size());
  for (pid_t pid : pids) EXPECT_TRUE(eventually([&] { return process_gone(pid); })) << pid;
  ASSERT_TRUE(eventually([&] { return temporaries(legacy()).empty(); }));
  for (const auto& tune : tunes) EXPECT_FALSE(fs::exists(r.output_path(tune)));
}

TEST_F(RenderTest, AStreamThatIsAlsoWantedFinishesIntoTheCache) {
  // A conversion a speaker waits for goes on when a player that joined it leaves.
  const auto fifo = dir_ / "go";
  const auto started = dir_ / "started";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  paths_.sidplay = write_script(dir_ / "sidplayfp", "touch " + started.string() + "\nread go < " +
                                                        fifo.string() + "\nexec \"" +
                                                        paths_.sidplay.string() + "\" \"$@\"\n");
  settings_.abandon_grace = std::chrono::milliseconds(0);
  auto& r = renderer();
  const auto tune = sid(3);
  auto speaker = std::async(std::launch::async, [&] { return r.render(tune); });
  ASSERT_TRUE(eventually([&] { return fs::exists(started); }));
  auto player = std::async(std::launch::async, [&] { return r.source(tune); });
  std::ofstream(fifo) << "go\n";
  player.get();  // joined the speaker's conversion, and left at once
  EXPECT_GT(fs::file_size(speaker.get()), 0u);
}

// A tmpfs of `size` mounted on `where` for the test's life (skips the test when it cannot be).
class SmallDisk {
 public:
  SmallDisk(const fs::path& where, const std::string& size) : where_(where) {
    fs::create_directories(where);
    mounted_ = ::mount("tmpfs", where.c_str(), "tmpfs", 0, ("size=" + size).c_str()) == 0;
  }
  ~SmallDisk() {
    if (mounted_) ::umount2(where_.c_str(), MNT_DETACH);
  }
  bool mounted() const { return mounted_; }
  // Fills the disk until `left` bytes remain free.
  void fill(std::uintmax_t left) const {
    const auto available = fs::space(where_).available;
    write_file(where_ / "filler", std::string(available > left ? available - left : 0, '\0'));
  }
  void empty() const { fs::remove(where_ / "filler"); }

 private:
  fs::path where_;
  bool mounted_ = false;
};

TEST_F(RenderTest, AFullDiskLeavesNothingCutOrEmptyInTheCache) {
  SmallDisk disk(dir_ / "render", "6m");
  if (!disk.mounted()) GTEST_SKIP() << "cannot mount a tmpfs here";
  auto& r = renderer();
  // A MIDI of 5 s: its WAV takes 882 kB, its MP3 some 80 kB.
  const auto song = track("song.mid", fixtures::midi_with_tempo_change(false), "midi", 5);
  const auto module_track = module();
  constexpr std::uintmax_t kb = 1024;
  for (const std::uintmax_t left : {16 * kb, 400 * kb, 900 * kb, 1000 * kb, 1900 * kb}) {
    SCOPED_TRACE(left);
    disk.fill(left);
    for (const auto& t : {song, module_track}) {
      const std::string error = render_error(r, t);
      if (error == "(no error)") {
        // A conversion that succeeded is whole.
        ASSERT_GT(fs::file_size(r.output_path(t)), 0u);
        platform::SoundReader mp3(r.output_path(t));
        EXPECT_GT(mp3.frames(), 0);
      } else {
        EXPECT_FALSE(fs::exists(r.output_path(t))) << error;
      }
      EXPECT_THAT(temporaries(legacy()), IsEmpty());
      EXPECT_THAT(empty_finished(legacy()), IsEmpty());
      r.clear_legacy();
    }
    disk.empty();
  }
  // With room again, the same conversion succeeds.
  EXPECT_GT(fs::file_size(r.render(song)), 0u);
}

TEST_F(RenderTest, AnEmptyCachedFileIsConvertedAgain) {
  auto& r = renderer();
  const auto song = midi();
  write_file(r.output_path(song), "");
  const auto converted = r.source(song);
  const auto& path = std::get<fs::path>(converted);
  EXPECT_GT(fs::file_size(path), 0u);
}

}  // namespace
}  // namespace corvane::render::testing
