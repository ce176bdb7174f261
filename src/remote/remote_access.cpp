/*
 * Runs the phone-facing server and keeps what pairing needs. A request enters through handler_,
 * which calls back into pair(), check() and call(): pair() trades the current code for a token,
 * check() finds the device by the token's hash, and call() passes the request to the bridge and
 * rewrites its answer. The devices live in the settings under remote_devices, while the code,
 * server, port and error are fields used under mutex_. That mutex is not recursive, so code
 * holding it must not call a method that locks it.
 */
#include "remote/remote_access.hpp"

#include "remote/machine.hpp"
#include "util/digest.hpp"
#include "util/json_text.hpp"
#include "util/language.hpp"
#include "util/log.hpp"
#include "util/random.hpp"
#include "util/text.hpp"
#include "util/time.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <utility>

namespace corvane::remote {
namespace {

using Json = nlohmann::json;
using OrderedJson = nlohmann::ordered_json;

std::string hash_of(const OrderedJson& device) {
  const auto hash = device.find("hash");
  return hash != device.end() && hash->is_string() ? hash->get<std::string>() : std::string();
}

// A device without a numeric last_seen counts as last seen at 0, so its next check() writes a
// fresh time.
double number_or_zero(const OrderedJson& device, const char* key) {
  const auto value = device.find(key);
  return value != device.end() && value->is_number() ? value->get<double>() : 0;
}

server::HttpLimits limits() {
  server::HttpLimits limits;
  limits.body_limit = MAX_BODY;
  return limits;
}

}  // namespace

std::string token_hash(std::string_view token) {
  return util::sha256_hex(token);
}

RemoteAccess::RemoteAccess(Config& config, platform::ScriptBridge& bridge,
                           server::MediaServer& media, Clocks clocks, std::string address)
    : config_(config),
      bridge_(bridge),
      media_(media),
      clocks_([&] {
        // The header leaves epoch unset, so the default is filled in before the clocks become
        // const.
        if (!clocks.epoch) clocks.epoch = [] { return util::epoch_now(); };
        return std::move(clocks);
      }()),
      address_(std::move(address)),
      handler_(*this, media) {}

RemoteAccess::~RemoteAccess() {
  stop();
}

void RemoteAccess::start(std::optional<int> port) {
  std::lock_guard lock(mutex_);
  if (server_) return;
  if (!port) {
    port = static_cast<int>(config_.integer("remote_port", 1, 65535, DEFAULT_PORT));
  }
  try {
    // server_ is assigned only if construction succeeds, so after a failure running() stays false
    // and start() can be called again.
    server_ = std::make_shared<server::HttpServer>(
        address_, *port,
        [this](const server::HttpRequest& request, server::HttpResponder& responder) {
          handler_.handle(request, responder);
        },
        false, limits(), &RemoteHandler::refuse);
  } catch (const std::exception& e) {
    error_ = tr("Port {port} indisponible : {msg}", {{"port", *port}, {"msg", e.what()}});
    throw std::runtime_error(error_);
  }
  port_ = server_->port();
  error_.clear();
  server_->start();
  keep_awake(true);
}

void RemoteAccess::stop() {
  std::shared_ptr<server::HttpServer> server;
  {
    std::lock_guard lock(mutex_);
    // Taking the pointer out under the lock lets just one of several callers stop the server, and
    // running() turns false at once.
    server = std::exchange(server_, nullptr);
    port_.reset();
  }
  if (!server) return;
  // Outside the lock: requests being served may need it before they leave.
  server->stop();
  server.reset();
  keep_awake(false);
}

bool RemoteAccess::running() const {
  std::lock_guard lock(mutex_);
  return server_ != nullptr;
}

std::optional<int> RemoteAccess::port() const {
  std::lock_guard lock(mutex_);
  return port_;
}

std::string RemoteAccess::error() const {
  std::lock_guard lock(mutex_);
  return error_;
}

nlohmann::json RemoteAccess::status() const {
  const auto enabled = config_.get("remote_enabled");
  const auto configured = static_cast<int>(config_.integer("remote_port", 1, 65535, DEFAULT_PORT));
  bool is_running;
  int port;
  std::string error;
  {
    // One lock for all three, so that they describe the same moment; the slower gathering of
    // addresses and devices waits until it is released.
    std::lock_guard lock(mutex_);
    is_running = server_ != nullptr;
    port = port_ ? *port_ : configured;
    error = error_;
  }
  return Json{{"enabled", enabled.is_boolean() && enabled.get<bool>()},
              {"running", is_running},
              {"port", port},
              {"addresses", local_addresses()},
              {"devices", devices()},
              {"error", error}};
}

nlohmann::json RemoteAccess::new_code() {
  // Padded to six digits: a draw of 4821 gives 004821.
  auto text = fmt::format("{:06d}", util::random_below(1000000));
  {
    std::lock_guard lock(mutex_);
    const auto now = clocks_.monotonic();
    code_ = Code{text, now + CODE_TTL, CODE_ATTEMPTS};
    // Kept apart from code_, which pair() clears, so that renew_code() still knows when the last
    // draw was.
    code_drawn_ = now;
  }
  return Json{{"code", std::move(text)}, {"expires_in", CODE_TTL.count()}};
}

std::optional<nlohmann::json> RemoteAccess::renew_code() {
  {
    std::lock_guard lock(mutex_);
    const auto now = clocks_.monotonic();
    if (code_ && now <= code_->expiry) return std::nullopt;
    // A code drawn at 0 s and spent at 20 s by five wrong entries is gone, yet the next draw waits
    // until 600 s.
    if (code_drawn_ && now < *code_drawn_ + CODE_TTL) return std::nullopt;
  }
  // Called after the block above has ended, because new_code() takes the lock itself.
  return new_code();
}

bool RemoteAccess::reload_devices() {
  // Under the lock: a pairing or a `last_seen` refresh must not write back the old list meanwhile.
  std::lock_guard lock(mutex_);
  return config_.reload("remote_devices");
}

std::optional<std::string> RemoteAccess::pair(std::string_view code, std::string_view name) {
  std::lock_guard lock(mutex_);
  if (!code_) return std::nullopt;
  if (clocks_.monotonic() > code_->expiry) {
    code_.reset();
    return std::nullopt;
  }
  if (!util::constant_time_equal(util::trim(code), code_->text)) {
    // Counts from 5 down to 0: the fifth wrong entry removes the code, while a right one after
    // four wrong ones still pairs.
    if (--code_->attempts_left <= 0) code_.reset();
    return std::nullopt;
  }
  // Cleared before the device is made and under the same lock, so one code cannot pair two
  // devices.
  code_.reset();
  auto token = util::random_token(32);
  auto device_name = util::first_characters(util::trim(name), MAX_NAME);
  if (device_name.empty()) device_name = tr("Appareil");
  const auto now = std::floor(clocks_.epoch());
  OrderedJson device{{"id", util::to_hex(util::random_bytes(6))},
                     {"name", std::move(device_name)},
                     {"hash", token_hash(token)},
                     {"created", static_cast<std::int64_t>(now)},
                     {"last_seen", static_cast<std::int64_t>(now)}};
  // The record holds only the hash; the token itself leaves just once, as the return value.
  // Because the record is moved into the list, this change can run a single time.
  update_devices([&](OrderedJson& list) {
    list.push_back(std::move(device));
    return true;
  });
  return token;
}

std::optional<nlohmann::json> RemoteAccess::check(std::string_view token) {
  if (token.empty()) return std::nullopt;
  const auto hash = token_hash(token);
  std::optional<OrderedJson> found;
  for (const auto& device : device_list()) {
    // A record without a text hash gives a string of no length, which cannot equal the 64 digits
    // computed from a token.
    if (util::constant_time_equal(hash, hash_of(device))) {
      found = device;
      break;
    }
  }
  if (!found) return std::nullopt;
  const auto now = std::floor(clocks_.epoch());
  // With last_seen at 1000, a call at 1300 writes nothing and one at 1301 does, which spares a
  // settings update on calls close together.
  if (now - number_or_zero(*found, "last_seen") > LAST_SEEN_STEP) {
    // Read again inside the settings update: another request may have refreshed or revoked it
    // meanwhile.
    update_devices([&](OrderedJson& list) {
      for (auto& device : list) {
        if (!util::constant_time_equal(hash, hash_of(device))) continue;
        // Returning false reports no change: another request has already written a recent time.
        if (now - number_or_zero(device, "last_seen") <= LAST_SEEN_STEP) return false;
        device["last_seen"] = static_cast<std::int64_t>(now);
        found = device;
        return true;
      }
      return false;
    });
  }
  return Json(*found);
}

nlohmann::json RemoteAccess::devices() const {
  auto result = Json::array();
  for (const auto& device : device_list()) {
    Json entry = Json::object();
    // Keys are copied by name, so the hash and whatever else a record holds stay out of the
    // answer.
    for (const auto* key : {"id", "name", "created", "last_seen"}) {
      if (const auto value = device.find(key); value != device.end()) entry[key] = *value;
    }
    // The list may have been written by other hands than pairing's: its names are cut the same.
    if (const auto name = entry.find("name"); name != entry.end() && name->is_string())
      *name = util::first_characters(name->get_ref<const std::string&>(), MAX_NAME);
    result.push_back(std::move(entry));
  }
  return result;
}

void RemoteAccess::revoke(std::string_view id) {
  update_devices([id](OrderedJson& list) {
    OrderedJson kept = OrderedJson::array();
    for (auto& device : list) {
      const auto device_id = device.find("id");
      // A record whose id is missing or is not text never matches.
      if (device_id != device.end() && device_id->is_string() &&
          device_id->get<std::string>() == id) {
        continue;
      }
      kept.push_back(std::move(device));
    }
    if (kept.size() == list.size()) return false;
    list = std::move(kept);
    return true;
  });
}

std::string RemoteAccess::call(const std::string& method, const nlohmann::json& args) {
  if (bridge_.phone_access(method) == platform::PhoneAccess::none) {
    return util::json_text(Json{{"error", tr("Fonction disponible seulement sur le PC")}});
  }
  std::string text;
  try {
    if (method == "init") {
      // Only init is handled here as a JSON value, since its record is edited; other answers pass
      // through as text.
      Json result = bridge_.call(method, args);
      if (result.is_object()) {
        if (const auto settings = result.find("settings");
            settings != result.end() && settings->is_object()) {
          for (const auto key : PRIVATE_KEYS) settings->erase(std::string(key));
        }
        result["remote"] = true;
        result["functions"] = bridge_.phone_function_names();
      }
      text = util::json_text(result);
    } else {
      text = bridge_.call_text(method, args);
    }
  } catch (const std::exception& e) {
    // Every function but `log_event` turns its own failures into error records: what escapes
    // is a call whose arguments the function could not take.
    throw BadArguments(e.what());
  }
  // Addresses on the computer's loopback become paths on the remote server itself. One pass, in
  // place (the text only shrinks): a list of many tracks holds hundreds of thousands of addresses,
  // and a second copy of a whole-library answer would double what each call holds.
  const auto base = media_.base_url() + "/";
  // `to` is where the next kept byte goes, `from` the first byte not yet handled. With a base of
  // 22 characters found at 10, the slash lands at 10, `to` becomes 11 and `from` 32. Writes stay
  // below `from`, so the search sees untouched text, and std::copy allows the overlap because it
  // moves bytes towards the front.
  std::size_t to = 0;
  std::size_t from = 0;
  for (auto at = text.find(base); at != std::string::npos; at = text.find(base, from)) {
    if (to != from) std::copy(text.begin() + from, text.begin() + at, text.begin() + to);
    to += at - from;
    text[to++] = '/';
    from = at + base.size();
  }
  if (to != from) std::copy(text.begin() + from, text.end(), text.begin() + to);
  // In that example a text of 100 characters ends up with 11 + 68 = 79.
  text.resize(to + (text.size() - from));
  return text;
}

nlohmann::ordered_json RemoteAccess::device_list() const {
  auto list = config_.get("remote_devices");
  if (!list.is_array()) return OrderedJson::array();
  OrderedJson records = OrderedJson::array();
  for (auto& device : list) {
    if (device.is_object()) records.push_back(std::move(device));
  }
  return records;
}

void RemoteAccess::update_devices(const std::function<bool(nlohmann::ordered_json&)>& change) {
  try {
    config_.update("remote_devices", [&](OrderedJson& value) {
      // A stored value that is not a list counts as no device; its non-records are dropped.
      OrderedJson list = OrderedJson::array();
      if (value.is_array()) {
        for (auto& device : value)
          if (device.is_object()) list.push_back(std::move(device));
      }
      const bool changed = change(list);
      value = std::move(list);
      return changed;
    });
  } catch (const ConfigError& e) {
    // Logged and not rethrown: pair() still gives its token and check() still accepts the device
    // when the write fails.
    log().warning("Appareils jumelés non enregistrés : {}", e.what());
  }
}

}  // namespace corvane::remote
