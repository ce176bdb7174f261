#include "app/startup.hpp"
#include "app/diagnostic.hpp"
#include "library/backup.hpp"
#include "library/library.hpp"
#include "platform/zip_archive.hpp"

#include "../server/http_client.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <nlohmann/json.hpp>

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <thread>

extern char** environ;

namespace corvane::app {
namespace {

namespace fs = std::filesystem;

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// A temporary XDG data home holding the program's data folder.
class ProgramRun : public ::testing::Test {
 protected:
  void SetUp() override {
    home_ = fs::temp_directory_path() /
            ("corvane-app-" + std::to_string(getpid()) + "-" +
             ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(home_);
    fs::create_directories(home_);
  }
  void TearDown() override { fs::remove_all(home_); }

  fs::path xdg() const { return home_ / "xdg"; }
  fs::path data() const { return xdg() / "Corvane"; }

  // Starts the real program with the given arguments and the temporary data home.
  // `tag` names the output files of a second program running at the same time.
  // With `own_network`, the program runs in a network namespace of its own (no device is found
  // and nothing reaches the machine's network).
  pid_t start(std::vector<std::string> args, const std::string& tag = "",
              bool own_network = false) {
    std::string exe = std::string(CORVANE_BINARY_DIR) + "/corvane";
    if (own_network) {
      args.insert(args.begin(), {"-n", exe});
      exe = "/usr/bin/unshare";
    }
    // A system bus that does not exist: the BluOS search never asks the machine's mDNS daemon,
    // which would send queries to the machine's network.
    std::vector<std::string> env_text{
        "XDG_DATA_HOME=" + xdg().string(), "HOME=" + home_.string(), "LANG=C",
        "DBUS_SYSTEM_BUS_ADDRESS=unix:path=" + (home_ / "no-bus.sock").string()};
    if (const char* asan = std::getenv("ASAN_OPTIONS"))
      env_text.push_back(std::string("ASAN_OPTIONS=") + asan);
    std::vector<char*> argv{const_cast<char*>(exe.c_str())};
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<char*> envp;
    for (auto& e : env_text) envp.push_back(e.data());
    envp.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    out_ = home_ / ("stdout" + tag + ".txt");
    posix_spawn_file_actions_addopen(&actions, 1, out_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    err_ = home_ / ("stderr" + tag + ".txt");
    posix_spawn_file_actions_addopen(&actions, 2, err_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    pid_t pid = -1;
    EXPECT_EQ(posix_spawn(&pid, exe.c_str(), &actions, nullptr, argv.data(), envp.data()), 0);
    posix_spawn_file_actions_destroy(&actions);
    return pid;
  }

  static int wait_status(pid_t pid) {
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  // Waits (bounded) until the file exists.
  static bool wait_for(const fs::path& path) {
    for (int i = 0; i < 2400 && !fs::exists(path); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    return fs::exists(path);
  }

  // Waits (bounded) until the file holds `text`; returns the file's text.
  static std::string wait_for_text(const fs::path& path, const std::string& text) {
    std::string content;
    for (int i = 0; i < 2400; ++i) {
      content = read_file(path);
      if (content.find(text) != std::string::npos) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return content;
  }

  void write_config(const std::string& json) {
    fs::create_directories(data());
    std::ofstream(data() / "config.json") << json;
  }

  fs::path home_, out_, err_;
};

TEST(Startup, ModeFromArguments) {
  struct Case {
    std::vector<std::string> args;
    Mode mode;
  };
  const Case cases[] = {{{}, Mode::windowed},
                        {{"--nogui"}, Mode::nogui},
                        {{"x", "--check"}, Mode::check},
                        {{"--nogui", "--check"}, Mode::check},
                        {{"--check", "--nogui"}, Mode::check},
                        {{"--NOGUI", "-check"}, Mode::windowed}};
  for (const auto& c : cases) EXPECT_EQ(mode_of(c.args), c.mode);
}

TEST(Diagnostic, FirstLinesNameTheProgramAndRuntime) {
  EXPECT_EQ(program_line().rfind("Corvane 0.13.0 (", 0), 0u);
  const auto runtime = runtime_line();
  EXPECT_NE(runtime.find(" - Linux"), std::string::npos) << runtime;
}

TEST_F(ProgramRun, CheckWinsOverNoguiAndWritesOnlyTheReport) {
  // The report searches for network speakers: only inside a namespace of its own.
  if (geteuid() != 0) GTEST_SKIP() << "needs a network namespace of its own (root)";
  EXPECT_EQ(wait_status(start({"--nogui", "--check"}, "", true)), 0);
  const auto report = read_file(data() / "diagnostic.txt");
  EXPECT_EQ(report.rfind("Corvane 0.13.0 (", 0), 0u) << report;
  EXPECT_EQ(report.back(), '\n');
  // The tool lines follow in their order; the converters come with the program's dependencies.
  const auto tools = report.find("\nOutils : ");
  const auto modules = report.find("\nModules (openmpt123) : True - ");
  const auto sid = report.find("\nSID C64 (sidplayfp) : True\n");
  const auto amiga = report.find("\nFormats Amiga (UADE, Linux) : ");
  // Without zxtune123 and vgmstream-cli, libgme and ffmpeg play their families.
  const auto consoles = report.find("\nConsoles (libgme) : True\n");
  const auto streams = report.find("\nFlux de jeu (ffmpeg) : True\n");
  EXPECT_TRUE(tools < modules && modules < sid && sid < amiga && amiga < consoles &&
              consoles < streams && streams != std::string::npos)
      << report;
  // Every family is counted, and the search that could not even start is named.
  EXPECT_NE(report.find("\nSorties : chromecast 0, dlna 0, airplay 0, heos 0, bluos 0, musiccast 0,"
                        " linkplay 0 - erreurs {'dlna': 'SSDP : "),
            std::string::npos)
      << report;
  EXPECT_FALSE(fs::exists(data() / "nogui.txt"));
  EXPECT_FALSE(fs::exists(data() / "config.json.bad"));
}

TEST_F(ProgramRun, NoguiWritesItsReportAndStopsCleanlyOnSigterm) {
  // A broken settings file never stops the program: it is set aside.
  fs::create_directories(data());
  std::ofstream(data() / "config.json") << "{ not json";
  const pid_t pid = start({"--nogui", "--keep-me"});
  ASSERT_TRUE(wait_for(data() / "nogui.txt")) << read_file(err_);
  kill(pid, SIGTERM);
  EXPECT_EQ(wait_status(pid), 0);
  // The program line, one line per address a phone can open, the pairing code.
  const auto report = read_file(data() / "nogui.txt");
  EXPECT_EQ(report.rfind("Corvane 0.13.0 sans interface (--nogui)\n", 0), 0u) << report;
  EXPECT_TRUE(
      std::regex_match(report, std::regex("Corvane 0\\.13\\.0 sans interface \\(--nogui\\)\n"
                                          "(  http://[0-9.]+:34564\n)*"
                                          "Code de jumelage \\(10 minutes\\) : [0-9]{6}\n")))
      << report;
  EXPECT_EQ(read_file(out_), report);
  EXPECT_TRUE(fs::exists(data() / "config.json.bad"));
  EXPECT_TRUE(fs::exists(data() / "library.db"));
}

// A listening socket on all IPv4 interfaces at a port chosen by the system.
class Listener {
 public:
  Listener() {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_ANY);
    socklen_t size = sizeof address;
    if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&address), size) != 0 ||
        ::listen(fd_, 4) != 0 ||
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &size) != 0)
      throw std::runtime_error("no listening socket");
    port_ = ntohs(address.sin_port);
  }
  ~Listener() { ::close(fd_); }
  int port() const { return port_; }

 private:
  int fd_ = -1;
  int port_ = 0;
};

// A port that is free now (the probe lets it go at once).
int free_port() {
  Listener probe;
  return probe.port();
}

TEST_F(ProgramRun, NoguiPairsAPhoneWithTheCodeItPrintsAndSighupRereadsTheDevices) {
  const int port = free_port();
  write_config(R"({"remote_port": )" + std::to_string(port) + "}");
  const pid_t pid = start({"--nogui"});
  const auto report = wait_for_text(data() / "nogui.txt", "Code de jumelage");
  std::smatch found;
  ASSERT_TRUE(std::regex_search(report, found,
                                std::regex("Code de jumelage \\(10 minutes\\) : ([0-9]{6})\n$")))
      << report;
  for (std::size_t at = report.find("  http://"); at != std::string::npos;
       at = report.find("  http://", at + 1)) {
    const auto line = report.substr(at, report.find('\n', at) - at);
    EXPECT_TRUE(line.ends_with(":" + std::to_string(port))) << line;
  }

  // The phone pairs on the remote port with that code, then calls the bridge.
  server::testing::Client client(port);
  const std::string pair = R"({"code": ")" + found[1].str() + R"(", "name": "Phone"})";
  client.send("POST /remote/pair HTTP/1.1\r\nHost: x\r\nContent-Length: " +
              std::to_string(pair.size()) + "\r\n\r\n" + pair);
  const auto paired = client.read_response();
  ASSERT_EQ(paired.status, 200) << paired.body;
  const auto token = nlohmann::json::parse(paired.body)["token"].get<std::string>();
  client.send("POST /remote/rpc/init HTTP/1.1\r\nHost: x\r\nAuthorization: Bearer " + token +
              "\r\nContent-Length: 2\r\n\r\n[]");
  const auto init = nlohmann::json::parse(client.read_response().body);
  EXPECT_EQ(init["remote"], true);
  EXPECT_FALSE(init["settings"].contains("remote_devices"));
  const std::string stored = read_file(data() / "config.json");
  EXPECT_NE(stored.find(R"("remote_devices")"), std::string::npos);
  EXPECT_EQ(stored.find(token), std::string::npos);

  // The device is removed from the file by hand; SIGHUP makes the running program read it again.
  // The phone is refused from then on, and the device is never written back.
  write_config(R"({"remote_port": )" + std::to_string(port) + "}");
  kill(pid, SIGHUP);
  const auto init_status = [&] {
    server::testing::Client again(port);
    again.send("POST /remote/rpc/init HTTP/1.1\r\nHost: x\r\nAuthorization: Bearer " + token +
               "\r\nContent-Length: 2\r\n\r\n[]");
    return again.read_response().status;
  };
  int status = init_status();
  for (int i = 0; i < 600 && status == 200; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    status = init_status();
  }
  EXPECT_EQ(status, 401);

  kill(pid, SIGTERM);
  EXPECT_EQ(wait_status(pid), 0);
  EXPECT_EQ(read_file(data() / "config.json").find("Phone"), std::string::npos);
}

TEST_F(ProgramRun, NoguiEndsWhenTheRemotePortIsTaken) {
  Listener taken;
  write_config(R"({"language": "fr", "remote_port": )" + std::to_string(taken.port()) + "}");
  EXPECT_EQ(wait_status(start({"--nogui"})), 1);
  const auto error = read_file(err_);
  EXPECT_NE(error.find("Port " + std::to_string(taken.port()) + " indisponible : "),
            std::string::npos)
      << error;
  EXPECT_FALSE(fs::exists(data() / "nogui.txt"));
}

TEST_F(ProgramRun, NoguiScanScansTheMusicFoldersAndTellsHowItEnded) {
  const auto music = home_ / "music";
  fs::create_directories(music);
  std::ofstream(music / "notes.txt") << "not music";
  // A port of its own: the test of the default port may run at the same time.
  write_config(R"({"remote_port": )" + std::to_string(free_port()) + R"(, "music_folders": [")" +
               music.string() + R"(", ")" + (home_ / "gone").string() + R"("]})");
  const pid_t pid = start({"--scan", "--nogui"});
  // LANG=C: the line is in English.
  const auto out = wait_for_text(out_, "Scan finished: ");
  kill(pid, SIGTERM);
  EXPECT_EQ(wait_status(pid), 0);
  // One file met, the unreachable folder named in the warning.
  EXPECT_NE(out.find("\nScan finished: 1 files found, "), std::string::npos) << out;
  EXPECT_NE(out.find((home_ / "gone").string()), std::string::npos) << out;
}

