/*
 * Finds UPnP AV renderers and plays one track at a time on them over SOAP. A search turns SSDP
 * answers into description texts, then parsed renderers, then outputs of the class that
 * classification picks. Playback runs stop, load, start and, for a resumed track, a wait and a
 * seek. State is polled with separate requests, so a poll can overlap a new track; the end watch,
 * shared by play, the stop command and the poll, carries a generation number to tell the two
 * apart.
 */
#include "outputs/dlna/dlna.hpp"

#include "util/log.hpp"
#include "util/thread_name.hpp"
#include "util/utf8.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <future>
#include <thread>

namespace corvane::outputs {
namespace {

constexpr std::string_view LABEL = "DLNA";

// An empty part leaves no stray space: "Acme" with no model gives "Acme", and two empty parts give
// "".
std::string joined_model(const std::string& manufacturer, const std::string& model) {
  if (manufacturer.empty()) return model;
  if (model.empty()) return manufacturer;
  return manufacturer + " " + model;
}

void pause_for(double seconds) {
  std::this_thread::sleep_for(std::chrono::milliseconds(static_cast<long long>(seconds * 1000)));
}

// A missing element reads as empty text, so an incomplete answer does not throw here.
std::string answer_text(const upnp::SoapAnswer& answer, std::string_view name) {
  const auto it = answer.find(name);
  return it == answer.end() ? std::string() : it->second;
}

}  // namespace

std::string didl(const MediaRecord& media) {
  upnp::DidlItem item;
  item.id = "corvane";
  item.parent_id = "0";
  item.title = media.title;
  item.artist = media.artist;
  item.album = media.album;
  item.album_art = media.cover;
  item.url = media.url.value_or("");
  item.mime = media.mime.value_or("audio/mpeg");
  item.duration = media.duration;
  return upnp::didl(item);
}

DlnaOutput::DlnaOutput(const upnp::RendererDescription& d, DlnaOptions options)
    : Output("dlna:" + d.udn, d.name, d.host, joined_model(d.manufacturer, d.model)),
      options_(std::move(options)),
      avt_(d.avt),
      rc_(d.rc) {}

upnp::SoapAnswer DlnaOutput::soap(const upnp::Service& service, std::string_view action,
                                  const upnp::SoapArgs& args) {
  platform::HttpClient http("Corvane");  // one per call: calls may come from several threads
  return upnp::soap_call(http, service, action, args, LABEL, {options_.soap_timeout});
}

void DlnaOutput::play(const MediaRecord& media) {
  // Held until the function returns or throws, so the Stop, the load wait and the seek all count
  // as part of the start.
  const EndWatch::Starting starting(watch_);
  // Fallback for state() when the renderer reports a duration of zero.
  duration_ = media.duration;
  try {
    soap(avt_, "Stop", {{"InstanceID", "0"}});
  } catch (const std::exception&) {
    // A renderer with nothing loaded may refuse it.
  }
  // Unlike the Stop above, a failure from here on reaches the caller.
  soap(avt_, "SetAVTransportURI",
       {{"InstanceID", "0"},
        {"CurrentURI", media.url.value_or("")},
        {"CurrentURIMetaData", didl(media)}});
  soap(avt_, "Play", {{"InstanceID", "0"}, {"Speed", "1"}});
  // Positions up to one second play from the beginning, which avoids the wait and the seek.
  if (media.position > 1) {
    const auto deadline = std::chrono::steady_clock::now() +
                          std::chrono::milliseconds(static_cast<long long>(LOAD_WAIT * 1000));
    // The seek waits for PLAYING, polled every 0.3 s. After 10 s it is sent anyway; a poll that
    // throws ends play() with the track already started.
    while (std::chrono::steady_clock::now() < deadline) {
      const auto info = soap(avt_, "GetTransportInfo", {{"InstanceID", "0"}});
      if (answer_text(info, "CurrentTransportState") == "PLAYING") break;
      pause_for(LOAD_POLL);
    }
    soap(avt_, "Seek",
         {{"InstanceID", "0"}, {"Unit", "REL_TIME"}, {"Target", upnp::hms(media.position)}});
  }
}

void DlnaOutput::command(const std::string& cmd, const CommandValue& value) {
  if (cmd == "pause") {
    soap(avt_, "Pause", {{"InstanceID", "0"}});
  } else if (cmd == "play") {
    soap(avt_, "Play", {{"InstanceID", "0"}, {"Speed", "1"}});
  } else if (cmd == "stop") {
    // Told before the request goes out, so a poll that sees STOPPED right after it finds the order
    // already noted.
    watch_.stop_ordered();
    soap(avt_, "Stop", {{"InstanceID", "0"}});
  } else if (cmd == "seek") {
    soap(avt_, "Seek",
         {{"InstanceID", "0"}, {"Unit", "REL_TIME"}, {"Target", upnp::hms(number_of(value, cmd))}});
  } else if (cmd == "volume") {
    // Without RenderingControl the volume command is dropped silently, but only after its value
    // has been read.
    const int volume = clamped(number_of(value, cmd), 0, 100);
    if (!rc_) return;
    soap(*rc_, "SetVolume",
         {{"InstanceID", "0"}, {"Channel", "Master"}, {"DesiredVolume", std::to_string(volume)}});
  } else {
    throw unknown_command(cmd);
  }
}

OutputState DlnaOutput::state() {
  // Taken before the first request: read later, it could pair a STOPPED belonging to the old track
  // with the generation of the new one.
  const std::uint64_t generation = watch_.generation();
  const auto transport = soap(avt_, "GetTransportInfo", {{"InstanceID", "0"}});
  const auto position = soap(avt_, "GetPositionInfo", {{"InstanceID", "0"}});
  OutputState s;
  const std::string state = answer_text(transport, "CurrentTransportState");
  s.position = seconds_from_device(answer_text(position, "RelTime"));
  s.duration = seconds_from_device(answer_text(position, "TrackDuration"));
  if (s.duration == 0) s.duration = duration_;
  if (rc_) {
    // Volume is optional, so its failure keeps the rest of the state; a failure of the two
    // requests above throws.
    try {
      const auto volume = soap(*rc_, "GetVolume", {{"InstanceID", "0"}, {"Channel", "Master"}});
      const std::string text = answer_text(volume, "CurrentVolume");
      int v = 0;
      const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), v);
      // The whole text must be a number: "42" gives 42 and "130" gives 100, while "42%" or an
      // empty text leaves the volume unset.
      if (!text.empty() && error == std::errc() && end == text.data() + text.size())
        s.volume = std::clamp(v, 0, 100);
    } catch (const std::exception&) {
      // No volume then.
    }
  }
  // Only an answer read wholly after the track started speaks of it.
  s.ended = watch_.update(state == "PLAYING", state == "STOPPED" || state == "NO_MEDIA_PRESENT",
                          generation);
  // An unknown or missing transport state is shown as "stopped", yet the watch above was not told
  // of a stop.
  if (state == "PLAYING") {
    s.state = "playing";
  } else if (state == "TRANSITIONING") {
    s.state = "loading";
  } else if (state == "PAUSED_PLAYBACK") {
    s.state = "paused";
  } else {
    s.state = "stopped";
  }
  return s;
}

