/*
 * Drives network players over HTTP, with commands sent as GET requests and answers read as XML.
 * Discovery gathers mDNS names for a set time, resolves them to local IPv4 endpoints and asks each
 * endpoint for its identity, which yields the output objects. From then on an output sends its
 * commands and status reads through one request method that turns failures into a uniform error.
 * Playing, stopping and status reads share an end watch, which tells a track that ran out from
 * other stops, so the order of its calls around the requests matters.
 */
#include "outputs/bluos/bluos.hpp"

#include "outputs/upnp.hpp"
#include "platform/http_client.hpp"
#include "platform/network.hpp"
#include "util/utf8.hpp"

#include <pugixml.hpp>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <condition_variable>
#include <mutex>
#include <set>
#include <thread>

namespace corvane::outputs {
namespace {

using Endpoint = std::pair<std::string, int>;  // address text, port

// GET "http://host:port/<path>?<args>": the answer's body. Throws what the client throws
// (platform::HttpError) for no answer, a time-out, an answer past MAX_XML or an error status.
std::string get(const std::string& host, int port, std::string_view path, const BluosArgs& args,
                std::chrono::milliseconds timeout) {
  // A bare IPv6 address needs brackets in a URL.
  const std::string authority = host.find(':') != std::string::npos ? "[" + host + "]" : host;
  std::string url = "http://" + authority + ":" + std::to_string(port) + "/" + std::string(path);
  if (!args.empty()) url += "?" + platform::form_encode(args);
  platform::HttpClient http("Corvane");
  return platform::require_success(http.get(url, {}, upnp::device_limits(timeout))).body;
}

// The document of an answer; nothing when it is not XML.
bool parse(pugi::xml_document& doc, const std::string& text) {
  // The encoding is fixed as UTF-8, so one named in the XML declaration has no effect. load_buffer
  // copies the text, so the document does not depend on it afterwards.
  return static_cast<bool>(
      doc.load_buffer(text.data(), text.size(), pugi::parse_default, pugi::encoding_utf8));
}

// A child's text as a number of seconds; 0 when missing or malformed.
double number_child(pugi::xml_node node, const char* name) {
  const std::string_view text = node.child_value(name);
  double value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // The whole text must be a number: "12.5" gives 12.5, but "12s" gives 0. from_chars also accepts
  // "inf" and "nan", hence the finiteness test.
  if (error != std::errc() || end != text.data() + text.size() || !std::isfinite(value)) return 0;
  return value;
}

// The volume child: an optional "-" and digits, not negative; anything else tells no volume.
std::optional<int> volume_child(pugi::xml_node node) {
  std::string_view text = node.child_value("volume");
  const std::string_view digits = text.starts_with('-') ? text.substr(1) : text;
  if (digits.empty() ||
      !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }))
    return std::nullopt;
  int value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // "35" gives 35, while "-1" passes the digit test and is turned away here, as is a number too
  // large for an int.
  if (error != std::errc() || end != text.data() + text.size() || value < 0) return std::nullopt;
  return value;
}

// The space goes in only when both parts are present, so a lone brand or model has no stray blank.
std::string joined(std::string_view brand, std::string_view model) {
  if (brand.empty() || model.empty()) return std::string(brand) + std::string(model);
  return std::string(brand) + " " + std::string(model);
}

// The first IPv4 address of a resolved instance that lies on the local network.
std::optional<std::string> local_ipv4(const platform::MdnsInstance& instance) {
  for (const auto& address : instance.addresses) {
    if (platform::is_ipv4(address) && platform::is_local(address)) return address;
  }
  return std::nullopt;
}

}  // namespace

// Members are initialized in the order of their declaration, so options_ must be declared before
// watch_. `now` is read from options_ because the parameter has already been moved from.
BluOutput::BluOutput(std::string host, int port, std::string name, std::string model,
                     BluosOptions options)
    : Output("bluos:" + host + ":" + std::to_string(port), std::move(name), host, std::move(model)),
      port(port),
      options_(std::move(options)),
      watch_(EndWatch::GRACE, options_.now) {}

// Returns the text rather than the document, once it is known to parse and to have a root element.
// A caller that needs values parses it again.
std::string BluOutput::request(std::string_view path, const BluosArgs& args) {
  std::string body;
  try {
    body = get(host, port, path, args, options_.request_timeout);
  } catch (const std::exception& e) {
    throw std::runtime_error("BluOS : " + std::string(e.what()));
  }
  pugi::xml_document doc;
  if (!parse(doc, body) || !doc.document_element())
    throw std::runtime_error("BluOS : réponse illisible");
  return body;
}

void BluOutput::play(const MediaRecord& media) {
  {
    // State reads that began before the new track, or while it is being sent, tell nothing of it.
    EndWatch::Starting starting(watch_);
    // Kept for state(), which falls back on it when the player reports no length.
    duration_ = media.duration;
    request("Play", {{"url", media.url.value_or("")}});
  }
  // A start within the first second is not worth a seek. Otherwise the calling thread sleeps for
  // SEEK_DELAY seconds before the seek is sent, by which time the Starting scope has closed.
  if (media.position > 1) {
    std::this_thread::sleep_for(
        std::chrono::milliseconds(static_cast<long long>(SEEK_DELAY * 1000)));
    request("Play", {{"seek", std::to_string(clamped(media.position, 0, 1 << 30))}});
  }
}

