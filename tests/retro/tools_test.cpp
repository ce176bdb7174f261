#include "retro/tools.hpp"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <thread>

#include "retro_fixture.hpp"

namespace corvane::retro {
namespace {

using namespace testing;

// Writes the body as a shell script that its owner may run. An existing script at the path is
// replaced, which two tests below rely on.
fs::path write_script(const fs::path& path, std::string_view body) {
  write_file(path, "#!/bin/sh\n" + std::string(body));
  fs::permissions(path, fs::perms::owner_all);
  return path;
}

TEST(OpenmptHelp, ParsesTheFormatList) {
  struct Case {
    std::string text;
    std::set<std::string> extensions;
    bool banner;
  };
  // Names after the marker are split at commas over several lines, trimmed and lowered in case,
  // and empty items are dropped. Without the marker nothing is taken, even if names follow a
  // colon.
  const Case cases[] = {
      {"usage\n Supported file formats: \n    mptm, MOD, s3m,\n xm ,, it\n",
       {"mptm", "mod", "s3m", "xm", "it"},
       false},
      {"  --banner n   Print banner\nSupported file formats:\r\nmod\r\n", {"mod"}, true},
      {"Supported file formats:", {}, false},
      {"no marker here: mod, xm", {}, false},
      {"", {}, false},
  };
  for (const auto& c : cases) {
    auto help = parse_openmpt_help(c.text);
    EXPECT_EQ(help.extensions, c.extensions) << c.text;
    EXPECT_EQ(help.banner, c.banner) << c.text;
  }
}

class Tools : public ::testing::Test {
 protected:
  // Changes only the openmpt path, so the other tools and the bridge are the same in each test.
  RetroTools with_openmpt(const fs::path& openmpt) {
    ToolPaths paths = test_tool_paths();
    paths.openmpt = openmpt;
    return RetroTools(paths, uade_);
  }
  TempDir dir_;
  UadeBridge uade_{standin_settings()};
};

TEST_F(Tools, ModuleExtensionsFromTheRealOpenmpt) {
  RetroTools tools(test_tool_paths(), uade_);
  // The next checks need the installed program's own help text, so there is no use going on
  // without it.
  ASSERT_TRUE(tools.has_openmpt());
  const auto& extensions = tools.module_extensions();
  for (const char* ext : {"mptm", "mod", "s3m", "xm", "it", "669", "symmod", "mmcmp", "umx"})
    EXPECT_EQ(extensions.count(ext), 1u) << ext;
  // A lower bound, because the exact list depends on the installed build.
  EXPECT_GE(extensions.size(), 50u);
  // openmpt123 0.6.9 has no --banner option and fails when given one; newer versions have it.
  auto help = run_tool({tools.paths().openmpt.string(), "--help"}).out;
  bool has_banner = help.find("--banner") != std::string::npos;
  // The expected arguments are worked out from the help text just read, so the test holds for
  // builds with and without the option.
  const std::vector<std::string> expected =
      has_banner ? std::vector<std::string>{"--banner", "0"} : std::vector<std::string>{};
  EXPECT_EQ(tools.openmpt_banner_args(), expected);
}

TEST_F(Tools, BannerOptionOnlyWhenTheHelpListsIt) {
  // The script ignores its arguments and prints this text on any call.
  auto newer = with_openmpt(write_script(dir_ / "openmpt123",
                                         "echo '     --banner n   Set ASCII art banner display'\n"
                                         "echo ' Supported file formats: '\necho '    mod, xm'\n"));
  EXPECT_EQ(newer.openmpt_banner_args(), (std::vector<std::string>{"--banner", "0"}));
  EXPECT_EQ(newer.module_extensions(), (std::set<std::string>{"mod", "xm"}));
}

TEST_F(Tools, BrokenOrMissingOpenmptDeclaresNothing) {
  // The first prints bytes that are not UTF-8, with a zero byte among them; the second writes only
  // to the error stream. Both exit with a failure status.
  const std::string bodies[] = {
      "printf '\\377\\376\\000junk'; exit 3\n",
      "echo 'Supported formats: mod' >&2; exit 1\n",
  };
  for (const auto& body : bodies) {
    auto tools = with_openmpt(write_script(dir_ / "broken", body));
    EXPECT_TRUE(tools.module_extensions().empty()) << body;
    EXPECT_TRUE(tools.openmpt_banner_args().empty()) << body;
  }
  // A program that cannot be started gives an empty set as well, not an exception.
  EXPECT_TRUE(with_openmpt(dir_ / "missing").module_extensions().empty());
}

TEST_F(Tools, HelpIsReadOnceWhateverTheThreads) {
  fs::path count = dir_ / "count";
  // Each start adds one line to the count file. The 0.2 second sleep keeps the first start running
  // while the other threads arrive, so a second start would show.
  auto tools = with_openmpt(write_script(
      dir_ / "counting", "echo run >> '" + count.string() +
                             "'\nsleep 0.2\necho 'Supported file formats:'; echo 'mod, it'\n"));
  std::vector<std::thread> threads;
  // Counts the threads that saw the full list; a thread let through before the help was read would
  // find no "it" and add 0.
  std::atomic<int> good{0};
  for (int i = 0; i < 8; ++i)
    threads.emplace_back([&] { good += tools.module_extensions().count("it") == 1; });
  for (auto& t : threads) t.join();
  EXPECT_EQ(good.load(), 8);
  // A single line means a single start for eight callers.
  EXPECT_EQ(read_file(count), "run\n");
  // Kept for the life of the object, even when the tool changes afterwards.
  write_script(dir_ / "counting", "echo 'Supported file formats: xm'\n");
  EXPECT_EQ(tools.module_extensions(), (std::set<std::string>{"mod", "it"}));
}

TEST(ToolPaths, SystemLocations) {
  TempDir dir;
  fs::path bin = dir / "bin";
  write_file(bin / "sidplayfp", "#!/bin/sh\n");
  fs::permissions(bin / "sidplayfp", fs::perms::owner_all);
  write_file(bin / "wildmidi", "not executable");
  // The search list has a folder that does not exist, then the test's own, so the search must go
  // on past the first.
  auto paths = ToolPaths::for_system(dir / "tools", "/nonexistent:" + bin.string());
  EXPECT_EQ(paths.sidplay, bin / "sidplayfp");
  EXPECT_EQ(paths.wildmidi, "/usr/bin/wildmidi") << "a file that is not executable is passed over";
  // Found nowhere in the list, so the fixed system path is given without the search having seen it
  // there.
  EXPECT_EQ(paths.openmpt, "/usr/bin/openmpt123");
  EXPECT_EQ(paths.zxtune, dir / "tools/zxtune/zxtune123");
  EXPECT_EQ(paths.vgmstream, dir / "tools/vgmstream/vgmstream-cli");
  EXPECT_EQ(paths.midi_patches,
            (std::vector<fs::path>{dir / "tools/freepats/freepats.cfg",
                                   "/etc/wildmidi/wildmidi.cfg", "/etc/timidity/freepats.cfg"}));
  // Neither a missing folder nor an empty entry between two colons stops the search.
  EXPECT_EQ(find_on_path("sh", "/nonexistent::/bin"), fs::path("/bin/sh"));
  EXPECT_EQ(find_on_path("sh", ""), std::nullopt);
  // A name with a slash is refused, although /bin/../bin/sh would lead to a real program.
  EXPECT_EQ(find_on_path("../bin/sh", "/bin"), std::nullopt);
  EXPECT_EQ(default_tools_dir().filename(), "tools");
  // The default folder lies beside the running executable, which /proc/self/exe names on Linux.
  EXPECT_EQ(default_tools_dir().parent_path(), fs::read_symlink("/proc/self/exe").parent_path());
}

TEST_F(Tools, MidiConfigTakesTheFirstPatchSet) {
  ToolPaths paths = test_tool_paths();
  fs::path first = write_file(dir_ / "tools/freepats/freepats.cfg", "dir x\n");
  // The order is the preference: the missing file is passed over and the next one wins, although a
  // system file follows it.
  paths.midi_patches = {dir_ / "missing.cfg", first, "/etc/wildmidi/wildmidi.cfg"};
  EXPECT_EQ(RetroTools(paths, uade_).midi_config(), first);
  paths.midi_patches = {dir_ / "missing.cfg"};
  EXPECT_EQ(RetroTools(paths, uade_).midi_config(), std::nullopt);
  EXPECT_EQ(RetroTools(test_tool_paths(), uade_).midi_config(),
            fs::path("/etc/wildmidi/wildmidi.cfg"));
}

TEST_F(Tools, StatusRecord) {
  ToolPaths paths = test_tool_paths();
  // Both are removed together, so no engine is left for streams: "stream" is false and its engine
  // name empty.
  paths.vgmstream = paths.ffmpeg = dir_ / "missing";
  RetroTools tools(paths, uade_);
  // With false, UADE is not tested, so "amiga" stays null, meaning not known yet; passing true
  // below runs the test.
  auto before = tools.tools_status(false);
  EXPECT_EQ(before.dump(),
            R"({"modules":true,"sid":true,"amiga":null,"amiga_mode":"Linux","amiga_error":"",)"
            R"("game":true,"stream":false,"midi":true,"game_engine":"zxtune123",)"
            R"("stream_engine":""})");
  EXPECT_EQ(tools.tools_status(true)["amiga"], true);

  UadeSettings settings = standin_settings();
  settings.disabled = true;
  UadeBridge off(settings);
  RetroTools without(paths, off);
  EXPECT_TRUE(without.tools_status(false)["amiga"].is_null());
  auto probed = without.tools_status(true);
  EXPECT_EQ(probed["amiga"], false);
  EXPECT_EQ(probed["amiga_error"], "d\u00e9sactiv\u00e9 (CORVANE_NO_UADE)");
  // After a test has run, its error is also reported by calls that do not ask for one.
  EXPECT_EQ(without.tools_status(false)["amiga_error"], probed["amiga_error"]);
}

TEST(RunTool, TimeoutAndStartFailure) {
  // The program would need ten seconds, so only the 200 ms limit can end the call.
  EXPECT_THROW(run_tool({"sleep", "10"}, std::chrono::milliseconds(200)), platform::ProcessTimeout);
  EXPECT_THROW(run_tool({"/nonexistent/tool"}), platform::ProcessStartError);
  TempDir dir;
  // pwd prints the resolved folder, so the expected path has its symbolic links resolved too.
  EXPECT_EQ(run_tool({"pwd"}, std::chrono::seconds(5), dir.path()).out,
            fs::canonical(dir.path()).string() + "\n");
}

TEST(StandIns, FollowTheToolsCommandLines) {
  TempDir dir;
  ToolPaths paths = test_tool_paths();
  fs::path tune = write_file(dir / "music/tune.spc", "title=Opening\nsongs=2\nseconds=0.1\n");
  auto index = run_tool({paths.zxtune.string(), "--index",
                         "filename=index.csv,csv=[Subpath]|[Title]|[Author]|[Program]|[Date]",
                         "--quiet", tune.string()},
                        std::chrono::seconds(60), dir.path());
  EXPECT_EQ(index.status, 0) << index.err;
  EXPECT_EQ(read_file(dir / "index.csv"),
            "Subpath|Title|Author|Program|Date\n#1|Opening 1||StandIn|\n#2|Opening 2||StandIn|\n");
  // The "?#2" after the path picks the second song, in the form the index gave as "#2".
  auto wav = run_tool({paths.zxtune.string(), "--wav", "filename=out", "--core-options",
                       "plugins.default_duration=5", "--quiet", tune.string() + "?#2"},
                      std::chrono::seconds(60), dir.path());
  EXPECT_EQ(wav.status, 0) << wav.err;
  // 44 bytes of WAV header, then 0.1 second at 44100 per second, which is 4410 frames of 4 bytes.
  EXPECT_EQ(fs::file_size(dir / "out.wav"), 44u + 4410u * 4);

  auto meta = run_tool({paths.vgmstream.string(), "-m", "-I", tune.string()});
  // Text may come before the object, so parsing starts at the first brace.
  auto json = nlohmann::json::parse(meta.out.substr(meta.out.find('{')));
  EXPECT_EQ(json["streamInfo"]["name"], "Opening");
  EXPECT_EQ(json["streamInfo"]["total"], 2);
  EXPECT_EQ(json["playSamples"], 4410);

  fs::path junk = write_file(dir / "junk.vag", "JUNK\n");
  auto failed = run_tool({paths.vgmstream.string(), "-m", "-I", junk.string()});
  EXPECT_EQ(failed.status, 2);
  EXPECT_NE(failed.err.find("garbage"), std::string::npos);
  // With exceptions turned off, text that is not JSON gives a discarded value that can be tested.
  EXPECT_TRUE(nlohmann::json::parse(failed.out.substr(failed.out.find('{')), nullptr, false)
                  .is_discarded());
  fs::path hang = write_file(dir / "hang.vag", "SLEEP\n");
  // The directive makes the player hang, so the call returns only through the 500 ms limit.
  EXPECT_THROW(run_tool({paths.vgmstream.string(), "-o", (dir / "o.wav").string(), "-l", "2", "-f",
                         "10", hang.string()},
                        std::chrono::milliseconds(500)),
               platform::ProcessTimeout);
}

}  // namespace
}  // namespace corvane::retro