MusicCastOutput::MusicCastOutput(const upnp::RendererDescription& d, DlnaOptions options)
    : DlnaOutput(d, std::move(options)), yxc(d.yxc) {}

void MusicCastOutput::play(const MediaRecord& media) {
  // A failed power-on is only logged, since a device that is already on can still play.
  try {
    platform::HttpClient http("Corvane");
    http.get(yxc + "main/setPower?power=on", {}, upnp::device_limits(options_.power_timeout));
  } catch (const std::exception& e) {
    log().info("MusicCast {} : mise en marche sans réponse ({})", name(), e.what());
  }
  DlnaOutput::play(media);
}

std::shared_ptr<Output> classify_renderer(const upnp::RendererDescription& d,
                                          const DlnaOptions& options) {
  // The description settles MusicCast without any request; the LinkPlay probe has to ask the host,
  // so it comes second.
  if (!d.yxc.empty()) return std::make_shared<MusicCastOutput>(d, options);
  if (auto status = linkplay_probe(d.host, options.linkplay))
    return std::make_shared<LinkPlayOutput>(d, *status);
  return std::make_shared<DlnaOutput>(d, options);
}

std::vector<std::shared_ptr<Output>> discover_dlna(double timeout, const DlnaOptions& options,
                                                   std::stop_token stop) {
  const auto locations = upnp::ssdp_search(upnp::RENDERER, timeout, options.ssdp, stop);
  const auto texts = upnp::fetch_descriptions(locations, options.description_timeout, stop);
  std::vector<upnp::RendererDescription> renderers;
  for (std::size_t i = 0; i < locations.size(); ++i) {
    // A renderer that cannot be read is not listed.
    if (!texts[i]) continue;
    auto r = upnp::parse_renderer(*texts[i], locations[i]);
    if (!r || upnp::names_sonos(r->manufacturer)) continue;
    renderers.push_back(std::move(*r));
  }
  if (stop.stop_requested()) return {};
  // Classification probes each renderer's own API: all at once, each on a thread of its own.
  std::vector<std::future<std::shared_ptr<Output>>> results;
  // Destroying this vector joins the threads before the function returns, so `options`, captured
  // by reference, outlives them.
  std::vector<std::jthread> threads;
  for (const auto& r : renderers) {
    std::promise<std::shared_ptr<Output>> promise;
    results.push_back(promise.get_future());
    threads.emplace_back([r, &options, promise = std::move(promise)]() mutable {
      util::name_this_thread("dlna-classify");
      try {
        promise.set_value(classify_renderer(r, options));
      } catch (...) {
        promise.set_exception(std::current_exception());
      }
    });
  }
  std::vector<std::shared_ptr<Output>> found;
  // One deadline for all results, not ten seconds each. Once it has passed, finished results are
  // still collected and late ones skipped.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  for (auto& result : results) {
    if (result.wait_until(deadline) != std::future_status::ready) continue;
    // A classification that threw drops its renderer alone.
    try {
      found.push_back(result.get());
    } catch (const std::exception&) {
    }
  }
  return found;  // the probes are bounded by their time-outs: the threads are joined here
}

}  // namespace corvane::outputs
