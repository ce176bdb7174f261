/*
 * Finds UPnP devices on the local network, reads their XML descriptions and sends them SOAP
 * actions. ssdp_search gathers description URLs, fetch_descriptions downloads them on worker
 * threads, and parse_description turns each text into services with absolute control URLs, which
 * parse_renderer narrows to renderers. soap_call then wraps soap_envelope, the HTTP exchange and
 * read_answer or fault_code for one action; didl builds the metadata text for one item. The
 * functions keep no state between calls, and the HTTP requests built here take their limits from
 * device_limits.
 */
#include "outputs/upnp.hpp"

#include "outputs/output.hpp"
#include "platform/network.hpp"
#include "util/log.hpp"
#include "util/text.hpp"
#include "util/thread_name.hpp"
#include "util/utf8.hpp"

#include <fmt/format.h>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/multicast.hpp>
#include <boost/asio/ip/udp.hpp>
#include <pugixml.hpp>

#include <algorithm>
#include <array>
#include <atomic>
#include <charconv>
#include <cmath>
#include <memory>
#include <sstream>
#include <thread>

namespace corvane::outputs::upnp {
namespace {

namespace ip = boost::asio::ip;

using util::trim;

// The result is a view into `name`, so it lives only as long as that text; "s:Body" gives "Body",
// and a name without a colon comes back whole.
std::string_view local_name(std::string_view name) {
  const auto colon = name.rfind(':');
  return colon == std::string_view::npos ? name : name.substr(colon + 1);
}

// Removes the namespace prefix of every element name below (and including) `node`.
void strip_namespaces(pugi::xml_node node) {
  // Walks the tree in document order without recursion, so a deeply nested reply cannot exhaust
  // the stack.
  for (pugi::xml_node n = node; n;) {
    if (n.type() == pugi::node_element) {
      const std::string_view name = n.name();
      const auto local = local_name(name);
      // The copy is needed: `local` points into the name that set_name replaces, and it must be
      // null-terminated.
      if (local.size() != name.size()) n.set_name(std::string(local).c_str());
    }
    if (n.first_child()) {
      n = n.first_child();
      continue;
    }
    while (n && n != node && !n.next_sibling()) n = n.parent();
    // Climbing stops at `node` itself, so its siblings are never visited.
    if (!n || n == node) break;
    n = n.next_sibling();
  }
}

// False for malformed text and also for text without any element, such as an empty reply. UTF-8 is
// forced rather than detected from the content.
bool parse(pugi::xml_document& doc, std::string_view xml) {
  return static_cast<bool>(
      doc.load_buffer(xml.data(), xml.size(), pugi::parse_default, pugi::encoding_utf8));
}

// Searches the descendants depth first and gives the first match; `node` itself is not tested.
// Names are compared as written, so callers strip the namespaces first.
pugi::xml_node find_any(pugi::xml_node node, std::string_view name) {
  return node.find_node(
      [name](pugi::xml_node n) { return n.type() == pugi::node_element && name == n.name(); });
}

// Takes the first text or CDATA child only. A missing element is a null node and reads as an empty
// string, which lets callers chain child() lookups without testing each one.
std::string text_of(pugi::xml_node node) {
  return std::string(trim(node.child_value()));
}

// The text of an element, child elements included (a UPnP answer element holds escaped text).
std::string inner_text(pugi::xml_node node) {
  std::string text;
  // Joins the element's own text and CDATA pieces, untrimmed. Nested elements are not descended
  // into; read_answer gives each of them its own entry.
  for (pugi::xml_node child : node.children()) {
    if (child.type() == pugi::node_pcdata || child.type() == pugi::node_cdata)
      text += child.value();
  }
  return text;
}

// Appends because pugixml may deliver one document in several chunks.
struct StringWriter : pugi::xml_writer {
  std::string text;
  void write(const void* data, std::size_t size) override {
    text.append(static_cast<const char*>(data), size);
  }
};

// format_raw leaves out indentation and line breaks, so the result adds no whitespace around
// values. Callers pass only the flags that differ, such as format_no_declaration for DIDL.
std::string serialize(const pugi::xml_document& doc, unsigned flags) {
  StringWriter writer;
  doc.save(writer, "", flags | pugi::format_raw, pugi::encoding_utf8);
  return writer.text;
}

}  // namespace

// The same duration bounds connecting, silence and the whole exchange, so a device that trickles
// bytes cannot hold a request past `timeout`.
platform::HttpLimits device_limits(std::chrono::milliseconds timeout, std::size_t max_body) {
  platform::HttpLimits limits;
  limits.connect_timeout = timeout;
  limits.read_timeout = timeout;
  limits.total_timeout = timeout;
  limits.max_body = max_body;
  limits.max_redirects = 0;
  limits.use_proxy = false;
  return limits;
}

// The empty line at the end closes the request and must stay. MX lets devices delay their answers
// by up to 2 seconds, so a shorter search can miss some of them.
std::string ssdp_request(std::string_view search_target) {
  return fmt::format(
      "M-SEARCH * HTTP/1.1\r\nHOST: 239.255.255.250:1900\r\nMAN: \"ssdp:discover\"\r\nMX: 2\r\n"
      "ST: {}\r\n\r\n",
      search_target);
}

std::optional<std::string> ssdp_location(std::string_view answer) {
  const std::string text = util::valid_utf8(answer);
  std::istringstream lines(text);
  std::string line;
  while (std::getline(lines, line)) {
    // Splits at the first colon only, so the colons inside the URL stay in the value.
    const auto colon = line.find(':');
    if (colon == std::string::npos) continue;
    std::string name;
    for (char c : std::string_view(line).substr(0, colon)) {
      // Blanks are dropped from the header name, so "Location :" is recognised too.
      if (c != ' ' && c != '\t') name += c;
    }
    if (util::ascii_lower(name) != "location") continue;
    const std::string value(trim(std::string_view(line).substr(colon + 1)));
    if (value.starts_with("http://")) return value;
    return std::nullopt;
  }
  return std::nullopt;
}

// The comparison is between texts and ssdp_search passes a numeric address, so a location naming
// its host by a DNS name is refused even if it resolves to the sender.
bool location_allowed(std::string_view location, std::string_view sender) {
  const std::string host = url_host(location);
  return !host.empty() && host == sender && is_local(host);
}

namespace {

// The IPv4 addresses to search from: the one asked for, else every interface that is up and
// carries multicast (loopback aside); none known: the one the system's routing picks.
std::vector<std::string> search_addresses(const SsdpOptions& options) {
  // Returned without checking; a malformed address shows up as an error when ssdp_search parses
  // it.
  if (!options.interface_address.empty()) return {options.interface_address};
  std::vector<std::string> addresses;
  try {
    for (const auto& i : platform::network_interfaces()) {
      if (i.up && i.multicast && !i.loopback &&
          std::find(addresses.begin(), addresses.end(), i.ipv4) == addresses.end())
        addresses.push_back(i.ipv4);
    }
  } catch (const std::exception& e) {
    log().info("SSDP : interfaces illisibles ({}), recherche par la route du système", e.what());
  }
  // An empty entry tells ssdp_search to skip the interface choice and the bind. It also means the
  // list is never empty, so at least one send is attempted.
  if (addresses.empty()) addresses.emplace_back();
  return addresses;
}

}  // namespace

// Everything runs on the calling thread: the receive handlers execute inside io.run_for, so they
// fill `found` without a lock. The time-out starts after the requests are sent; zero or a negative
// value sends them but collects nothing.
std::vector<std::string> ssdp_search(std::string_view search_target, double timeout,
                                     const SsdpOptions& options, std::stop_token stop) {
  boost::asio::io_context io;
  const std::string request = ssdp_request(search_target);
  const ip::udp::endpoint group(ip::make_address_v4(std::string(SSDP_ADDR)), SSDP_PORT);

  // One socket per interface, each sending the request twice; the search fails only when no
  // interface could send it.
  std::vector<std::unique_ptr<ip::udp::socket>> sockets;
  // Kept from the first interface that fails, and reported only if no socket is left at the end.
  boost::system::error_code first_error;
  for (const auto& address : search_addresses(options)) {
    auto socket = std::make_unique<ip::udp::socket>(io);
    boost::system::error_code ec;
    socket->open(ip::udp::v4(), ec);
    // Each step runs only while `ec` is clear, so the first failure skips the rest and its error
    // is the one kept.
    if (!ec) socket->set_option(ip::multicast::hops(2), ec);
    if (!ec && !address.empty()) {
      const auto local = ip::make_address_v4(address, ec);
      if (!ec) socket->set_option(ip::multicast::outbound_interface(local), ec);
      // Port 0 lets the system pick a free port; devices answer straight to it, so the multicast
      // group need not be joined.
      if (!ec) socket->bind({local, 0}, ec);
    }
    // UDP may lose a datagram, hence the second copy. A device that answers both is listed once,
    // thanks to the duplicate test in the receive handler.
    for (int i = 0; i < 2 && !ec; ++i) socket->send_to(boost::asio::buffer(request), group, 0, ec);
    if (ec) {
      if (!first_error) first_error = ec;
      continue;
    }
    sockets.push_back(std::move(socket));
  }
  if (sockets.empty()) throw std::runtime_error("SSDP : " + first_error.message());

  std::vector<std::string> found;
  // Must stay at a fixed address while a receive is pending, since the operation writes into
  // `buffer` and `sender`; that is why the receivers are held by unique_ptr and not by value.
  // 65507 bytes is the largest UDP payload over IPv4, so no answer is truncated.
  struct Receiver {
    ip::udp::socket* socket;
    std::unique_ptr<std::array<char, 65507>> buffer = std::make_unique<std::array<char, 65507>>();
    ip::udp::endpoint sender;
    std::function<void()> receive;
  };
  std::vector<std::unique_ptr<Receiver>> receivers;
  for (const auto& socket : sockets) {
    auto r = std::make_unique<Receiver>();
    r->socket = socket.get();
    // Starts one receive, whose handler starts the next, so each socket has a single receive
    // pending at a time. The raw `r` is valid because `receivers` outlives the last handler.
    r->receive = [&found, r = r.get()] {
      r->socket->async_receive_from(
          boost::asio::buffer(*r->buffer), r->sender,
          [&found, r](const boost::system::error_code& error, std::size_t size) {
            // Any error, including the cancellation caused by closing the socket, ends this
            // socket's chain. When all chains have ended, the context runs out of work and the
            // waiting loop stops early.
            if (error) return;
            auto location = ssdp_location(std::string_view(r->buffer->data(), size));
            if (location && found.size() < MAX_LOCATIONS &&
                location_allowed(*location, r->sender.address().to_string()) &&
                std::find(found.begin(), found.end(), *location) == found.end())
              found.push_back(std::move(*location));
            r->receive();
          });
    };
    r->receive();
    receivers.push_back(std::move(r));
  }
  // The wait runs in slices so that a stop request ends it within one of them.
  const auto deadline =
      std::chrono::steady_clock::now() +
      std::chrono::milliseconds(static_cast<long long>(std::max(0.0, timeout) * 1000));
  while (!stop.stop_requested() && !io.stopped()) {
    const auto left = deadline - std::chrono::steady_clock::now();
    if (left <= std::chrono::steady_clock::duration::zero()) break;
    io.run_for(std::min<std::chrono::steady_clock::duration>(left, std::chrono::milliseconds(100)));
  }
  boost::system::error_code ec;
  for (const auto& socket : sockets) socket->close(ec);
  // Without the restart, poll would do nothing on a context that had already stopped.
  io.restart();
  io.poll();  // lets the cancelled receives finish before their buffers go
  return found;
}

// The text after the last colon is taken as the version and ignored. A `type` equal to `kind`,
// with no version, therefore does not match.
bool service_is(std::string_view type, std::string_view kind) {
  const auto colon = type.rfind(':');
  if (colon == std::string_view::npos) return false;
  return type.substr(0, colon) == kind;
}

std::optional<Service> Description::service(std::string_view kind) const {
  // Walks backwards so that the last match in document order wins, embedded devices included.
  for (auto it = services.rbegin(); it != services.rend(); ++it) {
    if (service_is(it->type, kind)) return *it;
  }
  return std::nullopt;
}

std::string url_host(std::string_view url) {
  const auto scheme = url.find("://");
  if (scheme == std::string_view::npos) return {};
  std::string_view rest = url.substr(scheme + 3);
  rest = rest.substr(0, rest.find_first_of("/?#"));
  if (const auto at = rest.rfind('@'); at != std::string_view::npos) rest.remove_prefix(at + 1);
  // An IPv6 literal is full of colons, so it is cut at its bracket: "[::1]:80" gives "::1". With
  // no closing bracket the count is huge and substr stops at the end of the text.
  if (rest.starts_with('[')) return std::string(rest.substr(1, rest.find(']') - 1));
  return std::string(rest.substr(0, rest.find(':')));
}

std::optional<RendererDescription> parse_renderer(std::string_view xml, std::string_view location) {
  const auto d = parse_description(xml, location);
  if (!d) return std::nullopt;
  auto avt = d->service(AVT);
  if (!avt) return std::nullopt;
  RendererDescription r;
  r.yxc = d->yxc;
  // The location stands in for a missing UDN so that the renderer still has an identifier.
  r.udn = d->udn.empty() ? std::string(location) : d->udn;
  r.name = d->friendly_name.empty() ? d->host : d->friendly_name;
  r.manufacturer = d->manufacturer;
  r.model = d->model;
  r.avt = std::move(*avt);
  r.rc = d->service(RC);
  r.host = d->host;
  return r;
}

// An absolute reference is returned as is, one starting with "/" replaces the base's path, and any
// other is placed in the base's directory. Segments such as ".." are not collapsed.
std::string resolve_url(std::string_view base, std::string_view reference) {
  reference = trim(reference);
  if (reference.starts_with("http://") || reference.starts_with("https://"))
    return std::string(reference);
  const auto scheme = base.find("://");
  if (scheme == std::string_view::npos) return std::string(reference);
  // The search starts after "://" so that its slashes are not taken for the path.
  const auto path_start = base.find('/', scheme + 3);
  const std::string_view origin = base.substr(0, path_start);
  if (reference.starts_with('/')) return std::string(origin) + std::string(reference);
  std::string_view dir =
      path_start == std::string_view::npos ? std::string_view("/") : base.substr(path_start);
  dir = dir.substr(0, dir.find_first_of("?#"));
  dir = dir.substr(0, dir.rfind('/') + 1);
  return std::string(origin) + std::string(dir) + std::string(reference);
}

std::optional<XmlRecord> read_xml_record(std::string_view xml) {
  pugi::xml_document doc;
  if (!parse(doc, xml) || !doc.document_element()) return std::nullopt;
  const pugi::xml_node root = doc.document_element();
  XmlRecord record;
  record.root = local_name(root.name());
  // Attribute names go in as written, prefix included, unlike the element names.
  for (const pugi::xml_attribute attribute : root.attributes())
    record.attributes.emplace(attribute.name(), attribute.value());
  for (const pugi::xml_node child : root.children()) {
    if (child.type() != pugi::node_element) continue;
    // emplace leaves an existing key alone, which is what makes the first child of a name win.
    record.children.emplace(local_name(child.name()), text_of(child));
  }
  return record;
}

bool names_sonos(std::string_view text) {
  return util::casefold(text).find("sonos") != std::string::npos;
}

std::optional<Description> parse_description(std::string_view xml, std::string_view location) {
  pugi::xml_document doc;
  if (!parse(doc, xml)) return std::nullopt;
  // Must come before the lookups below, which compare bare names; a prefixed "x:device" would
  // otherwise be missed.
  strip_namespaces(doc.document_element());
  const pugi::xml_node root = doc.document_element();
  const pugi::xml_node device = root.child("device");
  if (!device) return std::nullopt;
  Description d;
  d.location = std::string(location);
  d.host = url_host(location);
  const std::string url_base = text_of(root.child("URLBase"));
  // Relative control URLs are resolved against this base, so it must be set before the services
  // are read.
  d.base_url = url_base.empty() ? d.location : url_base;
  d.device_type = text_of(device.child("deviceType"));
  d.udn = text_of(device.child("UDN"));
  d.friendly_name = text_of(device.child("friendlyName"));
  d.manufacturer = text_of(device.child("manufacturer"));
  d.model = text_of(device.child("modelName"));
  for (pugi::xml_node child : device.children()) {
    // Text-only and empty elements pass, because their first child has no children of its own; a
    // list whose first entry has content is left out.
    if (child.type() == pugi::node_element && !child.first_child().first_child())
      d.fields.emplace(child.name(), text_of(child));
  }
  for (pugi::xpath_node found : device.select_nodes(".//service")) {
    const pugi::xml_node service = found.node();
    const std::string type = text_of(service.child("serviceType"));
    const std::string control = text_of(service.child("controlURL"));
    // A full type such as "urn:schemas-upnp-org:service:AVTransport:1" has four colons; one with
    // fewer than three is dropped, as is a service that has no control URL.
    if (control.empty() || std::count(type.begin(), type.end(), ':') < 3) continue;
    d.services.push_back({type, resolve_url(d.base_url, control)});
  }
  // Searched from the root, since these elements need not be inside the device element. The
  // fallback base is the location, not URLBase.
  if (const auto yxc = find_any(root, "X_yxcControlURL")) {
    const std::string base = text_of(find_any(root, "X_URLBase"));
    d.yxc = resolve_url(base.empty() ? d.location : base, text_of(yxc));
  }
  return d;
}

// The base class is initialised first, so the message is formatted while `action` and `code` still
// hold their text, before they are moved into the members.
SoapFault::SoapFault(std::string_view label, std::string action, std::string code)
    : std::runtime_error(fmt::format("{} {} : erreur {}", label, action, code)),
      action_(std::move(action)),
      code_(std::move(code)) {}

// Building the envelope as a tree lets pugixml escape the values: DIDL text passed as an argument
// goes out with "<" as "&lt;", so callers must hand it over unescaped.
std::string soap_envelope(std::string_view service_type, std::string_view action,
                          const SoapArgs& args) {
  pugi::xml_document doc;
  auto declaration = doc.append_child(pugi::node_declaration);
  declaration.append_attribute("version") = "1.0";
  declaration.append_attribute("encoding") = "utf-8";
  auto envelope = doc.append_child("s:Envelope");
  envelope.append_attribute("xmlns:s") = "http://schemas.xmlsoap.org/soap/envelope/";
  envelope.append_attribute("s:encodingStyle") = "http://schemas.xmlsoap.org/soap/encoding/";
  auto call = envelope.append_child("s:Body").append_child(fmt::format("u:{}", action).c_str());
  call.append_attribute("xmlns:u") = std::string(service_type).c_str();
  for (const auto& [name, value] : args) {
    auto element = call.append_child(name.c_str());
    // An empty argument still gets its element, only without a text node, so the device sees the
    // full argument list.
    if (!value.empty()) element.append_child(pugi::node_pcdata).set_value(value.c_str());
  }
  return serialize(doc, 0);
}

std::optional<std::string> fault_code(std::string_view xml) {
  pugi::xml_document doc;
  if (!parse(doc, xml)) return std::nullopt;
  strip_namespaces(doc.document_element());
  const auto code = find_any(doc, "errorCode");
  if (!code) return std::nullopt;
  std::string text = text_of(code);
  // An empty errorCode counts as none, so soap_call falls back to the HTTP status.
  if (text.empty()) return std::nullopt;
  return text;
}

SoapAnswer read_answer(std::string_view xml) {
  pugi::xml_document doc;
  if (!parse(doc, xml)) throw std::runtime_error("réponse illisible");
  strip_namespaces(doc.document_element());
  SoapAnswer answer;
  for (pugi::xpath_node found : doc.select_nodes("//*")) {
    const pugi::xml_node node = found.node();
    // The parser has already undone one level of escaping, so metadata carried as text comes out
    // as XML ready to be parsed again. The first element of a name wins.
    answer.emplace(node.name(), inner_text(node));
  }
  return answer;
}

SoapAnswer soap_call(platform::HttpClient& http, const Service& service, std::string_view action,
                     const SoapArgs& args, std::string_view label, SoapLimits limits) {
  platform::HttpRequest request;
  request.method = "POST";
  request.url = service.control_url;
  request.body = soap_envelope(service.type, action, args);
  request.headers = {{"Content-Type", "text/xml; charset=\"utf-8\""},
                     {"SOAPACTION", fmt::format("\"{}#{}\"", service.type, action)}};
  request.limits = device_limits(limits.timeout);
  const platform::HttpResponse response = http.perform(request);
  if (!response.ok()) {
    // Only the first 4096 bytes are searched for the errorCode. A body cut in the middle of an
    // element no longer parses, and the HTTP status is used as the code instead.
    const std::string_view body = std::string_view(response.body)
                                      .substr(0, std::min<std::size_t>(response.body.size(), 4096));
    const auto code = fault_code(body);
    // A 500 reply with errorCode 701 gives the code "701"; a 500 reply without one gives "500".
    throw SoapFault(label, std::string(action), code ? *code : std::to_string(response.status));
  }
  // Only the reading of the answer is wrapped, so that its error names the family and the action;
  // errors thrown by the request pass through unchanged.
  try {
    return read_answer(response.body);
  } catch (const std::runtime_error&) {
    throw std::runtime_error(fmt::format("{} {} : réponse illisible", label, action));
  }
}

std::string fetch_xml(platform::HttpClient& http, const std::string& url,
                      std::chrono::milliseconds timeout, std::stop_token stop) {
  platform::HttpRequest request;
  request.url = url;
  request.limits = device_limits(timeout);
  request.stop = std::move(stop);
  return platform::require_success(http.perform(request)).body;
}

std::vector<std::optional<std::string>> fetch_descriptions(
    const std::vector<std::string>& locations, std::chrono::milliseconds timeout,
    std::stop_token stop) {
  std::vector<std::optional<std::string>> texts(locations.size());
  // Each worker takes the next index atomically, so no two write the same slot of `texts` and the
  // vector needs no lock. It is sized beforehand and must not grow while they run.
  std::atomic<std::size_t> next{0};
  // Devices that accept and never answer hold a worker each for `timeout`: the whole pass gets
  // twice that, so a search ends in bounded time whatever the network holds.
  const auto deadline = std::chrono::steady_clock::now() + 2 * timeout;
  const auto work = [&] {
    util::name_this_thread("upnp-describe");
    platform::HttpClient http("Corvane");
    for (std::size_t i = next++; i < locations.size() && !stop.stop_requested(); i = next++) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) break;
      try {
        // A fetch gets no more than the time left. With a 3 second `timeout` the pass ends at 6
        // seconds, so a fetch started at 5 seconds has 1 second.
        texts[i] = fetch_xml(http, locations[i], std::min(timeout, left), stop);
      } catch (const std::exception&) {
        // A device whose description cannot be read is left out.
      }
    }
  };
  {
    // The scope matters: leaving it destroys the jthreads, which joins them, so `texts` is
    // complete before it is returned and the locals captured by reference outlive the workers. No
    // locations means no threads.
    std::vector<std::jthread> workers;
    for (std::size_t i = 0; i < std::min(locations.size(), DESCRIPTION_FETCHES); ++i)
      workers.emplace_back(work);
  }
  return texts;
}

