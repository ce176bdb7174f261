/*
 * Finds an installed uade123, tests once that it works and runs it through bash scripts to list
 * subsongs, describe modules and convert them. The work methods first call available(), which runs
 * probe() until a test succeeds; only then is the format list filled. probe_mutex_ lets one test
 * run at a time, info_mutex_ guards the format list and error text, and the atomic state_ allows
 * reads without waiting. Modules are copied into a staging folder before the scripts see them.
 */
#include "retro/uade_bridge.hpp"

#include <unistd.h>

#include <cstdlib>
#include <system_error>

#include "retro/tool_paths.hpp"
#include "util/language.hpp"
#include "util/log.hpp"
#include "util/text.hpp"
#include "util/thread_name.hpp"
#include "util/utf8.hpp"

namespace corvane::retro {

namespace fs = std::filesystem;

namespace {

// A variable that is set but empty counts as unset.
std::string env_or(const char* name, std::string fallback) {
  const char* value = std::getenv(name);
  return value && *value ? std::string(value) : std::move(fallback);
}

bool executable_file(const fs::path& path) {
  std::error_code ec;
  return fs::is_regular_file(path, ec) && ::access(path.c_str(), X_OK) == 0;
}

}  // namespace

// The order of the prefixes is their priority, since locate_uade stops at the first one with a
// player: the environment's choice comes before the fixed folders.
UadeSettings UadeSettings::from_environment(const fs::path& tools_dir) {
  UadeSettings settings;
  if (const char* prefix = std::getenv("CORVANE_UADE_PREFIX"); prefix && *prefix)
    settings.prefixes.emplace_back(prefix);
  settings.prefixes.emplace_back("/opt/corvane/uade");
  if (const char* home = std::getenv("HOME"); home && *home)
    settings.prefixes.push_back(fs::path(home) / ".local");
  settings.prefixes.emplace_back("/usr/local");
  settings.prefixes.emplace_back("/usr");
  const char* off = std::getenv("CORVANE_NO_UADE");
  // Any non-empty value disables UADE, even "0".
  settings.disabled = off && *off;
  settings.wsl_distro = env_or("CORVANE_WSL_DISTRO", "Ubuntu");
  settings.windows_bundle = env_or("CORVANE_UADE_WIN", (tools_dir / "uade-win").string());
  settings.mac_bundle = env_or("CORVANE_UADE_MAC", (tools_dir / "uade-mac").string());
  settings.search_path = process_search_path();
  return settings;
}

UadeLocation locate_uade(const std::vector<fs::path>& prefixes) {
  for (const auto& prefix : prefixes) {
    fs::path player = prefix / "bin" / "uade123";
    if (executable_file(player))
      return {{player.string()},
              (prefix / "share" / "uade" / "eagleplayer.conf").string(),
              prefix / "lib"};
  }
  // The bare name leaves the lookup to the shell, and the configuration path is one that is not
  // expected to exist, so the test decides and reports the failure.
  return {{"uade123"}, "/nonexistent", std::nullopt};
}

UadeLocation wsl_uade_location() {
  // The tilde stays unexpanded here because the home folder meant is that of the shell which runs
  // the script.
  return {{"~/.local/bin/uade123"}, "~/.local/share/uade/eagleplayer.conf", std::nullopt};
}

std::optional<UadeLocation> mac_bundle_location(const fs::path& bundle) {
  fs::path player = bundle / "bin" / "uade123";
  if (!executable_file(player)) return std::nullopt;
  // The bundle can lie in any folder, so the player is told where its data and its uadecore are
  // instead of relying on built-in paths.
  return UadeLocation{{player.string(), "--basedir=" + (bundle / "share" / "uade").string(),
                       "-u" + (bundle / "lib" / "uade" / "uadecore").string()},
                      (bundle / "share" / "uade" / "eagleplayer.conf").string(),
                      std::nullopt};
}

// Members are initialised in declaration order, so settings_ must stay declared before location_,
// which reads its prefixes.
UadeBridge::UadeBridge(UadeSettings settings, Clock clock)
    : settings_(std::move(settings)),
      clock_(std::move(clock)),
      location_(locate_uade(settings_.prefixes)),
      formats_(std::make_shared<UadeFormats>()) {}

// Destroying the jthread joins it, so this waits for a warm-up test that is still running.
UadeBridge::~UadeBridge() = default;

std::string UadeBridge::mode() const {
#if defined(_WIN32)
  return native() ? "int\u00e9gr\u00e9" : "WSL";
#elif defined(__APPLE__)
  return "macOS";
#else
  return "Linux";
#endif
}

std::string UadeBridge::host_path(const fs::path& path) const {
#if defined(_WIN32)
  return windows_to_wsl(fs::absolute(path).string());
#else
  return fs::absolute(path).string();
#endif
}

// Takes no lock and starts no test. While the first test runs the answer is already false, because
// probe stores unavailable before it begins.
std::optional<bool> UadeBridge::known_state() const noexcept {
  int state = state_.load(std::memory_order_acquire);
  if (state == untested) return std::nullopt;
  return state == usable;
}

std::string UadeBridge::last_error() const {
  std::lock_guard lock(info_mutex_);
  return last_error_;
}

// Callers get a shared snapshot: probe replaces the pointer and leaves the old set alone, so a
// snapshot can be read without the lock.
std::shared_ptr<const UadeFormats> UadeBridge::formats() const {
  std::lock_guard lock(info_mutex_);
  return formats_;
}

bool UadeBridge::available() {
  probe();
  return state_.load(std::memory_order_acquire) == usable;
}

// Later calls do nothing. A caller of available() during the warm-up waits on probe_mutex_ and
// then sees its result.
void UadeBridge::warm_up() {
  std::call_once(warm_once_, [this] {
    warm_thread_ = std::jthread([this] {
      util::name_this_thread("uade probe");
      probe();
    });
  });
}

// The format may stand at either end of the name: "MOD.Intro" matches through "mod", and so does
// "Intro.MOD". A name without a dot is refused before any test is started.
bool UadeBridge::handles(std::string_view name) {
  std::string lower = util::ascii_lower(name);
  std::size_t first = lower.find('.');
  if (first == std::string::npos) return false;
  if (!available()) return false;
  auto declared = formats();
  return declared->count(lower.substr(0, first)) > 0 ||
         declared->count(lower.substr(lower.rfind('.') + 1)) > 0;
}

bool UadeBridge::handles_extension(std::string_view ext) {
  if (!available()) return false;
  return formats()->count(util::ascii_lower(ext)) > 0;
}

// Takes info_mutex_ itself, so the caller must not hold it; probe calls it while holding
// probe_mutex_.
void UadeBridge::fail_locked(std::string message) {
  log().warning("UADE indisponible : {}", message);
  std::lock_guard lock(info_mutex_);
  last_error_ = std::move(message);
}

void UadeBridge::probe() {
  if (state_.load(std::memory_order_acquire) == usable) return;
  std::lock_guard lock(probe_mutex_);
  // Read again under the lock, since another thread may have finished the test while this one
  // waited.
  int state = state_.load(std::memory_order_acquire);
  if (state == usable) return;
  if (state == unavailable && clock_() < retry_at_) return;

  // Set in advance so that each early return below leaves the state at unavailable without a store
  // of its own.
  state_.store(unavailable, std::memory_order_release);
  {
    std::lock_guard info(info_mutex_);
    formats_ = std::make_shared<UadeFormats>();
  }
  // The pause counts from the start of the test, not from its end. Until it is over, callers get
  // the stored failure at once.
  retry_at_ = clock_() + UADE_PROBE_RETRY;

  if (settings_.disabled) {
    fail_locked("d\u00e9sactiv\u00e9 (CORVANE_NO_UADE)");
    // The setting is read only once, so another test could not change the result; the furthest
    // time point rules out a retry.
    retry_at_ = std::chrono::steady_clock::time_point::max();
    return;
  }
  if (!find_on_path("bash", settings_.search_path)) {
    fail_locked("bash introuvable");
    return;
  }
  // Only the program is passed on, without the options that may follow it in player.
  std::string script = uade_probe_script(location_.player.front(), location_.configuration);
  platform::ProcessResult result;
  try {
    platform::RunOptions options;
    // Assigns just the ProcessOptions part of the object, which carries the library path.
    static_cast<platform::ProcessOptions&>(options) = shell_options();
    options.timeout = settings_.probe_timeout;
    result = platform::run_process(shell_command(script), options);
  } catch (const platform::ProcessTimeout&) {
    fail_locked("WSL ne r\u00e9pond pas (plus de " +
                std::to_string(settings_.probe_timeout.count()) + " s)");
    return;
  } catch (const std::exception& e) {
    fail_locked(std::string("WSL inaccessible : ") + e.what());
    return;
  }
  if (result.status != 0) {
    std::string message = "UADE introuvable dans WSL";
    std::string err = result.err;
    // Text in UTF-16 has a NUL after each ASCII letter; without them the bytes "E\0r\0r\0" read as
    // "Err".
    std::erase(err, '\0');
    std::string line = util::valid_utf8(platform::last_line(err));
    if (!line.empty()) {
      message += " (" + util::first_characters(line, 120) + ")";
    }
    fail_locked(std::move(message));
    return;
  }
  auto declared =
      std::make_shared<const UadeFormats>(parse_eagleplayer_conf(util::valid_utf8(result.out)));
  const std::size_t count = declared->size();
  bool any = count > 0;
  // An empty list counts as a failure although the script succeeded, because no file could ever
  // match it.
  if (!any) log().warning("UADE indisponible : liste des formats UADE vide");
  {
    std::lock_guard info(info_mutex_);
    formats_ = std::move(declared);
    last_error_ = any ? "" : "liste des formats UADE vide";
  }
  if (any) log().info("UADE disponible ({}, {} formats)", mode(), count);
  // Stored last: a thread that sees usable can rely on the format list being in place.
  state_.store(any ? usable : unavailable, std::memory_order_release);
}

std::string UadeBridge::script_player() const {
  // Quoted: the prefix comes from the environment and may hold spaces.
  return uade_script_player(location_.player);
}

std::string UadeBridge::timeout_prefix(std::chrono::seconds limit) const {
#if defined(__APPLE__)
  // macOS does not ship a timeout command, so it is looked up there; on the other systems it is
  // taken to exist.
  bool have_timeout = find_on_path("timeout", settings_.search_path).has_value();
#else
  bool have_timeout = true;
#endif
  return uade_timeout_prefix(static_cast<int>(limit.count()), have_timeout);
}

platform::ProcessOptions UadeBridge::shell_options() const {
  platform::ProcessOptions options;
  if (location_.library) {
    std::string value = location_.library->string();
    // The former value is kept after ours: a prefix of /opt/corvane/uade and a former value of /x
    // give "/opt/corvane/uade/lib:/x". An empty value is skipped because a trailing colon would
    // add the current folder to the search.
    if (const char* former = std::getenv("LD_LIBRARY_PATH"); former && *former)
      value += std::string(":") + former;
    options.env.emplace_back("LD_LIBRARY_PATH", std::move(value));
  }
  return options;
}

std::vector<std::string> UadeBridge::shell_command(const std::string& script) const {
  auto bash = find_on_path("bash", settings_.search_path);
  return uade_shell_command(bash ? bash->string() : std::string("bash"), script);
}

// Works on many files with one shell run. Each file gets its own numbered subfolder, so two files
// with the same name cannot collide, and names links the number back to the original path.
// Failures give an empty or partial map, not an exception.
std::map<std::string, UadeInfo> UadeBridge::get_info(const std::vector<fs::path>& paths,
                                                     const fs::path& staging) {
  if (paths.empty() || !available()) return {};
  ScopedFolder folder(staging);
  std::map<std::string, std::string> names;
  try {
    fs::create_directories(staging);
    for (std::size_t i = 0; i < paths.size(); ++i) {
      std::string index = std::to_string(i);
      std::error_code ec;
      fs::path sub = staging / index;
      fs::create_directories(sub, ec);
      if (!ec) fs::copy_file(paths[i], sub / paths[i].filename(), ec);
      if (ec) {
        // A file that could not be copied loses its subfolder and gets no entry in names, so the
        // script does not meet a half-copied file.
        fs::remove_all(sub, ec);
        continue;
      }
      names.emplace(index, paths[i].string());
    }
  } catch (const std::exception&) {
    return {};
  }
  if (names.empty()) return {};

  std::string script =
      uade_info_script(host_path(staging), timeout_prefix(settings_.file_timeout), script_player());
  platform::RunOptions options;
  static_cast<platform::ProcessOptions&>(options) = shell_options();
  // The overall limit allows for every file using up its own: 4 files at 10 s each give 30 + 40 =
  // 70 s.
  options.timeout =
      std::chrono::seconds(30) + settings_.file_timeout * static_cast<long>(paths.size());
  try {
    auto result = platform::run_process(shell_command(script), options);
    // The exit status is not consulted; whatever was printed is parsed. describe, in contrast,
    // drops the output on a non-zero status.
    return parse_get_info(result.out, names);
  } catch (const std::exception& e) {
    log().warning("UADE : lecture des sous-morceaux de {} fichiers impossible : {}", paths.size(),
                  e.what());
    return {};
  }
}

std::map<std::string, std::string> UadeBridge::describe(const fs::path& path) {
  if (!available()) return {};
  try {
    ScopedFolder staging = ScopedFolder::make_temporary("corvane-info-");
    // A copy, because the shared set is const and "smpl" is wanted only for the staging.
    auto prefixes = *formats();
    prefixes.insert("smpl");
    fs::path module = stage_module(path, staging.path(), prefixes);
    std::string script =
        uade_describe_script(host_path(staging.path()), timeout_prefix(settings_.file_timeout),
                             script_player(), module.filename().string());
    platform::RunOptions options;
    static_cast<platform::ProcessOptions&>(options) = shell_options();
    options.timeout = settings_.describe_timeout;
    auto result = platform::run_process(shell_command(script), options);
    if (result.status != 0) return {};
    return parse_describe(result.out);
  } catch (const std::exception& e) {
    log().debug("UADE : description de {} impossible : {}", path.string(), e.what());
    return {};
  }
}

// Returns as soon as the process has started. Unlike get_info and describe it reports failure by
// exception, including those from staging and from the process start.
UadeConversion UadeBridge::spawn(const fs::path& path, const fs::path& output,
                                 const fs::path& staging, std::optional<int> subsong,
                                 double loop_seconds,
                                 const std::optional<std::vector<std::string>>& extra) {
  if (!available()) throw UadeError(tr("UADE n'est pas install\u00e9 dans WSL"));
  ScopedFolder folder(staging);
  auto prefixes = *formats();
  prefixes.insert("smpl");
  fs::path module = stage_module(path, staging, prefixes);
  auto args =
      uade_args(module.filename().string(), host_path(output), subsong, loop_seconds, "raw", extra);
  std::string script = uade_script(host_path(staging), script_player(), args);
  auto process = platform::BackgroundProcess::start(shell_command(script), shell_options());
  log().info("UADE : conversion de {} (processus {})", path.filename().string(), process.pid());
  // The folder guard moves into the result together with the process, because the player reads the
  // staged module after this function has returned.
  return UadeConversion{std::move(folder), std::move(process)};
}

UadeBridge& uade() {
  // Deliberately never destroyed: the process may end while a warm-up test still runs.
  static UadeBridge* const instance =
      new UadeBridge(UadeSettings::from_environment(default_tools_dir()));
  return *instance;
}

}  // namespace corvane::retro