TEST_F(ProgramRun, AnUnusableDataFolderIsAFailureWithAMessage) {
  // The data home is a plain file: the data folder cannot be made.
  std::ofstream(xdg()) << "file";
  EXPECT_EQ(wait_status(start({"--nogui"})), 1);
  EXPECT_FALSE(fs::exists(data()));
}

// The instance limit with real processes: a second start wakes the first through its focus
// request and ends at once, opening nothing; a first instance killed outright frees its slot.
TEST_F(ProgramRun, ASecondStartWakesTheFirstAndAKilledFirstFreesItsSlot) {
  write_config(R"({"remote_port": )" + std::to_string(free_port()) + "}");
  const pid_t first = start({"--nogui"}, "-first");
  const fs::path first_out = out_;
  ASSERT_TRUE(wait_for(data() / "nogui.txt")) << read_file(err_);
  const auto published = nlohmann::json::parse(read_file(data() / "instance-1.json"));
  EXPECT_TRUE(published["port"].is_number_integer());
  EXPECT_EQ(published["key"].get<std::string>().size(), 22u);
  // A staged restore is not for an excess start.
  fs::create_directories(data() / "import-pending");
  std::ofstream(data() / "import-pending/library.db") << "staged";

  EXPECT_EQ(wait_status(start({"--nogui"}, "-second")), 0);
  EXPECT_EQ(read_file(out_), "");
  EXPECT_NE(wait_for_text(first_out, "Une autre instance")
                .find("Une autre instance a demandé le premier plan"),
            std::string::npos);
  EXPECT_EQ(read_file(data() / "import-pending/library.db"), "staged");
  fs::remove_all(data() / "import-pending");

  kill(first, SIGKILL);
  waitpid(first, nullptr, 0);
  fs::remove(data() / "nogui.txt");
  const pid_t third = start({"--nogui"}, "-third");
  ASSERT_TRUE(wait_for(data() / "nogui.txt")) << read_file(err_);
  EXPECT_NE(read_file(data() / "instance-1.json"), published.dump() + "\n");  // a new key
  kill(third, SIGTERM);
  EXPECT_EQ(wait_status(third), 0);
}