std::string didl(const DidlItem& item) {
  pugi::xml_document doc;
  auto root = doc.append_child("DIDL-Lite");
  root.append_attribute("xmlns") = "urn:schemas-upnp-org:metadata-1-0/DIDL-Lite/";
  root.append_attribute("xmlns:dc") = "http://purl.org/dc/elements/1.1/";
  root.append_attribute("xmlns:upnp") = "urn:schemas-upnp-org:metadata-1-0/upnp/";
  auto node = root.append_child("item");
  node.append_attribute("id") = item.id.c_str();
  node.append_attribute("parentID") = item.parent_id.c_str();
  node.append_attribute("restricted") = item.restricted.c_str();
  // Returns the new element so that the caller can add attributes. An empty value still writes the
  // element, whereas an unset optional field writes none.
  const auto text = [&node](const char* name, const std::string& value) {
    auto element = node.append_child(name);
    if (!value.empty()) element.append_child(pugi::node_pcdata).set_value(value.c_str());
    return element;
  };
  text("dc:title", item.title);
  if (item.artist) {
    text("upnp:artist", *item.artist);
    text("dc:creator", *item.artist);
  }
  if (item.album) text("upnp:album", *item.album);
  if (item.album_art) text("upnp:albumArtURI", *item.album_art);
  text("upnp:class", item.upnp_class);
  if (item.url) {
    auto res = text("res", *item.url);
    res.append_attribute("protocolInfo") = fmt::format("http-get:*:{}:*", item.mime).c_str();
    // hms drops the fraction, so ".000" is a fixed ending: 205.7 seconds becomes "0:03:25.000".
    if (item.duration > 0) res.append_attribute("duration") = (hms(item.duration) + ".000").c_str();
  }
  if (item.desc) {
    auto desc = text("desc", item.desc->second);
    desc.append_attribute("id") = "cdudn";
    desc.append_attribute("nameSpace") = item.desc->first.c_str();
  }
  return serialize(doc, pugi::format_no_declaration);
}

std::string hms(double seconds) {
  // NaN, infinities and negative values become 0 before the cast, which is undefined for a value
  // that does not fit an integer.
  long long whole = std::isfinite(seconds) && seconds > 0 ? static_cast<long long>(seconds) : 0;
  // Hours are neither padded nor wrapped at a day: 3725 gives "1:02:05" and 90000 gives
  // "25:00:00".
  return fmt::format("{}:{:02}:{:02}", whole / 3600, whole / 60 % 60, whole % 60);
}

int seconds_of(std::string_view text) {
  // Only the shape differs from the other families' reading: three whole numbers.
  if (std::count(text.begin(), text.end(), ':') != 2) return 0;
  // Signs, fractions and words are refused, so "0:03:25.000" gives 0, not 205.
  if (!std::all_of(text.begin(), text.end(),
                   [](char c) { return c == ':' || (c >= '0' && c <= '9'); }))
    return 0;
  const double total = seconds_from_device(text);
  // Clamped before the cast because a long run of digits can exceed what an int holds; the bound
  // is 2^30.
  return static_cast<int>(std::clamp(total, -1073741824.0, 1073741824.0));
}

}  // namespace corvane::outputs::upnp
