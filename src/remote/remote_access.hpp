#pragma once
// Remote access: phones and tablets on the local network pair once with a six-digit code shown on
// the computer, then call a fixed list of bridge functions over HTTP with their own token. The
// remote server also serves the interface pages and the media routes of the media server.

#include "platform/script_bridge.hpp"
#include "remote/remote_handler.hpp"
#include "server/media_server.hpp"
#include "util/config.hpp"

#include <nlohmann/json.hpp>

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace corvane::remote {

inline constexpr int DEFAULT_PORT = 34564;
inline constexpr std::chrono::seconds CODE_TTL{600};
inline constexpr int CODE_ATTEMPTS = 5;
inline constexpr std::size_t MAX_BODY = 1048576;
// A device's `last_seen` is rewritten at most this often (seconds).
inline constexpr double LAST_SEEN_STEP = 300;
// Longest stored device name, in characters.
inline constexpr std::size_t MAX_NAME = 60;

// The lower-case hexadecimal SHA-256 of the token's bytes: all the computer keeps of a token.
std::string token_hash(std::string_view token);

// A call whose arguments the bridge function could not take (an exception escaped the bridge).
class BadArguments : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The clocks of the remote service, replaceable by tests: a monotonic one for code expiry, the
// epoch time in seconds for the device records.
struct RemoteClocks {
  std::function<std::chrono::steady_clock::time_point()> monotonic = [] {
    return std::chrono::steady_clock::now();
  };
  std::function<double()> epoch;  // default: util::epoch_now
};

class RemoteAccess {
 public:
  using Clocks = RemoteClocks;

  // The remote server binds this address; tests use loopback.
  RemoteAccess(Config& config, platform::ScriptBridge& bridge, server::MediaServer& media,
               Clocks clocks = {}, std::string address = "0.0.0.0");
  // Stops the server.
  ~RemoteAccess();
  RemoteAccess(const RemoteAccess&) = delete;
  RemoteAccess& operator=(const RemoteAccess&) = delete;

  // Starts the server at `port`, else at the setting `remote_port`, else DEFAULT_PORT; nothing
  // when it runs already. Throws std::runtime_error with the translated "Port {port} indisponible"
  // message (also kept in error()) when the port cannot be bound.
  void start(std::optional<int> port = std::nullopt);
  // Stops the server when it runs; waits a few seconds for requests being served.
  void stop();
  bool running() const;
  // The port in use, or nothing when stopped.
  std::optional<int> port() const;
  // The last start failure, "" after a successful start.
  std::string error() const;

  // `enabled`, `running`, `port`, `addresses`, `devices`, `error`.
  nlohmann::json status() const;

  // Draws a new code (replacing any previous one), valid CODE_TTL for CODE_ATTEMPTS entries:
  // `code` (six digits) and `expires_in` (600).
  nlohmann::json new_code();

  // For a computer without a screen: once the current code is gone (used, spent by wrong
  // entries or expired) and CODE_TTL has passed since it was drawn, draws the next one and gives
  // its record; otherwise nothing. Wrong entries thus never get more than CODE_ATTEMPTS tries per
  // CODE_TTL.
  std::optional<nlohmann::json> renew_code();

  // Reads the paired devices again from the settings file (after the user edited it): a device
  // the file no longer holds is refused from now on and never written back. False when the file
  // cannot be read; the devices in memory then stay.
  bool reload_devices();

  // The new device's token when `code` matches the current code, else nothing. Each entry uses one
  // attempt of the code; the code is forgotten on success, expiry or its last wrong entry.
  std::optional<std::string> pair(std::string_view code, std::string_view name);

  // The device record (`id`, `name`, `hash`, `created`, `last_seen`) that the token belongs to,
  // or nothing. Refreshes the record's `last_seen` when it is LAST_SEEN_STEP old.
  std::optional<nlohmann::json> check(std::string_view token);

  // The paired devices without their hash: `id`, `name`, `created`, `last_seen`.
  nlohmann::json devices() const;

  // Forgets the device of that id; an unknown id changes nothing.
  void revoke(std::string_view id);

  // Runs one bridge function for a device and gives its result as JSON text (UTF-8 kept, the
  // media server's loopback address made relative). A function the bridge does not open to phones
  // gives an error record; `init` lists the phone's functions. Throws BadArguments when the bridge
  // function throws.
  std::string call(const std::string& method, const nlohmann::json& args);
  // How a phone may call `method` (the bridge's mark).
  platform::PhoneAccess phone_access(const std::string& method) const {
    return bridge_.phone_access(method);
  }

 private:
  nlohmann::ordered_json device_list() const;
  // Changes the device list (its records only) in one settings update; `change` returns whether
  // it changed the list. A settings file that cannot be written keeps the list in memory.
  void update_devices(const std::function<bool(nlohmann::ordered_json&)>& change);

  struct Code {
    std::string text;
    std::chrono::steady_clock::time_point expiry;
    int attempts_left;
  };

  Config& config_;
  platform::ScriptBridge& bridge_;
  server::MediaServer& media_;
  const Clocks clocks_;
  const std::string address_;
  RemoteHandler handler_;

  mutable std::mutex mutex_;  // the code, the server fields and every rewrite of the device list
  std::optional<Code> code_;
  std::optional<std::chrono::steady_clock::time_point> code_drawn_;
  std::shared_ptr<server::HttpServer> server_;
  std::optional<int> port_;
  std::string error_;
};

}  // namespace corvane::remote
