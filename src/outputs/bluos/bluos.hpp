#pragma once
// Bluesound and NAD players (BluOS), driven through their HTTP API: plain GET requests to port
// 11000 by default, answered with small XML documents. Found by mDNS; the secondary members of a
// BluOS group are not listed, since their primary plays for them.

#include "outputs/family.hpp"
#include "outputs/output.hpp"
#include "platform/mdns.hpp"

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <stop_token>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace corvane::outputs {

inline constexpr std::string_view BLUOS_SERVICE = "_musc._tcp.local.";
inline constexpr int BLUOS_PORT = 11000;  // when the mDNS record gives none

struct BluosOptions {
  // Opens the mDNS browser of a search; empty: the system's Avahi daemon.
  platform::MdnsBrowserFactory browser;
  std::chrono::milliseconds resolve_timeout{3000};
  std::chrono::milliseconds info_timeout{3000};     // the SyncStatus identification
  std::chrono::milliseconds request_timeout{5000};  // every other request
  // The clock of the end-of-track grace.
  std::function<EndWatch::Clock::time_point()> now = EndWatch::Clock::now;
};

// The arguments of a request, form-encoded into its query string.
using BluosArgs = std::vector<std::pair<std::string, std::string>>;

class BluOutput : public Output {
 public:
  static constexpr double SEEK_DELAY = 1.5;

  BluOutput(std::string host, int port, std::string name, std::string model,
            BluosOptions options = {});

  const Kind& kind() const override { return kinds::BLUOS; }
  void play(const MediaRecord& media) override;
  void command(const std::string& cmd, const CommandValue& value) override;
  OutputState state() override;

  const int port;

 private:
  // GET "<path>?<args>" and the answer's XML text. Throws std::runtime_error "BluOS : ..." for a
  // failed request or an answer that is not XML.
  std::string request(std::string_view path, const BluosArgs& args = {});

  const BluosOptions options_;
  EndWatch watch_;
  std::atomic<double> duration_{0};
};

// The player at host:port, or nothing when it is no BluOS player (no answer, not XML, not a
// SyncStatus) or is the secondary member of a group.
std::shared_ptr<BluOutput> bluos_info(const std::string& host, int port,
                                      const BluosOptions& options = {});

// The players announced within `timeout` seconds, in order of address and then port. Returns
// early, with what it has, when `stop` is requested. Throws platform::MdnsError when the mDNS
// browser cannot be opened.
std::vector<std::shared_ptr<Output>> discover_bluos(double timeout = 4,
                                                    const BluosOptions& options = {},
                                                    std::stop_token stop = {});

class BluosFamily : public Family {
 public:
  explicit BluosFamily(BluosOptions options = {}) : options_(std::move(options)) {}

  std::string_view name() const override { return "bluos"; }
  std::vector<std::shared_ptr<Output>> discover(double timeout, std::stop_token stop) override {
    return discover_bluos(timeout, options_, std::move(stop));
  }

 private:
  const BluosOptions options_;
};

}  // namespace corvane::outputs
