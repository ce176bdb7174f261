#pragma once
// WiiM and other LinkPlay devices, driven through their own HTTP API: one GET of
// "/httpapi.asp?command=<command>" per action. Newer devices answer over HTTPS with a certificate
// of their own (accepted unverified, for this device API only), older ones over plain HTTP.

#include "outputs/output.hpp"
#include "outputs/upnp.hpp"

#include <nlohmann/json.hpp>

#include <atomic>
#include <optional>
#include <string>
#include <string_view>

namespace corvane::outputs {

struct LinkPlayOptions {
  double probe_timeout = 1;  // seconds per scheme
};

struct LinkPlayAnswer {
  std::string text;
  std::string scheme;  // "https" or "http"
};

// The command encoded for the query: letters, digits and ":/._-~" kept, the rest %XX.
std::string linkplay_encode(std::string_view command);

// Sends one command; with `scheme` only that scheme is tried, else "https" then "http". Throws
// std::runtime_error "adresse hors du réseau local" for a host that is not local (before any
// request), "LinkPlay : <last failure>" when every scheme failed.
LinkPlayAnswer linkplay_get(const std::string& host, const std::string& command, double timeout = 4,
                            const std::string& scheme = {});

// The device's status with "scheme" added, or nothing when `host` is no LinkPlay device.
std::optional<nlohmann::json> linkplay_probe(const std::string& host,
                                             const LinkPlayOptions& options = {});

class LinkPlayOutput : public Output {
 public:
  static constexpr double SEEK_DELAY = 1.5;

  LinkPlayOutput(const upnp::RendererDescription& d, const nlohmann::json& status);

  const Kind& kind() const override { return kinds::LINKPLAY; }
  void play(const MediaRecord& media) override;
  void command(const std::string& cmd, const CommandValue& value) override;
  OutputState state() override;

  const std::string scheme;

 private:
  std::string send(const std::string& command);

  EndWatch watch_;
  std::atomic<double> duration_{0};
};

}  // namespace corvane::outputs
