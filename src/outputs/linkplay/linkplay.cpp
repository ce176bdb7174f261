/*
 * Turns playback actions into HTTP GETs to a LinkPlay device and its JSON status back into an
 * output state. A probe records the scheme that answered under "scheme" in the status; the
 * constructor reads it from there, so later commands go straight to that scheme. Starting a track,
 * ordering a stop and reading the state share one end watch, which separates a track that ran out
 * from one that was stopped or replaced.
 */
#include "outputs/linkplay/linkplay.hpp"

#include "platform/http_client.hpp"
#include "util/json_read.hpp"
#include "util/language.hpp"
#include "util/url_text.hpp"
#include "util/utf8.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <thread>

namespace corvane::outputs {
namespace {

using nlohmann::json;

// A member of a device's answer as text: strings as they are, numbers written out, else empty.
std::string member_text(const json& object, const char* name) {
  const auto it = object.find(name);
  if (it == object.end()) return {};
  if (it->is_string()) return it->get<std::string>();
  if (it->is_number()) return it->dump();
  return {};
}

// A member holding a number (LinkPlay sends them as texts); 0 when missing or malformed.
double member_number(const json& object, const char* name) {
  const std::string text = member_text(object, name);
  double value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // The text must be a number to its last character: "120" gives 120, "120 ms" gives 0. An
  // infinity or NaN also parses, hence the finite check.
  if (error != std::errc() || end != text.data() + text.size() || !std::isfinite(value)) return 0;
  return value;
}

std::string url_host_part(const std::string& host) {
  // A bare IPv6 address needs brackets in a URL; "address:port" stays as it is.
  return std::count(host.begin(), host.end(), ':') > 1 ? "[" + host + "]" : host;
}

}  // namespace

std::string linkplay_encode(std::string_view command) {
  // The marks "?", "&" and "=" of a track's URL are escaped, so "a?b=1&c" travels as
  // "a%3Fb%3D1%26c" and stays inside the one "command" parameter.
  return util::percent_encode(command, ":/._-~");
}

LinkPlayAnswer linkplay_get(const std::string& host, const std::string& command, double timeout,
                            const std::string& scheme) {
  if (!is_local(host)) throw std::runtime_error(tr("adresse hors du réseau local"));
  const std::vector<std::string> schemes =
      scheme.empty() ? std::vector<std::string>{"https", "http"} : std::vector{scheme};
  auto limits =
      upnp::device_limits(std::chrono::milliseconds(static_cast<long long>(timeout * 1000)));
  // The device's own certificate is accepted as it is: this one device API only.
  limits.verify_tls = false;
  platform::HttpClient http("Corvane");
  std::string failure;
  for (const auto& s : schemes) {
    try {
      const auto response = platform::require_success(http.get(
          s + "://" + url_host_part(host) + "/httpapi.asp?command=" + linkplay_encode(command), {},
          limits));
      // The scheme goes back with the text so that the caller can stay on it.
      return {util::valid_utf8(response.body), s};
    } catch (const std::exception& e) {
      failure = e.what();
    }
  }
  throw std::runtime_error("LinkPlay : " + failure);
}

std::optional<json> linkplay_probe(const std::string& host, const LinkPlayOptions& options) {
  try {
    const auto answer = linkplay_get(host, "getStatusEx", options.probe_timeout);
    auto status = util::read_json(answer.text);
    // Another web server may answer with JSON too; one of these two members is required before the
    // host counts as LinkPlay.
    if (!status || !status->is_object() ||
        (!status->contains("uuid") && !status->contains("DeviceName")))
      return std::nullopt;
    (*status)["scheme"] = answer.scheme;
    return status;
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

// The status wins over the UPnP description for each label. Without "project", manufacturer and
// model are joined by a space only when both are known. Any scheme but "http", or none, becomes
// "https".
LinkPlayOutput::LinkPlayOutput(const upnp::RendererDescription& d, const json& status)
    : Output(
          "linkplay:" + (member_text(status, "uuid").empty() ? d.udn : member_text(status, "uuid")),
          member_text(status, "DeviceName").empty() ? d.name : member_text(status, "DeviceName"),
          d.host,
          member_text(status, "project").empty()
              ? (d.manufacturer.empty() || d.model.empty() ? d.manufacturer + d.model
                                                           : d.manufacturer + " " + d.model)
              : member_text(status, "project")),
      scheme(member_text(status, "scheme") == "http" ? "http" : "https") {}

std::string LinkPlayOutput::send(const std::string& command) {
  // The scheme is never empty here, so a failed command is not tried again over the other one.
  return linkplay_get(host, command, 4, scheme).text;
}

void LinkPlayOutput::play(const MediaRecord& media) {
  // Held until the function returns or throws, through the wait and the seek too, so a state read
  // crossing the start cannot report the end of the track before.
  const EndWatch::Starting starting(watch_);
  // Kept for state(), which falls back on it when the device gives no length.
  duration_ = media.duration;
  send("setPlayerCmd:play:" + media.url.value_or(""));
  // The seek goes out only after the delay, which blocks the calling thread; a start at 1 second
  // or less skips both.
  if (media.position > 1) {
    std::this_thread::sleep_for(
        std::chrono::milliseconds(static_cast<long long>(SEEK_DELAY * 1000)));
    send("setPlayerCmd:seek:" + std::to_string(clamped(media.position, 0, 1 << 30)));
  }
}

void LinkPlayOutput::command(const std::string& cmd, const CommandValue& value) {
  if (cmd == "pause") {
    send("setPlayerCmd:pause");
  } else if (cmd == "play") {
    // The device's "play" form carries a URL, which this command does not have.
    send("setPlayerCmd:resume");
  } else if (cmd == "stop") {
    // Marked before sending: a state read between the two steps would otherwise take the stop for
    // the track's end.
    watch_.stop_ordered();
    send("setPlayerCmd:stop");
  } else if (cmd == "seek") {
    send("setPlayerCmd:seek:" + std::to_string(clamped(number_of(value, cmd), 0, 1 << 30)));
  } else if (cmd == "volume") {
    send("setPlayerCmd:vol:" + std::to_string(clamped(number_of(value, cmd), 0, 100)));
  } else {
    throw unknown_command(cmd);
  }
}

OutputState LinkPlayOutput::state() {
  // Taken before the request: if a new track starts while the answer is on its way, the numbers
  // differ and the answer gives no end.
  const std::uint64_t generation = watch_.generation();
  const auto status = util::read_json(send("getPlayerStatus"));
  if (!status || !status->is_object()) throw std::runtime_error("LinkPlay : réponse illisible");
  const std::string text = util::ascii_lower(member_text(*status, "status"));
  OutputState s;
  // Empty and "none" count as stopped for the end. An unknown word is shown as "stopped" below but
  // never ends a track.
  s.ended =
      watch_.update(text == "play", text == "stop" || text == "none" || text.empty(), generation);
  if (text == "play") {
    s.state = "playing";
  } else if (text == "load" || text == "loading") {
    s.state = "loading";
  } else if (text == "pause") {
    s.state = "paused";
  } else {
    s.state = "stopped";
  }
  // The device counts in milliseconds: "61500" is 61.5 s.
  s.position = member_number(*status, "curpos") / 1000;
  s.duration = member_number(*status, "totlen") / 1000;
  if (s.duration == 0) s.duration = duration_;
  // Nine digits at most keep std::stoi within an int; with other text the volume stays absent.
  const std::string vol = member_text(*status, "vol");
  if (!vol.empty() && vol.size() <= 9 &&
      std::all_of(vol.begin(), vol.end(), [](char c) { return c >= '0' && c <= '9'; }))
    s.volume = std::stoi(vol);
  return s;
}

}  // namespace corvane::outputs
