/*
 * Keeps the settings as one JSON object in memory, backed by a file. Loading lays the file's
 * values over the table of defaults, and the typed getters take a copy through `get` and return
 * their fallback, or an empty list, when the stored type does not fit. `set` and `update` write
 * the whole file while still holding the mutex, so two saves cannot overlap or land in the wrong
 * order. `load` takes no lock: the constructor runs it before other threads can know the object.
 */
#include "util/config.hpp"

#include "util/file.hpp"
#include "util/json_read.hpp"
#include "util/language.hpp"
#include "util/text.hpp"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <system_error>

#ifdef _WIN32
#include <cwchar>
#else
#include <pwd.h>
#include <unistd.h>
#endif

namespace corvane {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;

#ifdef _WIN32
fs::path environment_path(const wchar_t* name) {
  // An empty variable counts as unset, here and in the variant for other systems.
  const wchar_t* value = _wgetenv(name);
  return value && *value ? fs::path(value) : fs::path();
}

fs::path home_dir() {
  if (auto home = environment_path(L"USERPROFILE"); !home.empty()) return home;
  // The two parts are joined as text: "C:" and "\Users\me" give "C:\Users\me".
  return environment_path(L"HOMEDRIVE").native() + environment_path(L"HOMEPATH").native();
}

fs::path base_dir() {
  if (auto appdata = environment_path(L"APPDATA"); !appdata.empty()) return appdata;
  return home_dir();
}
#else
fs::path environment_path(const char* name) {
  const char* value = std::getenv(name);
  return value && *value ? fs::path(value) : fs::path();
}

fs::path home_dir() {
  if (auto home = environment_path("HOME"); !home.empty()) return home;
  // Without HOME the user database is asked. The system may state no buffer size (a result of -1),
  // hence the 16384 bytes; the entry's strings live in this buffer, so the path is built before it
  // goes away.
  long size = sysconf(_SC_GETPW_R_SIZE_MAX);
  std::string buffer(size > 0 ? static_cast<std::size_t>(size) : 16384, '\0');
  passwd entry{};
  passwd* found = nullptr;
  if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found &&
      found->pw_dir)
    return found->pw_dir;
  return fs::current_path();
}

fs::path base_dir() {
  if (auto xdg = environment_path("XDG_DATA_HOME"); !xdg.empty()) return xdg;
  return home_dir() / ".local" / "share";
}
#endif

// "config.json" -> "config.json.bad": the set-aside copy of an unusable file.
fs::path set_aside_path(const fs::path& file) {
  fs::path bad = file;
  bad += ".bad";
  return bad;
}

// "config.json" -> "config.tmp": the file being written before it replaces the settings.
fs::path temporary_path(const fs::path& file) {
  fs::path temporary = file;
  temporary.replace_extension(".tmp");
  return temporary;
}

bool is_empty_value(const Json& value) {
  return value.is_null() ||
         ((value.is_array() || value.is_object() || value.is_string()) && value.empty());
}

// An earlier version kept one folder under `music_folder`; it becomes the list when that is empty.
void apply_legacy_music_folder(Json& values) {
  const auto found = values.find("music_folder");
  if (found == values.end()) return;
  // Copied first, since erasing the key ends the life of what `found` points to. The old key goes
  // in any case, but a list that already has folders wins: "/m" becomes ["/m"] only when the list
  // is empty.
  const Json old = *found;
  values.erase("music_folder");
  if (old.is_string() && !util::is_blank(old.get_ref<const std::string&>()) &&
      is_empty_value(values["music_folders"]))
    values["music_folders"] = Json::array({old});
}

// The settings file's value, or null when it cannot be read, is not JSON or nests too deep (copying
// or writing such a value would overflow the stack).
Json read_settings_file(const fs::path& file) {
  // Each failure ends as null, so callers need only test for an object; valid JSON of another
  // kind, such as a list, fails that same test.
  try {
    const auto text = util::try_read_file(file);
    if (!text) return nullptr;
    return util::read_ordered_json(*text).value_or(Json());
  } catch (const std::exception&) {
    return nullptr;
  }
}

}  // namespace

