#pragma once
// Generic UPnP AV media renderers (televisions, amplifiers, network players) and Yamaha MusicCast
// devices, on the shared UPnP layer: found by SSDP, one track at a time through AVTransport and
// RenderingControl with DIDL-Lite metadata. The same search yields the LinkPlay devices
// (linkplay.hpp), recognised by a probe of their own API.

#include "outputs/family.hpp"
#include "outputs/linkplay/linkplay.hpp"
#include "outputs/output.hpp"
#include "outputs/upnp.hpp"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

namespace corvane::outputs {

inline constexpr std::string_view RENDERER = "urn:schemas-upnp-org:device:MediaRenderer:1";
inline constexpr std::string_view AVT = "urn:schemas-upnp-org:service:AVTransport";
inline constexpr std::string_view RC = "urn:schemas-upnp-org:service:RenderingControl";

// What a renderer's description tells.
struct RendererDescription {
  std::string yxc;   // the Yamaha Extended Control base URL, or empty
  std::string udn;   // or the location when the description has none
  std::string name;  // the friendly name, or the location's host
  std::string manufacturer;
  std::string model;
  upnp::Service avt;
  std::optional<upnp::Service> rc;
  std::string host;
};

// The description record of a renderer; nothing when the text is not XML, has no root device or
// no AVTransport service.
std::optional<RendererDescription> parse_renderer(std::string_view xml, std::string_view location);

// The DIDL-Lite text of the track of a media record.
std::string didl(const MediaRecord& media);

struct DlnaOptions {
  std::chrono::milliseconds soap_timeout{5000};
  std::chrono::milliseconds description_timeout{3000};
  std::chrono::milliseconds power_timeout{3000};  // the MusicCast power-on request
  upnp::SsdpOptions ssdp;
  LinkPlayOptions linkplay;
};

class DlnaOutput : public Output {
 public:
  static constexpr double LOAD_POLL = 0.3;
  static constexpr double LOAD_WAIT = 10;

  explicit DlnaOutput(const RendererDescription& d, DlnaOptions options = {});

  const Kind& kind() const override { return kinds::DLNA; }
  void play(const MediaRecord& media) override;
  void command(const std::string& cmd, const CommandValue& value) override;
  OutputState state() override;

 protected:
  upnp::SoapAnswer soap(const upnp::Service& service, std::string_view action,
                        const upnp::SoapArgs& args);

  const DlnaOptions options_;

 private:
  const upnp::Service avt_;
  const std::optional<upnp::Service> rc_;
  std::atomic<double> duration_{0};
  // Odd while play() runs; each play() adds two. A state read that began under another value
  // (an answer about the track before) tells nothing of the end of this one.
  std::atomic<std::uint64_t> generation_{0};
  std::atomic<bool> seen_playing_{false};
  std::atomic<bool> user_stop_{false};
};

// A MusicCast device: woken from standby through Yamaha Extended Control before it plays.
class MusicCastOutput : public DlnaOutput {
 public:
  MusicCastOutput(const RendererDescription& d, DlnaOptions options = {});

  const Kind& kind() const override { return kinds::MUSICCAST; }
  void play(const MediaRecord& media) override;

  const std::string yxc;
};

// A renderer as the device it is: MusicCast when it has a Yamaha Extended Control URL, LinkPlay
// when its host answers the LinkPlay probe, else a generic renderer.
std::shared_ptr<Output> classify_renderer(const RendererDescription& d,
                                          const DlnaOptions& options = {});

// The renderers answering the search within `timeout` seconds, in the order of their answers,
// Sonos speakers left out, each as a DlnaOutput, MusicCastOutput or LinkPlayOutput. Throws
// std::runtime_error when the search cannot be sent.
std::vector<std::shared_ptr<Output>> discover_dlna(double timeout, const DlnaOptions& options = {},
                                                   std::stop_token stop = {});

// The renderers as a family of the registry: the generic ones, MusicCast and LinkPlay.
class DlnaFamily : public Family {
 public:
  explicit DlnaFamily(DlnaOptions options = {}) : options_(std::move(options)) {}

  std::string_view name() const override { return "dlna"; }
  std::vector<std::shared_ptr<Output>> discover(double timeout, std::stop_token stop) override {
    return discover_dlna(timeout, options_, std::move(stop));
  }

 private:
  const DlnaOptions options_;
};

}  // namespace corvane::outputs
