#pragma once
// The per-user data folder and the settings store ("config.json" in it).

#include <nlohmann/json.hpp>

#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string_view>
#include <vector>

namespace corvane {

// The data folder ("Corvane" under APPDATA on Windows, under XDG_DATA_HOME or ~/.local/share
// elsewhere), created with its parents when missing. A folder of the program's earlier name,
// "Lirenne", is renamed to it first when "Corvane" does not exist yet. Evaluated afresh on every
// call. Throws std::filesystem::filesystem_error when the folder cannot be created.
std::filesystem::path data_dir();

// The most windows of the program that may run at once, and the conversion of the setting
// `max_instances`: a whole number (or a text spelling one) limited to 1..MAX_INSTANCES; anything
// else gives 1.
inline constexpr int MAX_INSTANCES = 5;
int clamp_instances(const nlohmann::ordered_json& value) noexcept;

// Settings that are never sent to paired phones.
inline constexpr std::array<std::string_view, 2> PRIVATE_KEYS{"music_folders", "remote_devices"};

// A failure to write the settings file; the message is readable.
class ConfigError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The settings: defaults for every key, laid over by the file; every set() rewrites the whole file
// atomically. All members may be called from any thread; values are handed out as copies.
class Config {
 public:
  // Loads at once from `file` (default: "config.json" in the data folder). A file that cannot be
  // read, is not JSON (or nests too deep) or not a JSON object is set aside as "config.json.bad";
  // defaults apply. Throws std::filesystem::filesystem_error only when the default data folder
  // cannot be created.
  explicit Config(std::optional<std::filesystem::path> file = std::nullopt);

  // The default table, in its order.
  static const nlohmann::ordered_json& defaults();

  // The current value; null for a key never stored and without default.
  nlohmann::ordered_json get(std::string_view key) const;

  // The value when it is a whole number from `min` to `max`, else `fallback`: a number written
  // past a type's range (a port of 2^32 + 28765) must not wrap into a valid-looking one.
  std::int64_t integer(std::string_view key, std::int64_t min, std::int64_t max,
                       std::int64_t fallback) const;

  // A copy of all current values: default keys in table order, then the others in first-seen order.
  nlohmann::ordered_json all() const;

  // Stores the value and rewrites the file before returning. Throws ConfigError when the file
  // cannot be written; the new value then stays in memory.
  void set(std::string_view key, nlohmann::ordered_json value);

  // Takes the key's value from the file again (its default when the file no longer holds it), so
  // that a change made to the file by hand is seen and never overwritten by a later write. Returns
  // false, changing nothing, when the file cannot be read as a settings object.
  bool reload(std::string_view key);
  // Reads, changes and saves one value under the store's lock, so that changes made at once from
  // several places (bridge calls, phones, the remote service) never lose one another. `change`
  // gets a copy of the current value (null when absent) and returns whether it changed it; only
  // then is the value stored and the file rewritten. Returns the value after the call. What
  // `change` throws leaves the store untouched; a failed write throws ConfigError, the new value
  // then staying in memory as with set().
  nlohmann::ordered_json update(std::string_view key,
                                const std::function<bool(nlohmann::ordered_json&)>& change);

  // Readers that never fail on a stored value of the wrong type: a boolean setting (anything but
  // a JSON boolean gives `fallback`), and a whole-number setting (an integer, or a finite number
  // truncated; anything else gives `fallback`).
  bool flag(std::string_view key, bool fallback = false) const;
  std::int64_t integer(std::string_view key, std::int64_t fallback) const;
  // The texts of a list setting, in order; other items, or a value that is no list, give none.
  std::vector<std::string> texts(std::string_view key) const;

  const std::filesystem::path& path() const { return path_; }

 private:
  void load();
  void save_locked() const;

  const std::filesystem::path path_;
  mutable std::mutex mutex_;  // values_ and the file
  nlohmann::ordered_json values_;
};

}  // namespace corvane