fs::path data_dir() {
  const fs::path base = base_dir();
  const fs::path folder = base / "Corvane";
  std::error_code error;
  // symlink_status looks at the link itself, so even a dangling link under the new name counts as
  // present and nothing is moved onto it.
  if (!fs::exists(fs::symlink_status(folder, error)) && fs::is_directory(base / "Lirenne", error))
    fs::rename(base / "Lirenne", folder, error);  // on failure a new empty folder is made below
  fs::create_directories(folder);
  return folder;
}

// The table is parsed once, on first use. Its key order is kept by the ordered type and so is also
// the order in the saved file, with keys unknown here coming after.
const Json& Config::defaults() {
  static const Json table = Json::parse(R"({
    "music_folders": [],
    "port": 8765,
    "volume": 0.8,
    "remote_enabled": false,
    "remote_port": 34564,
    "remote_devices": [],
    "online_covers": true,
    "demo_covers": false,
    "sid_default_length": 180,
    "render_cache_mb": 2048,
    "amiga_loop_seconds": 300,
    "max_instances": 1,
    "language": "auto",
    "hide_legacy_in_music_folders": true,
    "hide_duplicates": true,
    "elite": false,
    "debug_log": false,
    "mini_visualizer": true,
    "online_lyrics": true,
    "legacy_cache_mb": 1024,
    "legacy_clock": "pal",
    "amiga_led": "auto",
    "amiga_reverse": false,
    "legacy_3d": false,
    "legacy_loops": 1,
    "equalizer": {"enabled": false, "bands": [0, 0, 0, 0, 0]}
  })");
  return table;
}

// `data_dir` creates its folder, so it is called only when no file is given.
Config::Config(std::optional<fs::path> file)
    : path_(file ? std::move(*file) : data_dir() / "config.json") {
  load();
}

void Config::load() {
  values_ = defaults();
  std::error_code error;
  if (fs::exists(path_, error)) {
    Json loaded = read_settings_file(path_);
    if (loaded.is_object()) {
      // Values are replaced whole at the top level: an "equalizer" object without "bands" does not
      // get the default bands. Keys without a default are kept too.
      for (auto& [key, value] : loaded.items()) values_[key] = std::move(value);
    } else {
      // The unusable file is moved away because the next save would overwrite it. Errors here are
      // ignored, and the program goes on with the defaults.
      const fs::path bad = set_aside_path(path_);
      fs::remove(bad, error);
      fs::rename(path_, bad, error);
    }
  }
  apply_legacy_music_folder(values_);
}

bool Config::reload(std::string_view key) {
  // The file is read before the lock is taken, so other threads do not wait for the disk. When it
  // is unusable the value in memory stays as it was.
  Json loaded = read_settings_file(path_);
  if (!loaded.is_object()) return false;
  const std::string name(key);
  std::lock_guard lock(mutex_);
  if (const auto found = loaded.find(name); found != loaded.end()) {
    values_[name] = std::move(*found);
  } else if (const auto fallback = defaults().find(name); fallback != defaults().end()) {
    values_[name] = *fallback;
  } else {
    // A key with neither a stored value nor a default disappears, and `get` then gives null.
    values_.erase(name);
  }
  return true;
}

Json Config::get(std::string_view key) const {
  std::lock_guard lock(mutex_);
  const auto found = values_.find(std::string(key));
  // The result is a copy, so it stays valid after the lock is released and others change the
  // settings.
  return found == values_.end() ? Json() : *found;
}

std::int64_t Config::integer(std::string_view key, std::int64_t min, std::int64_t max,
                             std::int64_t fallback) const {
  const Json value = get(key);
  // Unsigned values come first because one above the signed range would turn negative when
  // converted. For the same reason a negative `max` is ruled out before its cast. With a range of
  // 1 to 65535, 8765 is returned and 70000 gives the fallback; nothing is clamped.
  if (value.is_number_unsigned()) {
    const auto number = value.get<std::uint64_t>();
    if (max >= 0 && number <= static_cast<std::uint64_t>(max) &&
        (min < 0 || number >= static_cast<std::uint64_t>(min)))
      return static_cast<std::int64_t>(number);
  } else if (value.is_number_integer()) {
    const auto number = value.get<std::int64_t>();
    if (number >= min && number <= max) return number;
  }
  return fallback;
}

Json Config::all() const {
  std::lock_guard lock(mutex_);
  return values_;
}

