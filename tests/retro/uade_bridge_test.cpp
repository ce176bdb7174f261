#include "retro/uade_bridge.hpp"

#include <sys/stat.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <sstream>

#include "retro_fixture.hpp"

namespace corvane::retro {
namespace {

using namespace testing;
using namespace std::chrono_literals;

// A UADE prefix of its own: the stand-in player, and a format list written by the test.
struct Prefix {
  TempDir dir;
  Prefix() {
    // The link below needs its folder to exist.
    fs::create_directories(dir / "bin");
    fs::create_symlink(standin_uade_prefix() / "bin/uade123", dir / "bin/uade123");
  }
  // Until this is called the prefix has a player but no list, and a bridge on it fails its test.
  void write_conf(std::string_view text) const {
    write_file(dir / "share/uade/eagleplayer.conf", text);
  }
};

// Sets an environment variable for the life of the object.
class ScopedEnv {
 public:
  // Keeps the pointer to the name, not a copy, so the name must outlive the object; the callers
  // here pass literals.
  ScopedEnv(const char* name, const std::string& value) : name_(name) {
    // Copied before the change, because setenv may overwrite the text that getenv points to.
    if (const char* old = std::getenv(name)) old_ = old;
    ::setenv(name, value.c_str(), 1);
  }
  // A variable that was not set is removed again, not left empty. Two objects for one name undo
  // each other correctly, since locals are destroyed in reverse order.
  ~ScopedEnv() {
    if (old_)
      ::setenv(name_, old_->c_str(), 1);
    else
      ::unsetenv(name_);
  }