// A restart with a staged restore while the previous process still has the library open: the new
// process waits for it to end, then applies the restore before opening anything.
TEST_F(ProgramRun, AStagedRestoreIsAppliedOnceThePreviousProcessLetsGo) {
  write_config(R"({"max_instances": 2, "remote_port": )" + std::to_string(free_port()) + "}");
  const pid_t old = start({"--nogui"}, "-old");
  ASSERT_TRUE(wait_for(data() / "nogui.txt")) << read_file(err_);
  const auto old_library = read_file(data() / "library.db");

  // The backup of another computer, staged as the settings page does.
  const fs::path other = home_ / "other";
  fs::create_directories(other);
  {
    library::Library library(other / "library.db");
    library.create_playlist("Restored");
  }
  const int new_port = free_port();
  std::ofstream(other / "settings.json")
      << R"({"max_instances": 2, "music_folders": ["/restored"], "remote_port": )" << new_port
      << "}";
  {
    platform::ZipWriter zip(home_ / "backup.zip");
    zip.add_bytes("manifest.json", R"({"format": "corvane-backup", "covers": 0})", true);
    zip.add_file("config.json", other / "settings.json", true);
    zip.add_file("library.db", other / "library.db", true);
    zip.close();
  }
  EXPECT_EQ(library::stage_import(home_ / "backup.zip", data()).folders,
            nlohmann::json{"/restored"});

  fs::remove(data() / "nogui.txt");
  const pid_t fresh = start({"--nogui"}, "-new");
  // The new process is waiting once it has made the folder for the replaced files.
  const auto kept_folder = [&]() -> fs::path {
    for (int i = 0; i < 2400; ++i) {
      for (const auto& entry : fs::directory_iterator(data()))
        if (entry.path().filename().string().rfind("avant-import-", 0) == 0) return entry.path();
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return {};
  }();
  ASSERT_FALSE(kept_folder.empty());
  EXPECT_FALSE(fs::exists(data() / "nogui.txt"));
  kill(old, SIGTERM);
  EXPECT_EQ(wait_status(old), 0);

  const auto report = wait_for_text(data() / "nogui.txt", "Code de jumelage");
  EXPECT_NE(report.find(":" + std::to_string(new_port) + "\n"), std::string::npos)
      << report << read_file(err_);
  EXPECT_EQ(read_file(kept_folder / "library.db"), old_library);
  EXPECT_TRUE(fs::exists(kept_folder / "config.json"));
  EXPECT_FALSE(fs::exists(data() / "import-pending"));
  {
    library::Library restored(data() / "library.db");
    ASSERT_EQ(restored.playlists().size(), 1u);
    EXPECT_EQ(restored.playlists()[0].name, "Restored");
  }
  kill(fresh, SIGTERM);
  EXPECT_EQ(wait_status(fresh), 0);
}

TEST_F(ProgramRun, ARestoredLibraryThatCannotOpenGivesBackThePreviousOne) {
  const int port = free_port();
  write_config(R"({"remote_port": )" + std::to_string(port) + "}");
  {
    library::Library old(data() / "library.db");
    old.create_playlist("Old");
  }
  // A restore staged by hand (or by an older program that did not check it): its library is the
  // header of a database and nothing more.
  fs::create_directories(data() / "import-pending");
  std::ofstream(data() / "import-pending" / "library.db", std::ios::binary)
      .write("SQLite format 3\0", 16);
  std::ofstream(data() / "import-pending" / "config.json")
      << R"({"music_folders": ["/restored"], "remote_port": )" << port << "}";

  const pid_t pid = start({"--nogui"});
  ASSERT_TRUE(wait_for(data() / "nogui.txt")) << read_file(err_);
  kill(pid, SIGTERM);
  EXPECT_EQ(wait_status(pid), 0);
  // LANG=C: the message is in English.
  EXPECT_NE(read_file(err_).find("The restored library cannot be used"), std::string::npos)
      << read_file(err_);
  {
    library::Library back(data() / "library.db");
    ASSERT_EQ(back.playlists().size(), 1u);
    EXPECT_EQ(back.playlists()[0].name, "Old");
  }
  EXPECT_EQ(nlohmann::json::parse(read_file(data() / "config.json")),
            nlohmann::json::parse(R"({"remote_port": )" + std::to_string(port) + "}"));
  EXPECT_FALSE(fs::exists(data() / library::APPLY_JOURNAL));
  EXPECT_FALSE(fs::exists(data() / "import-pending"));
  // The restored files are set aside beside the ones kept before the import.
  std::vector<fs::path> kept;
  for (const auto& entry : fs::directory_iterator(data()))
    if (entry.path().filename().string().rfind("avant-import-", 0) == 0)
      kept.push_back(entry.path());
  ASSERT_EQ(kept.size(), 1u);
  EXPECT_EQ(fs::file_size(kept[0] / "restauration-refusee" / "library.db"), 16u);
  EXPECT_TRUE(fs::exists(kept[0] / "restauration-refusee" / "config.json"));
}

}  // namespace
}  // namespace corvane::app