void Config::set(std::string_view key, Json value) {
  std::lock_guard lock(mutex_);
  // Memory changes before the file does, so when the save throws, the new value is still the one
  // `get` returns.
  values_[std::string(key)] = std::move(value);
  save_locked();
}

// Reading, changing and saving happen under one lock, so two callers cannot lose each other's
// change. `change` works on a copy (null for a missing key); if it returns false, nothing is
// stored or written. Other threads' reads wait while it runs.
Json Config::update(std::string_view key, const std::function<bool(Json&)>& change) {
  std::lock_guard lock(mutex_);
  const std::string name(key);
  const auto found = values_.find(name);
  Json value = found == values_.end() ? Json() : *found;
  if (!change(value)) return value;
  values_[name] = value;
  save_locked();
  return value;
}

bool Config::flag(std::string_view key, bool fallback) const {
  const Json value = get(key);
  return value.is_boolean() ? value.get<bool>() : fallback;
}

std::vector<std::string> Config::texts(std::string_view key) const {
  std::vector<std::string> out;
  const Json value = get(key);
  if (!value.is_array()) return out;
  // Items that are not strings are skipped; the rest of the list still counts.
  for (const auto& item : value)
    if (item.is_string()) out.push_back(item.get<std::string>());
  return out;
}

std::int64_t Config::integer(std::string_view key, std::int64_t fallback) const {
  const Json value = get(key);
  // This test holds for unsigned numbers too. Floating ones lose their fraction, so 3.7 gives 3;
  // unlike the other overload, no range is applied.
  if (value.is_number_integer()) return value.get<std::int64_t>();
  if (value.is_number_float()) {
    const double number = value.get<double>();
    // Outside this range (or NaN) the conversion would be undefined.
    if (number > -9.2e18 && number < 9.2e18) return static_cast<std::int64_t>(number);
  }
  return fallback;
}

// Turns any JSON value into a number from 1 to MAX_INSTANCES; whatever cannot be read as a number
// counts as 1.
int clamp_instances(const Json& value) noexcept {
  long long number = 1;
  if (value.is_number_integer()) {
    // Compared while still unsigned: a huge value would turn negative when converted and end as 1,
    // not as the limit.
    if (value.is_number_unsigned())
      number = value.get<std::uint64_t>() > MAX_INSTANCES ? MAX_INSTANCES : value.get<long long>();
    else
      number = value.get<long long>();
  } else if (value.is_number_float()) {
    const double d = value.get<double>();
    // Both comparisons are false for NaN, which therefore gives 1; the cast is reached only by
    // values within the limit.
    number = d >= MAX_INSTANCES ? MAX_INSTANCES : d >= 1 ? static_cast<long long>(d) : 1;
  } else if (value.is_string()) {
    const std::string digits(util::trim(value.get_ref<const std::string&>()));
    if (digits.empty()) return 1;
    // One leading sign is allowed: "+3" gives 3, while "-3", "+" and "3x" give 1. At most six
    // digits reach stoll, so it cannot throw for a number out of range.
    std::size_t start = digits[0] == '+' || digits[0] == '-' ? 1 : 0;
    if (start == digits.size() ||
        digits.find_first_not_of("0123456789", start) != std::string::npos)
      return 1;
    if (digits[0] == '-') return 1;
    // A long run of digits is above the limit whatever it spells.
    number = digits.size() - start > 6 ? MAX_INSTANCES : std::stoll(digits.substr(start));
  }
  if (number < 1) return 1;
  return number > MAX_INSTANCES ? MAX_INSTANCES : static_cast<int>(number);
}

// The caller must hold the mutex, as `set` and `update` do, because the whole object is read here.
void Config::save_locked() const {
  // Invalid UTF-8 in a value is written as U+FFFD rather than failing the whole file.
  const std::string text = values_.dump(2, ' ', false, Json::error_handler_t::replace);
  // File system exceptions derive from runtime_error as well, so they too reach the caller as a
  // ConfigError with a translated message.
  try {
    util::write_file_atomically(path_, text, temporary_path(path_));
  } catch (const std::runtime_error& e) {
    throw ConfigError(tr("Impossible d'enregistrer les réglages : {msg}", {{"msg", e.what()}}));
  }
}

}  // namespace corvane
