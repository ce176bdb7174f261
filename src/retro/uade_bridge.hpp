#pragma once
// The single way to UADE's player (uade123): whether it can be used and which Amiga formats it
// declares, subsong information for the library scan, one-file descriptions, and conversions that
// write raw PCM while they play.
//
// Thread-safety: every member may be called from any thread. Availability tests are serialised by
// one lock; callers that need the format set wait for a running test. `known_state()`, `mode()`
// and `last_error()` never wait. No lock is held while get_info, describe or spawn run the player.

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "platform/process.hpp"
#include "retro/staging.hpp"
#include "retro/uade_text.hpp"

namespace corvane::retro {

inline constexpr std::chrono::seconds UADE_PROBE_TIMEOUT{120};
inline constexpr std::chrono::seconds UADE_PROBE_RETRY{60};

// What the bridge is told at start-up (normally from the environment).
struct UadeSettings {
  // Installation prefixes searched for bin/uade123, in order.
  std::vector<std::filesystem::path> prefixes;
  // CORVANE_NO_UADE: UADE is switched off and never tested.
  bool disabled = false;
  std::string wsl_distro = "Ubuntu";
  std::filesystem::path windows_bundle;
  std::filesystem::path mac_bundle;
  // PATH-style list where bash (and timeout) are looked for.
  std::string search_path;
  std::chrono::seconds probe_timeout = UADE_PROBE_TIMEOUT;
  // Time limit of one "-g" run of the player.
  std::chrono::seconds file_timeout{15};
  // Time limit of the whole shell call of `describe`.
  std::chrono::seconds describe_timeout{40};

  // CORVANE_UADE_PREFIX, CORVANE_NO_UADE, CORVANE_WSL_DISTRO, CORVANE_UADE_WIN, CORVANE_UADE_MAC,
  // HOME and PATH; the bundles default to folders of `tools_dir`.
  static UadeSettings from_environment(const std::filesystem::path& tools_dir);
};

// Where the player, its format list and its libraries are.
struct UadeLocation {
  std::vector<std::string> player;               // the command words
  std::string configuration;                     // eagleplayer.conf
  std::optional<std::filesystem::path> library;  // put on LD_LIBRARY_PATH
};
// bin/uade123 under the first prefix where it is an executable file, with that prefix's
// share/uade/eagleplayer.conf and lib; else "uade123", "/nonexistent" and no library folder.
UadeLocation locate_uade(const std::vector<std::filesystem::path>& prefixes);
// Inside WSL: the user's ~/.local installation (the shell expands "~"; no library folder).
UadeLocation wsl_uade_location();
// A macOS bundle with bin/uade123: the player with its data and core paths; nothing without it.
std::optional<UadeLocation> mac_bundle_location(const std::filesystem::path& bundle);

// A failure of the bridge meant for the user (UADE unavailable).
class UadeError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// A running conversion. The process is killed and reaped before the staging folder is removed.
struct UadeConversion {
  ScopedFolder staging;
  platform::BackgroundProcess process;
};

class UadeBridge {
 public:
  using Clock = std::function<std::chrono::steady_clock::time_point()>;

  explicit UadeBridge(UadeSettings settings, Clock clock = &std::chrono::steady_clock::now);
  // Waits for a warm-up test still running.
  ~UadeBridge();
  UadeBridge(const UadeBridge&) = delete;
  UadeBridge& operator=(const UadeBridge&) = delete;

  // "intégré", "WSL", "macOS" or "Linux".
  std::string mode() const;
  // True only for the Windows bundle started directly.
  bool native() const noexcept { return false; }
  // The path as the player sees it.
  std::string host_path(const std::filesystem::path& path) const;
  const UadeLocation& location() const noexcept { return location_; }

  // Runs the availability test when needed and waits for it.
  bool available();
  // Nothing before the first test; false while a test runs.
  std::optional<bool> known_state() const noexcept;
  // Message of the last failed test; empty otherwise.
  std::string last_error() const;
  // Starts the availability test on a background thread (once).
  void warm_up();

  // Whether the file name's prefix or extension is a declared format. Tests when needed.
  bool handles(std::string_view name);
  // Whether the extension (any case, without dot) is a declared format. Tests when needed.
  bool handles_extension(std::string_view ext);
  // The declared formats (empty before a successful test).
  std::shared_ptr<const UadeFormats> formats() const;

  // Subsong range and length of many files, keyed by the given paths as text. Files UADE cannot
  // read are absent; never throws. `staging` is created and removed in every case.
  std::map<std::string, UadeInfo> get_info(const std::vector<std::filesystem::path>& paths,
                                           const std::filesystem::path& staging);
  // playername, formatname, modulename and subsongs of one file; empty on any failure.
  std::map<std::string, std::string> describe(const std::filesystem::path& path);
  // Starts the conversion of `path` to raw PCM (16-bit stereo 44100 Hz) at `output`, staged in
  // `staging` (removed with the returned conversion, or at once when starting fails).
  // Throws UadeError when UADE is unavailable, std::filesystem::filesystem_error when staging
  // fails and platform::ProcessStartError when the shell cannot start.
  UadeConversion spawn(const std::filesystem::path& path, const std::filesystem::path& output,
                       const std::filesystem::path& staging, std::optional<int> subsong,
                       double loop_seconds = UADE_DEFAULT_LOOP_SECONDS,
                       const std::optional<std::vector<std::string>>& extra = std::nullopt);

 private:
  enum State : int { untested, unavailable, usable };

  void probe();
  void fail_locked(std::string message);
  // The player command as written in a shell script.
  std::string script_player() const;
  std::string timeout_prefix(std::chrono::seconds limit) const;
  platform::ProcessOptions shell_options() const;
  std::vector<std::string> shell_command(const std::string& script) const;

  const UadeSettings settings_;
  const Clock clock_;
  const UadeLocation location_;

  std::mutex probe_mutex_;
  std::chrono::steady_clock::time_point retry_at_{};  // guarded by probe_mutex_
  std::atomic<int> state_{untested};

  mutable std::mutex info_mutex_;
  std::string last_error_;                      // guarded by info_mutex_
  std::shared_ptr<const UadeFormats> formats_;  // guarded by info_mutex_

  std::once_flag warm_once_;
  std::jthread warm_thread_;  // last: joined before the rest goes away
};

// The program's one bridge, built on first use from the environment and the tools folder beside
// the executable. It lives until the process ends (never destroyed, so no exit waits for it).
UadeBridge& uade();

}  // namespace corvane::retro
