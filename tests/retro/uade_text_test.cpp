/*
 * Checks the text going into and coming out of uade123 without starting any process: parsers get
 * literal input, and command builders are mostly compared with exact expected strings. The
 * builders fit together in layers: an argument list with the module last, then a script that
 * quotes it and enters the staging folder, then the argv of the shell that runs the script. The
 * player text arrives at the script builders already quoted where needed, so quoting it again
 * would break it. The tests share no state and can run in any order.
 */
#include "retro/uade_text.hpp"

#include <gtest/gtest.h>

namespace corvane::retro {
namespace {

TEST(EagleplayerConf, ReadsDeclaredPrefixes) {
  struct Case {
    std::string text;
    UadeFormats formats;
  };
  // Expected prefixes are in lower case and alphabetical order, whatever the input has: MDAT,Tfmx
  // and then sa give mdat, sa, tfmx. Empty items vanish, so "a,,b," gives a and b. General names
  // such as zip or txt are dropped even when declared, which leaves only ok in the long list.
  const Case cases[] = {
      {"PTK\tprefixes=mod,txt\n", {"mod"}},
      {"TFMX\t\tprefixes=MDAT,Tfmx\tcomment=x\nSA prefixes=sa\n", {"mdat", "sa", "tfmx"}},
      {"T prefixes=mdat, tfmx\n", {"mdat"}},  // the list ends at the first white space
      {"#TFMX prefixes=mdat\n", {}},
      {"Custom prefixes=cus # prefixes=commented\n", {"cus"}},
      {"X comment=hm # prefixes=never\n", {}},
      {"A prefixes=a,,b,\r\nB\tprefixes=\n", {"a", "b"}},
      {"G prefixes=pp,bin,dat,doc,exe,lha,lzh,nfo,txt,zip,data,info,readme,ok", {"ok"}},
      {"", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_eagleplayer_conf(c.text), c.formats) << c.text;
}

TEST(GetInfoOutput, SelectsFilesByMarkerLines) {
  const std::map<std::string, std::string> names{
      {"0", "/m/mdat.a"}, {"1", "/m/b.sa"}, {"2", "/m/c.dm2"}};
  const std::string text =
      "@@@ 0\n"
      "playername: TFMX\n"
      "subsongs: cur 1 min 1 max 7\n"
      "@@@ 7\n"  // never staged: its lines are ignored
      "subsongs: cur 0 min 0 max 99\n"
      "'uade:duration': 5.0\n"
      "@@@ 1 \r\n"
      "'uade:duration': 123.25\r\n"
      "@@@ 2\n"
      "subsongs: cur 1 min 1 max 99999999999999999999\n";  // out of range: ignored
  auto info = parse_get_info(text, names);
  // File 2 gets no entry at all, because its only line was rejected.
  ASSERT_EQ(info.size(), 2u);
  EXPECT_EQ(info.at("/m/mdat.a"), (UadeInfo{1, 7, 0.0}));
  // A block with no subsongs line keeps zeros for both bounds.
  EXPECT_EQ(info.at("/m/b.sa"), (UadeInfo{0, 0, 123.25}));
  EXPECT_TRUE(parse_get_info("subsongs: cur 1 min 1 max 2\n", names).empty())
      << "lines before any marker belong to no file";
}

TEST(DescribeOutput, TakesNamedFieldsAndSubsongCount) {
  auto record = parse_describe(
      "playerfile: /x/TFMX\nplayername:  TFMX \nformatname: TFMX\nmodulename:\n"
      "subsongs: cur 0 min 0 max 3\n");
  // The count includes both ends: 3 - 0 + 1 = 4. An empty modulename leaves no key, and playerfile
  // is not kept.
  EXPECT_EQ(record,
            (std::map<std::string, std::string>{
                {"playername", "TFMX"}, {"formatname", "TFMX"}, {"subsongs", "4 (0 \u00e0 3)"}}));
  EXPECT_EQ(parse_describe("subsongs: cur 2 min 2 max 2\n").at("subsongs"), "1");
  // A lone 0xE9 is not valid UTF-8, so it becomes U+FFFD, the three bytes EF BF BD.
  EXPECT_EQ(parse_describe("modulename: caf\xe9\n").at("modulename"), "caf\xEF\xBF\xBD");
  EXPECT_TRUE(parse_describe("\x01\x02 junk without fields").empty());
}

TEST(ShellQuote, SingleQuotesEverything) {
  EXPECT_EQ(sh_quote("plain"), "'plain'");
  // A single quote can't be escaped inside single quotes: the string is closed, \' is added, and a
  // new one opens.
  EXPECT_EQ(sh_quote("it's"), "'it'\\''s'");
  EXPECT_EQ(sh_quote(""), "''");
  EXPECT_EQ(sh_quote("$(rm -rf /) `x` \"y\""), "'$(rm -rf /) `x` \"y\"'");
}

TEST(WindowsToWsl, ConvertsDrivePathsOnly) {
  EXPECT_EQ(windows_to_wsl("D:\\Music\\a.mod"), "/mnt/d/Music/a.mod");
  EXPECT_EQ(windows_to_wsl("c:/Users/x y/mdat.z"), "/mnt/c/Users/x y/mdat.z");
  EXPECT_EQ(windows_to_wsl("E:"), "/mnt/e");
  // A network share, relative paths, one relative to a drive's current folder, an empty string and
  // a digit as drive letter have no /mnt equivalent here.
  for (std::string bad : {"\\\\nas\\music\\a.mod", "Music\\a.mod", "D:relative", "", "1:\\x"}) {
    try {
      windows_to_wsl(bad);
      ADD_FAILURE() << bad;
    } catch (const std::invalid_argument& e) {
      EXPECT_EQ(std::string(e.what()), "chemin non convertible pour WSL : " + bad);
    }
  }
}

TEST(UadeArgs, OrderAndAllowedOptions) {
  using Args = std::vector<std::string>;
  const Args tail{"-e", "raw", "-f", "/o/out.raw", "-t", "1200", "-w", "300", "-y", "5", "mdat.x"};
  auto with = [&](Args head) {
    head.insert(head.end(), tail.begin(), tail.end());
    return head;
  };
  EXPECT_EQ(uade_args("mdat.x", "/o/out.raw", std::nullopt, 300, "raw", std::nullopt),
            with({"--one", "--pal"}));
  // An empty option list differs from none: it suppresses the default --pal. The fraction of 300.9
  // is cut, not rounded, so -w stays 300.
  EXPECT_EQ(uade_args("mdat.x", "/o/out.raw", std::nullopt, 300.9, "raw", Args{}), with({"--one"}));
  // Neither --fast, --force-led=2 nor "--pal;ls" gets through; the subsong follows the accepted
  // options.
  EXPECT_EQ(uade_args("mdat.x", "/o/out.raw", 2, 300, "raw",
                      Args{"--ntsc", "--fast", "--force-led=1", "--force-led=2", "--pal;ls"}),
            with({"--one", "--ntsc", "--force-led=1", "-s", "2"}));
}

TEST(UadeScript, QuotesWhatIsNotPlainAndAlwaysTheModule) {
  EXPECT_EQ(uade_script("/tmp/st", "'/opt/uade/bin/uade123'",
                        {"--one", "-f", "/tmp/out dir/x.raw", "-w", "300", "plain.mod"}),
            "cd '/tmp/st' && '/opt/uade/bin/uade123' --one -f '/tmp/out dir/x.raw' -w 300 "
            "'plain.mod'");
  // The tilde must stay unquoted, or the shell would not expand it to the home folder.
  EXPECT_EQ(uade_script("/s", "~/.local/bin/uade123", {"--pal", "it's.mod"}),
            "cd '/s' && ~/.local/bin/uade123 --pal 'it'\\''s.mod'");
  // An empty argument needs its quotes, or the shell would drop it.
  EXPECT_EQ(uade_script("/s", "p", {"", "$(x)", "mod"}), "cd '/s' && p '' '$(x)' 'mod'");
}

TEST(UadeScripts, ProbeShellAndRunForms) {
  EXPECT_EQ(uade_script_player({"/opt/my uade/bin/uade123", "--basedir=/b/share/uade"}),
            "'/opt/my uade/bin/uade123' '--basedir=/b/share/uade'");
  EXPECT_EQ(uade_script_player({"~/.local/bin/uade123"}, false), "~/.local/bin/uade123");
  EXPECT_EQ(uade_probe_script("/p/bin/uade123", "/p/share/uade/eagleplayer.conf"),
            "test -x '/p/bin/uade123' && cat '/p/share/uade/eagleplayer.conf'");
  EXPECT_EQ(
      uade_probe_script("~/.local/bin/uade123", "~/.local/share/uade/eagleplayer.conf", false),
      "test -x ~/.local/bin/uade123 && cat ~/.local/share/uade/eagleplayer.conf");
  EXPECT_EQ(uade_describe_script("/mnt/c/T/x", "timeout 15", "~/.local/bin/uade123", "it's.sa"),
            "cd '/mnt/c/T/x' && timeout 15 ~/.local/bin/uade123 -g 'it'\\''s.sa'");
  EXPECT_EQ(uade_shell_command("/bin/bash", "echo"),
            (std::vector<std::string>{"/bin/bash", "-c", "echo"}));
  EXPECT_EQ(uade_shell_command("bash", "echo", std::string("Debian")),
            (std::vector<std::string>{"wsl.exe", "-d", "Debian", "--exec", "bash", "-lc", "echo"}));
  std::string info = uade_info_script("/s t", "timeout 15", "'/p/uade123'");
  // Finding the text at position 0 makes this a prefix check. With nullglob a pattern matching
  // nothing disappears instead of staying as a literal name, and dotglob includes hidden files.
  EXPECT_EQ(info.rfind("shopt -s dotglob nullglob; cd '/s t' && ", 0), 0u) << info;
  EXPECT_NE(info.find("timeout 15 '/p/uade123' -g \"$f\" 2>/dev/null"), std::string::npos) << info;
}

TEST(UadeTimeoutPrefix, TimeoutOrPerl) {
  EXPECT_EQ(uade_timeout_prefix(15), "timeout 15");
  // The pending alarm survives exec, so the command that replaces perl is ended by SIGALRM after
  // 15 seconds.
  EXPECT_EQ(uade_timeout_prefix(15, false), "perl -e 'alarm shift; exec @ARGV' 15");
}

}  // namespace
}  // namespace corvane::retro