void BluOutput::command(const std::string& cmd, const CommandValue& value) {
  if (cmd == "pause") {
    request("Pause");
  } else if (cmd == "play") {
    request("Play");
  } else if (cmd == "stop") {
    // Noted before the request goes out, so that a status read running at the same time cannot see
    // the player stopped before the order is known.
    watch_.stop_ordered();
    request("Stop");
  } else if (cmd == "seek") {
    request("Play", {{"seek", std::to_string(clamped(number_of(value, cmd), 0, 1 << 30))}});
  } else if (cmd == "volume") {
    request("Volume", {{"level", std::to_string(clamped(number_of(value, cmd), 0, 100))}});
  } else {
    throw unknown_command(cmd);
  }
}

OutputState BluOutput::state() {
  // Taken before the request: if a new track starts while the answer is on its way, the older
  // generation marks that answer as out of date.
  const auto generation = watch_.generation();
  const std::string answer = request("Status");
  pugi::xml_document doc;
  // The result needs no check, since request() has already parsed the same text.
  parse(doc, answer);
  const pugi::xml_node status = doc.document_element();
  const std::string text = util::ascii_lower(status.child_value("state"));
  OutputState s;
  // Only a literal "stop" counts as stopped here. An unknown state is shown as "stopped" below,
  // yet reaches the watch as neither playing nor stopped.
  s.ended = watch_.update(text == "play" || text == "stream", text == "stop", generation);
  if (text == "play" || text == "stream") {
    s.state = "playing";
  } else if (text == "pause") {
    s.state = "paused";
  } else if (text == "connecting") {
    s.state = "loading";
  } else {
    s.state = "stopped";
  }
  s.position = number_child(status, "secs");
  s.duration = number_child(status, "totlen");
  // Zero stands for a missing, malformed or truly zero length alike; all three give way to the
  // length from the last play().
  if (s.duration == 0) s.duration = duration_;
  s.volume = volume_child(status);
  return s;
}

// Identifies the player at an endpoint, or returns null when there is no answer, the XML is not a
// SyncStatus or the player is a secondary. Failures are swallowed so that one silent device does
// not end a discovery.
std::shared_ptr<BluOutput> bluos_info(const std::string& host, int port,
                                      const BluosOptions& options) {
  std::string body;
  try {
    body = get(host, port, "SyncStatus", {}, options.info_timeout);
  } catch (const std::exception&) {
    return nullptr;
  }
  pugi::xml_document doc;
  if (!parse(doc, body)) return nullptr;
  const pugi::xml_node sync = doc.document_element();
  // A secondary member of a group names its primary.
  if (std::string_view(sync.name()) != "SyncStatus" || sync.child("master")) return nullptr;
  std::string name = sync.attribute("name").value();
  if (name.empty()) name = host;
  return std::make_shared<BluOutput>(
      host, port, std::move(name),
      joined(sync.attribute("brand").value(), sync.attribute("modelName").value()), options);
}

std::vector<std::shared_ptr<Output>> discover_bluos(double timeout, const BluosOptions& options,
                                                    std::stop_token stop) {
  // Declared before the browser, so they outlive its notices.
  std::mutex names_mutex;
  // Guarded by names_mutex, as notices may arrive on another thread. The set drops repeated names,
  // and a name stays even if its removal is announced later.
  std::set<std::string> names;
  const auto browser = options.browser ? options.browser() : platform::open_avahi_browser();
  browser->browse(BLUOS_SERVICE, [&](platform::MdnsChange change, const std::string& name) {
    if (change == platform::MdnsChange::removed) return;
    std::lock_guard lock(names_mutex);
    names.insert(name);
  });
  {
    std::mutex wait_mutex;
    std::condition_variable_any never;
    std::unique_lock lock(wait_mutex);
    // The predicate is never true, so only the time limit or a stop request ends the wait. A
    // timeout of 5 waits 5 seconds, -1 does not wait and 7200 is cut to 3600.
    never.wait_for(lock, stop,
                   std::chrono::duration<double>(timeout > 0 ? std::min(timeout, 3600.0) : 0.0),
                   [] { return false; });
  }
  std::vector<std::string> found;
  {
    // The names are copied so that the slow resolving below runs without the lock and does not
    // hold up notices.
    std::lock_guard lock(names_mutex);
    found.assign(names.begin(), names.end());
  }
  // Two names that resolve to the same address and port become one entry, so a player is asked
  // only once.
  std::set<Endpoint> endpoints;  // in order of address text, then port
  for (const auto& name : found) {
    if (stop.stop_requested()) break;
    const auto instance = browser->resolve(name, BLUOS_SERVICE, options.resolve_timeout, stop);
    if (!instance) continue;
    if (auto address = local_ipv4(*instance))
      endpoints.emplace(std::move(*address), instance->port == 0 ? BLUOS_PORT : instance->port);
  }
  browser->close();
  std::vector<std::shared_ptr<Output>> players;
  for (const auto& [address, port] : endpoints) {
    // A stop during the earlier steps leaves the list empty; one that comes here keeps the players
    // found so far.
    if (stop.stop_requested()) break;
    if (auto player = bluos_info(address, port, options)) players.push_back(std::move(player));
  }
  return players;
}

}  // namespace corvane::outputs