 private:
  const char* name_;
  // Empty when the variable did not exist, which differs from an empty value.
  std::optional<std::string> old_;
};

// Each line is one run of the player as a JSON object, in the order the runs were logged; a line
// that is not JSON throws.
std::vector<nlohmann::json> read_log(const fs::path& log) {
  std::vector<nlohmann::json> runs;
  std::istringstream in(read_file(log));
  for (std::string line; std::getline(in, line);) runs.push_back(nlohmann::json::parse(line));
  return runs;
}

TEST(UadeLocation, FirstPrefixWithAnExecutablePlayer) {
  TempDir dir;
  write_file(dir / "plain/bin/uade123", "not executable");
  // The first prefix does not exist and the second has a player without execute permission, so the
  // third wins, ahead of /usr.
  auto found = locate_uade({dir / "missing", dir / "plain", standin_uade_prefix(), "/usr"});
  EXPECT_EQ(found.player,
            std::vector<std::string>{(standin_uade_prefix() / "bin/uade123").string()});
  EXPECT_EQ(found.configuration, (standin_uade_prefix() / "share/uade/eagleplayer.conf").string());
  EXPECT_EQ(found.library, standin_uade_prefix() / "lib");
  auto none = locate_uade({dir / "missing"});
  // With no installation found, the bare program name and a path that does not exist are returned,
  // not an error; the failure shows only when the location is tested.
  EXPECT_EQ(none.player, std::vector<std::string>{"uade123"});
  EXPECT_EQ(none.configuration, "/nonexistent");
  EXPECT_EQ(none.library, std::nullopt);
}

TEST(UadeLocation, WslAndMacBundle) {
  auto wsl = wsl_uade_location();
  // The tilde stays unexpanded here, in the player as in the list.
  EXPECT_EQ(wsl.player, std::vector<std::string>{"~/.local/bin/uade123"});
  EXPECT_EQ(wsl.configuration, "~/.local/share/uade/eagleplayer.conf");
  EXPECT_EQ(wsl.library, std::nullopt);

  TempDir bundle;
  // An empty folder is not a bundle.
  EXPECT_EQ(mac_bundle_location(bundle.path()), std::nullopt);
  write_file(bundle / "bin/uade123", "#!/bin/sh\n");
  fs::permissions(bundle / "bin/uade123", fs::perms::owner_all);
  // Only the player has been written, so an executable player is enough; the other bundle paths
  // are composed without being checked.
  auto mac = mac_bundle_location(bundle.path());
  ASSERT_TRUE(mac);
  // The player is a command with arguments, because the bundle's location has to be given on each
  // start.
  EXPECT_EQ(mac->player,
            (std::vector<std::string>{(bundle / "bin/uade123").string(),
                                      "--basedir=" + (bundle / "share/uade").string(),
                                      "-u" + (bundle / "lib/uade/uadecore").string()}));
  EXPECT_EQ(mac->configuration, (bundle / "share/uade/eagleplayer.conf").string());
  EXPECT_EQ(mac->library, std::nullopt);
}

TEST(UadeSettings, FromTheEnvironment) {
  ScopedEnv prefix("CORVANE_UADE_PREFIX", "/my/uade");
  ScopedEnv off("CORVANE_NO_UADE", "1");
  ScopedEnv home("HOME", "/home/someone");
  auto settings = UadeSettings::from_environment("/app/tools");
  // This order is the search order: the folder from the environment comes first, then the fixed
  // one, then the one under the home folder.
  EXPECT_EQ(settings.prefixes,
            (std::vector<fs::path>{"/my/uade", "/opt/corvane/uade", "/home/someone/.local",
                                   "/usr/local", "/usr"}));
  EXPECT_TRUE(settings.disabled);
  EXPECT_EQ(settings.wsl_distro, "Ubuntu");
  EXPECT_EQ(settings.windows_bundle, "/app/tools/uade-win");
  EXPECT_EQ(settings.mac_bundle, "/app/tools/uade-mac");
  // Hides the "1" set above until the test ends. An empty value counts as not set.
  ScopedEnv empty("CORVANE_NO_UADE", "");
  EXPECT_FALSE(UadeSettings::from_environment("/app/tools").disabled);
}

TEST(UadeBridge, AvailableWithTheStandIn) {
  UadeBridge bridge(standin_settings());
  EXPECT_EQ(bridge.mode(), "Linux");
  EXPECT_FALSE(bridge.native());
  // Building the bridge and asking its mode start no test, so the state is still unknown.
  EXPECT_EQ(bridge.known_state(), std::nullopt);
  EXPECT_TRUE(bridge.available());
  EXPECT_EQ(bridge.known_state(), true);
  EXPECT_EQ(bridge.last_error(), "");
  EXPECT_EQ(*bridge.formats(), (UadeFormats{"cus", "cust", "dm2", "lion", "mdat", "mod", "sa",
                                            "sid", "sid1", "smn", "sonic", "tfmx"}));
  // Either the first or the last part of a dotted name may match, in any case: "mdat.title" by its
  // start, "a.b.dm2" by its end. A name without a dot matches nothing.
  const std::pair<const char*, bool> names[] = {
      {"mdat.title", true}, {"title", false},    {"song.SA", true}, {"readme.txt", false},
      {"x.pp", false},      {"SID1.song", true}, {"a.b.dm2", true}, {"never.x", false},
  };
  for (auto [name, handled] : names) EXPECT_EQ(bridge.handles(name), handled) << name;
  EXPECT_TRUE(bridge.handles_extension("TFMX"));
  EXPECT_FALSE(bridge.handles_extension("title"));
}

TEST(UadeBridge, FailedTestsAndTheirMessages) {
  // A list that can be read but declares no usable format has to fail the test like a list that is
  // absent.
  Prefix empty_conf;
  empty_conf.write_conf("# nothing declared\nX prefixes=txt,zip\n");
  struct Case {
    UadeSettings settings;
    std::string error;
  };
  UadeSettings disabled = standin_settings();
  disabled.disabled = true;
  UadeSettings no_bash = standin_settings();
  // With nothing on the search path no shell is found, which stops the test before the player is
  // looked for.
  no_bash.search_path = "/nonexistent";
  UadeSettings not_installed = standin_settings();
  not_installed.prefixes = {"/nonexistent"};
  const Case cases[] = {
      {disabled, "d\u00e9sactiv\u00e9 (CORVANE_NO_UADE)"},
      {no_bash, "bash introuvable"},
      {not_installed, "UADE introuvable dans WSL"},
      {standin_settings(empty_conf.dir.path()), "liste des formats UADE vide"},
  };
  for (const auto& c : cases) {
    UadeBridge bridge(c.settings);
    EXPECT_FALSE(bridge.available()) << c.error;
    // After a failed test the state is a definite false, no longer unknown.
    EXPECT_EQ(bridge.known_state(), false) << c.error;
    EXPECT_EQ(bridge.last_error(), c.error);
    // A bridge that failed stays usable: questions about names, lists of files or single files get
    // empty answers instead of exceptions.
    EXPECT_FALSE(bridge.handles("mdat.x"));
    EXPECT_TRUE(
        bridge.get_info({standin_uade_prefix() / "bin/uade123"}, empty_conf.dir / "st").empty());
    EXPECT_TRUE(bridge.describe(standin_uade_prefix() / "bin/uade123").empty());
  }
}

TEST(UadeBridge, RetriesAFailedTestOnlyAfterSixtySeconds) {
  Prefix prefix;  // the player is there, its format list not yet
  FakeClock clock;
  UadeBridge bridge(standin_settings(prefix.dir.path()), clock.function());
  EXPECT_FALSE(bridge.available());
  std::string error = bridge.last_error();
  // The fixed text is followed in brackets by the shell's own last error line, whose wording
  // differs between systems, so only its start, the file name and the end are compared.
  EXPECT_EQ(error.rfind("UADE introuvable dans WSL (", 0), 0u) << error;
  EXPECT_NE(error.find("eagleplayer.conf"), std::string::npos) << "the shell's last error line";
  EXPECT_EQ(error.back(), ')');

  // The cause is repaired now, but the stored failure must still be served until the delay is
  // over.
  prefix.write_conf("TFMX prefixes=mdat\n");
  clock.advance(30s);
  EXPECT_FALSE(bridge.available()) << "no new test within 60 s";
  EXPECT_FALSE(bridge.handles("mdat.x"));
  // 30 and 31 seconds make 61, just past the 60 of the delay.
  clock.advance(31s);
  EXPECT_TRUE(bridge.available()) << "tested again after 61 s";
  EXPECT_TRUE(bridge.handles("mdat.x"));
  EXPECT_EQ(bridge.last_error(), "");

  // Even with the list gone and long after the delay, there is no new test: the delay applies to
  // failures only.
  fs::remove(prefix.dir / "share/uade/eagleplayer.conf");
  clock.advance(1000s);
  EXPECT_TRUE(bridge.available()) << "success is final";
}

TEST(UadeBridge, TestThatHangsOrCannotStart) {
  Prefix hanging;
  fs::create_directories(hanging.dir / "share/uade");
  // A pipe with no writer blocks whoever opens it to read, so the test of the installation hangs
  // until its one-second limit.
  ASSERT_EQ(::mkfifo((hanging.dir / "share/uade/eagleplayer.conf").c_str(), 0600), 0);
  UadeSettings settings = standin_settings(hanging.dir.path());
  settings.probe_timeout = 1s;
  UadeBridge slow(settings);
  EXPECT_FALSE(slow.available());
  EXPECT_EQ(slow.last_error(), "WSL ne r\u00e9pond pas (plus de 1 s)");

  TempDir bin;
  // The file starts like an ELF program but cannot be loaded as one. The literal is split because
  // "E" is a hex digit and would be read as part of the escape.
  write_file(bin / "bash",
             "\x7f"
             "ELF not really");
  fs::permissions(bin / "bash", fs::perms::owner_all);
  settings = standin_settings();
  // Makes this folder the whole search path, so the false bash is the one found.
  settings.search_path = bin.path().string();
  UadeBridge broken(settings);
  EXPECT_FALSE(broken.available());
  EXPECT_EQ(
      broken.last_error().rfind("WSL inaccessible : cannot start " + (bin / "bash").string(), 0),
      0u)
      << broken.last_error();
}

TEST(UadeBridge, ErrorLineIsCutAt120Characters) {
  TempDir dir;
  // The long folder name appears in the shell's error line and pushes it past 120 characters.
  fs::path deep = dir / std::string(150, 'x');
  fs::create_directories(deep / "bin");
  fs::create_symlink(standin_uade_prefix() / "bin/uade123", deep / "bin/uade123");
  UadeBridge bridge(standin_settings(deep));
  EXPECT_FALSE(bridge.available());
  std::string error = bridge.last_error();
  const std::string head = "UADE introuvable dans WSL (";
  ASSERT_EQ(error.rfind(head, 0), 0u) << error;
  // The opening text, 120 characters of the error line and the closing bracket.
  EXPECT_EQ(error.size(), head.size() + 120 + 1) << error;
}

TEST(UadeBridge, SwitchedOffIsNeverTestedAgain) {
  UadeSettings settings = standin_settings();
  settings.disabled = true;
  FakeClock clock;
  UadeBridge bridge(settings, clock.function());
  EXPECT_FALSE(bridge.available());
  // Far past the retry delay, so the setting itself, not the clock, must keep the bridge off.
  clock.advance(std::chrono::hours(24 * 365));
  EXPECT_FALSE(bridge.available());
  EXPECT_EQ(bridge.last_error(), "d\u00e9sactiv\u00e9 (CORVANE_NO_UADE)");
}

TEST(UadeBridge, WarmUpTestsInTheBackground) {
  UadeBridge bridge(standin_settings());
  // Called twice to show that a second call does no harm. The question that follows may arrive
  // while the test is still running and must get the final answer, not a premature no.
  bridge.warm_up();
  bridge.warm_up();
  EXPECT_TRUE(bridge.handles("song.sa"));
  EXPECT_EQ(bridge.known_state(), true);
}

class UadeRuns : public ::testing::Test {
 protected:
  // Points the player's log into the test's own folder, so it holds only the runs of this test.
  UadeRuns() : log_env_("STANDIN_LOG", (dir_ / "runs.log").string()) {}
  fs::path module(const std::string& name, std::string_view directives) {
    return write_file(dir_ / "music" / name, directives);
  }
  // Must stay before log_env_, whose initial value is built from this path; members are set up in
  // the order of declaration.
  TempDir dir_;
  ScopedEnv log_env_;
  UadeBridge bridge_{standin_settings()};
};

TEST_F(UadeRuns, GetInfoOfManyFilesInOneCall) {
  // The checks below refer to these by index. The last name has a quote, a space-free command
  // substitution and a space, which a shell would act on if the path were not quoted.
  std::vector<fs::path> paths{
      module("mdat.one", "format=TFMX\nmin=1\nmax=7\n"),
      module("two.sa", "format=SonicArranger\nduration=12.5\n"),
      module("bad.sa", "no format: the player fails\n"),
      dir_ / "music/missing.sa",
      module("junk.sa", "JUNK\n"),
      module("it's $(x).dm2", "format=DM2\nmin=0\nmax=2\nduration=3\n"),
  };
  fs::path staging = dir_ / "staging";
  auto info = bridge_.get_info(paths, staging);
  // Of six files, three answer. The one the player refuses, the absent one and the one with junk
  // output are left out without spoiling the rest.
  EXPECT_EQ(info.size(), 3u);
  EXPECT_EQ(info.count(paths[4].string()), 0u) << "junk output without a line end";
  // Lowest song, highest song and duration; what the player does not state is 0.
  EXPECT_EQ(info[paths[0].string()], (UadeInfo{1, 7, 0.0}));
  EXPECT_EQ(info[paths[1].string()], (UadeInfo{0, 0, 12.5}));
  EXPECT_EQ(info[paths[5].string()], (UadeInfo{0, 2, 3.0}));
  EXPECT_FALSE(fs::exists(staging)) << "the staging folder is removed";
  // With no files there is nothing to stage, so the folder must not be left behind either.
  EXPECT_TRUE(bridge_.get_info({}, staging).empty());
  EXPECT_FALSE(fs::exists(staging));
  // A file that never ends is cut at its time and the call still returns.
  UadeSettings hasty = standin_settings();
  // The limit applies to the single file, so a hanging module costs one second here.
  hasty.file_timeout = std::chrono::seconds(1);
  const fs::path hang = module("hang.sa", "SLEEP\n");
  EXPECT_EQ(UadeBridge(hasty).get_info({hang}, staging).count(hang.string()), 0u);
  EXPECT_FALSE(fs::exists(staging));
}

TEST_F(UadeRuns, DescribeOneFile) {
  TempDir tmp;
  // Moves temporary folders into an empty place of the test's own, where the last check can see
  // anything left behind.
  ScopedEnv tmpdir("TMPDIR", tmp.path().string());
  auto record = bridge_.describe(
      module("mdat.song", "format=TFMX\nplayer=TFMX 2.0\nname=Song\nmin=0\nmax=3\n"));
  // Songs 0 to 3 make 4, because both ends count.
  EXPECT_EQ(record, (std::map<std::string, std::string>{{"playername", "TFMX 2.0"},
                                                        {"formatname", "TFMX"},
                                                        {"modulename", "Song"},
                                                        {"subsongs", "4 (0 \u00e0 3)"}}));
  EXPECT_TRUE(bridge_.describe(module("bad.sa", "unknown")).empty());
  EXPECT_TRUE(bridge_.describe(module("junk.sa", "JUNK")).empty());
  EXPECT_TRUE(bridge_.describe(dir_ / "missing.sa").empty());
  EXPECT_TRUE(fs::is_empty(tmp.path())) << "every temporary staging folder is removed";
}

TEST_F(UadeRuns, SpawnStagesAndWritesRawPcm) {
  fs::path path = module("mdat.tune", "format=TFMX\nseconds=0.25\n");
  // These two files belong to the tune and must be staged with it: one shares the name after the
  // prefix, the other lies in an Instruments folder beside it.
  write_file(dir_ / "music/smpl.tune", "samples");
  write_file(dir_ / "music/Instruments/piano.ins", "piano");
  write_file(dir_ / "music/other.mod", "unrelated");
  // The space and the quote in the path must reach the player unchanged.
  fs::path output = dir_ / "out dir/it's.raw";
  fs::create_directories(output.parent_path());
  fs::path staging = dir_ / "staging";
  {
    // The conversion owns the staging folder, so it is still there after the player ends and goes
    // when this block does.
    UadeConversion conversion = bridge_.spawn(path, output, staging, 2);
    EXPECT_EQ(conversion.process.wait(), 0) << conversion.process.error_output();
    // A quarter of a second at 44100 per second is 11025 frames of 4 bytes, 44100 bytes in all,
    // with no header.
    EXPECT_EQ(fs::file_size(output), 44100u / 4 * 4);
    EXPECT_EQ(conversion.process.last_error_line(), "Song end");
    EXPECT_TRUE(fs::exists(staging / "mdat.tune"));
    EXPECT_TRUE(fs::exists(staging / "smpl.tune"));
    EXPECT_EQ(read_file(staging / "Instruments/piano.ins"), "piano");
    EXPECT_FALSE(fs::exists(staging / "other.mod"));
  }
  EXPECT_FALSE(fs::exists(staging)) << "removed with the conversion";

  auto runs = read_log(dir_ / "runs.log");
  ASSERT_EQ(runs.size(), 1u);
  // The module is named without a folder because the player runs inside the staging folder; the
  // output path stays absolute for the same reason.
  EXPECT_EQ(runs[0]["argv"],
            nlohmann::json({"--one", "--pal", "-s", "2", "-e", "raw", "-f", output.string(), "-t",
                            "1200", "-w", "300", "-y", "5", "mdat.tune"}));
  EXPECT_EQ(runs[0]["cwd"], fs::canonical(dir_.path()).string() + "/staging");
  std::string library = runs[0]["ld_library_path"];
  // Only the start is compared: the installation's own libraries must come first, whatever else
  // follows.
  EXPECT_EQ(library.rfind((standin_uade_prefix() / "lib").string(), 0), 0u) << library;
}

TEST_F(UadeRuns, SpawnPassesOnlyAllowedOptions) {
  fs::path path = module("song.sa", "format=SA\n");
  // No song is given, so "-s" is absent. 61.7 is cut to 61, "--ntsc" takes the place of the
  // default "--pal", and "--fast" is dropped.
  auto conversion = bridge_.spawn(path, dir_ / "o.raw", dir_ / "st", std::nullopt, 61.7,
                                  std::vector<std::string>{"--ntsc", "--fast"});
  EXPECT_EQ(conversion.process.wait(), 0);
  auto runs = read_log(dir_ / "runs.log");
  ASSERT_EQ(runs.size(), 1u);
  EXPECT_EQ(runs[0]["argv"],
            nlohmann::json({"--one", "--ntsc", "-e", "raw", "-f", (dir_ / "o.raw").string(), "-t",
                            "1200", "-w", "61", "-y", "5", "song.sa"}));
}

TEST_F(UadeRuns, SpawnFailures) {
  UadeSettings off = standin_settings();
  off.disabled = true;
  UadeBridge disabled(off);
  try {
    disabled.spawn(module("a.sa", "format=SA"), dir_ / "o.raw", dir_ / "st", std::nullopt);
    ADD_FAILURE() << "started without UADE";
  } catch (const UadeError& e) {
    EXPECT_EQ(std::string(e.what()), "UADE n'est pas install\u00e9 dans WSL");
  }
  // A module that does not exist fails while being staged, before any player starts, so it shows
  // as a file error and not as a UadeError.
  EXPECT_THROW(bridge_.spawn(dir_ / "missing.sa", dir_ / "o.raw", dir_ / "st", std::nullopt),
               fs::filesystem_error);
  EXPECT_FALSE(fs::exists(dir_ / "st")) << "staging removed when staging fails";

  // A player that fails or hangs is the caller's to wait for, read and kill.
  auto junk = bridge_.spawn(module("junk.sa", "JUNK"), dir_ / "o.raw", dir_ / "st", std::nullopt);
  EXPECT_EQ(junk.process.wait(), 2);
  EXPECT_NE(junk.process.error_output().find("garbage"), std::string::npos);
  auto hang = bridge_.spawn(module("hang.sa", "SLEEP"), dir_ / "o2.raw", dir_ / "st2", 1);
  // A wait that runs out gives no value and leaves the player running, so the caller has to end
  // it.
  EXPECT_EQ(hang.process.wait(100ms), std::nullopt);
  hang.process.kill();
  // A negative status is the number of the signal that ended the process; 9 is SIGKILL.
  EXPECT_EQ(hang.process.wait(), -9);
}

TEST(Companions, SameBodyOrSameStem) {
  TempDir dir;
  for (const char* name : {"mdat.song", "smpl.song", "SMPL.Song", "song.ins", "mdat.other", "song",
                           "instruments.song"})
    write_file(dir / name, "x");
  // Its name would match by its ending, but only files may be returned.
  fs::create_directory(dir / "dir.song");
  auto names = [](const std::vector<fs::path>& paths) {
    std::set<std::string> out;
    for (const auto& p : paths) out.insert(p.filename().string());
    return out;
  };
  const std::set<std::string> prefixes{"mdat", "smpl"};
  // The name starts with a known prefix, so what counts is the part after the dot, in any case.
  // song.ins has "song" on the other side and mdat.other has another body; the tune itself is left
  // out.
  EXPECT_EQ(names(companions(dir / "mdat.song", prefixes)),
            (std::set<std::string>{"smpl.song", "SMPL.Song", "instruments.song"}));
  write_file(dir / "ext/title.sa", "x");
  write_file(dir / "ext/title.smp", "x");
  write_file(dir / "ext/other.sa", "x");
  // Extension style: the same stem, and also other files with the same single extension.
  EXPECT_EQ(names(companions(dir / "ext/title.sa", prefixes)),
            (std::set<std::string>{"title.smp", "other.sa"}));
  // A name without a dot has neither a prefix nor an extension to compare.
  EXPECT_TRUE(companions(dir / "song", prefixes).empty());
  // A folder that does not exist gives an empty list, not an exception.
  EXPECT_TRUE(companions(dir / "nowhere/mdat.x", prefixes).empty());
  for (int i = 0; i < 12; ++i) write_file(dir / ("many/x" + std::to_string(i) + ".body"), "x");
  write_file(dir / "many/mdat.body", "x");
  // All twelve files share the body, but the result stops at 8.
  EXPECT_EQ(companions(dir / "many/mdat.body", prefixes).size(), 8u);
}

TEST(ProcessWideBridge, OneInstance) {
  // Both calls must give the same object, so that its test result is shared by the whole process.
  EXPECT_EQ(&uade(), &uade());
  EXPECT_EQ(uade().mode(), "Linux");
}

}  // namespace
}  // namespace corvane::retro
