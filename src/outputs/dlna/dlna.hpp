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

  explicit DlnaOutput(const upnp::RendererDescription& d, DlnaOptions options = {});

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
  // A renderer reports the end at once: no grace after a new track. A state read begun before
  // or while a track starts tells nothing of its end.
  EndWatch watch_{0};
};

// A MusicCast device: woken from standby through Yamaha Extended Control before it plays.
class MusicCastOutput : public DlnaOutput {
 public:
  MusicCastOutput(const upnp::RendererDescription& d, DlnaOptions options = {});

  const Kind& kind() const override { return kinds::MUSICCAST; }
  void play(const MediaRecord& media) override;

  const std::string yxc;
};

// A renderer as the device it is: MusicCast when it has a Yamaha Extended Control URL, LinkPlay
// when its host answers the LinkPlay probe, else a generic renderer.
std::shared_ptr<Output> classify_renderer(const upnp::RendererDescription& d,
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
