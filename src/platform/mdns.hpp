#pragma once
// Services announced by multicast DNS on the local network: browse a service type, resolve one
// instance to its addresses, port and TXT record. The real browser asks the system's Avahi daemon
// (over D-Bus); tests hand the families a browser of their own through MdnsBrowserFactory.

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

namespace corvane::platform {

// The browser could not be opened or could not browse (no daemon, a refused request). The
// message is for the user.
class MdnsError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

enum class MdnsChange {
  added,    // the instance is announced for the first time
  updated,  // announced again (on another interface or protocol)
  removed,  // withdrawn everywhere it was announced
};

// What an instance resolves to.
struct MdnsInstance {
  std::vector<std::string> addresses;  // as text ("10.0.0.5", "fe80::1"), in the order they came
  std::uint16_t port = 0;
  std::map<std::string, std::string> txt;  // "key=value" items; a key alone has an empty value
};

class MdnsBrowser {
 public:
  // Called on the browser's own thread, never after close() has returned. It must not call the
  // browser back.
  using Notice = std::function<void(MdnsChange change, const std::string& instance)>;

  virtual ~MdnsBrowser() = default;

  // Starts browsing `type` ("_musc._tcp.local." or "_musc._tcp"): every instance seen and
  // withdrawn is reported to `notice` until close(). Throws MdnsError.
  virtual void browse(std::string_view type, Notice notice) = 0;
  // The instance `name` of `type` as it answers within `limit`; nothing when it does not answer
  // in time or `stop` is requested first. Never throws for an instance that does not answer.
  virtual std::optional<MdnsInstance> resolve(std::string_view name, std::string_view type,
                                              std::chrono::milliseconds limit,
                                              std::stop_token stop = {}) = 0;
  // Ends every browse and waits until no notice runs. Later calls do nothing.
  virtual void close() = 0;
};

// Opens a browser. Throws MdnsError.
using MdnsBrowserFactory = std::function<std::unique_ptr<MdnsBrowser>()>;

// A browser on the Avahi daemon named by the system bus (DBUS_SYSTEM_BUS_ADDRESS or the
// system's). Its notices run on a thread of its own ("mdns"), which close() stops and joins.
// Throws MdnsError, with Avahi's reason, when the daemon cannot be reached.
std::unique_ptr<MdnsBrowser> open_avahi_browser();

// "_musc._tcp.local." as Avahi takes it: the service type and its domain ("local" when given,
// else empty for the daemon's default).
struct MdnsServiceType {
  std::string type;
  std::string domain;
};
MdnsServiceType split_service_type(std::string_view type);

}  // namespace corvane::platform
