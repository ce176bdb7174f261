#pragma once
// The UPnP pieces shared by every speaker family that speaks it (Sonos, DLNA renderers,
// MusicCast): SSDP search, device descriptions, SOAP actions with their faults, DIDL-Lite
// metadata. Every read from a device is bounded in size (MAX_XML) and in time.

#include "platform/http_client.hpp"

#include <chrono>
#include <cstddef>
#include <map>
#include <optional>
#include <stdexcept>
#include <stop_token>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace corvane::outputs::upnp {

// The most bytes read from any device reply; a longer reply is refused.
inline constexpr std::size_t MAX_XML = 524288;
inline constexpr std::string_view SSDP_ADDR = "239.255.255.250";
inline constexpr unsigned short SSDP_PORT = 1900;
inline constexpr std::string_view RENDERER = "urn:schemas-upnp-org:device:MediaRenderer:1";
inline constexpr std::string_view AVT = "urn:schemas-upnp-org:service:AVTransport";
inline constexpr std::string_view RC = "urn:schemas-upnp-org:service:RenderingControl";
inline constexpr std::string_view GRC = "urn:schemas-upnp-org:service:GroupRenderingControl";
// The most devices one search lists; answers past it are ignored.
inline constexpr std::size_t MAX_LOCATIONS = 64;
// Descriptions fetched at once during a search.
inline constexpr std::size_t DESCRIPTION_FETCHES = 8;

struct SsdpOptions {
  // The IPv4 address of the interface to search on; empty: every interface that is up and
  // carries multicast (loopback aside), or the one the system's routing picks when none is.
  std::string interface_address;
};

// The M-SEARCH request for a search target.
std::string ssdp_request(std::string_view search_target);
// The LOCATION of one search answer when it is an "http://" URL, else nothing.
std::optional<std::string> ssdp_location(std::string_view answer);
// Whether an answer from `sender` may name `location`: the URL's host is the sender itself, on a
// local network. A device names only its own description; anything else (a public host, our own
// loopback ports) is not fetched.
bool location_allowed(std::string_view location, std::string_view sender);
// The LOCATION URLs of the devices that answer `search_target` within `timeout` seconds, in order
// of first answer, without repeats, at most MAX_LOCATIONS, each allowed by location_allowed. Runs
// on the calling thread and returns early when `stop` is requested. Throws std::runtime_error when
// the request can be sent on no interface (no network).
std::vector<std::string> ssdp_search(std::string_view search_target, double timeout = 3,
                                     const SsdpOptions& options = {}, std::stop_token stop = {});

// A service of a device: its full type and its absolute control URL.
struct Service {
  std::string type;
  std::string control_url;
};

// True when `type` is `kind` with a version ("urn:...:AVTransport:2" is of kind
// "urn:...:AVTransport").
bool service_is(std::string_view type, std::string_view kind);

// What a device description tells of its root device.
struct Description {
  std::string location;
  std::string host;         // the host of the location URL
  std::string base_url;     // URLBase, or the location
  std::string device_type;  // of the root device
  std::string udn;          // as written, e.g. "uuid:RINCON_..."
  std::string friendly_name;
  std::string manufacturer;
  std::string model;
  // The simple text children of the root device ("roomName", ...), names without namespace.
  std::map<std::string, std::string, std::less<>> fields;
  // Every service with a control URL, embedded devices included, in document order.
  std::vector<Service> services;
  // The Yamaha Extended Control base URL, or empty.
  std::string yxc;

  // The last service of that kind (see service_is), or nothing.
  std::optional<Service> service(std::string_view kind) const;
};

// A small XML answer of a device's own API: the root element's name and attributes, and the
// text of each child element, names without namespace (the first child of a name wins).
struct XmlRecord {
  std::string root;
  std::map<std::string, std::string, std::less<>> attributes;
  std::map<std::string, std::string, std::less<>> children;
};
// Nothing when the text is not XML. Entities other than XML's own are never expanded.
std::optional<XmlRecord> read_xml_record(std::string_view xml);

// Whether a manufacturer or a vendor property names Sonos (any case): those speakers are driven
// through their own control, never as another family's device.
bool names_sonos(std::string_view text);

// Reads a description; nothing when the text is not XML or has no root device.
std::optional<Description> parse_description(std::string_view xml, std::string_view location);

// What a media renderer's description tells.
struct RendererDescription {
  std::string yxc;   // the Yamaha Extended Control base URL, or empty
  std::string udn;   // or the location when the description has none
  std::string name;  // the friendly name, or the location's host
  std::string manufacturer;
  std::string model;
  Service avt;
  std::optional<Service> rc;
  std::string host;
};

// The description record of a renderer; nothing when the text is not XML, has no root device or
// no AVTransport service.
std::optional<RendererDescription> parse_renderer(std::string_view xml, std::string_view location);

// Resolves a (possibly relative) URL against an absolute "http://" base.
std::string resolve_url(std::string_view base, std::string_view reference);
// The host of an "http://host[:port]/..." URL, or empty.
std::string url_host(std::string_view url);

// A device's answer to an action: its elements' texts by name without namespace, at any depth
// (the first of a name wins).
using SoapAnswer = std::map<std::string, std::string, std::less<>>;
using SoapArgs = std::vector<std::pair<std::string, std::string>>;

// An action that the device refused with a UPnP fault: `code` is its errorCode ("701", "711"), or
// the HTTP status when the answer carries none. what() reads "<label> <action> : erreur <code>".
class SoapFault : public std::runtime_error {
 public:
  SoapFault(std::string_view label, std::string action, std::string code);
  const std::string& action() const noexcept { return action_; }
  const std::string& code() const noexcept { return code_; }

 private:
  std::string action_;
  std::string code_;
};

// The envelope of one action, arguments in order.
std::string soap_envelope(std::string_view service_type, std::string_view action,
                          const SoapArgs& args);
// The errorCode of a fault answer, or nothing.
std::optional<std::string> fault_code(std::string_view xml);
// All elements of a SOAP answer by name. Throws std::runtime_error for text that is not XML.
SoapAnswer read_answer(std::string_view xml);

struct SoapLimits {
  std::chrono::milliseconds timeout{5000};
};

// Sends one action and reads its answer. `label` names the family in messages ("Sonos", "DLNA").
// Throws SoapFault, platform::TransferError (no answer, time-out, answer past MAX_XML) or
// std::runtime_error (an answer that is not XML).
SoapAnswer soap_call(platform::HttpClient& http, const Service& service, std::string_view action,
                     const SoapArgs& args, std::string_view label, SoapLimits limits = {});

// The limits of every request to a device: one time-out for connection, silence and the whole
// exchange, no redirect, never through a proxy (devices are on the local network).
platform::HttpLimits device_limits(std::chrono::milliseconds timeout,
                                   std::size_t max_body = MAX_XML);

// Fetches a description (GET, at most MAX_XML bytes). Throws platform::HttpError.
std::string fetch_xml(platform::HttpClient& http, const std::string& url,
                      std::chrono::milliseconds timeout, std::stop_token stop = {});
// The descriptions at `locations`, in their order, DESCRIPTION_FETCHES at a time on threads of
// their own ("upnp-describe", joined before it returns), all within twice `timeout`; nothing for
// a location that fails, that `stop` cut short or that the pass had no time left for.
std::vector<std::optional<std::string>> fetch_descriptions(
    const std::vector<std::string>& locations, std::chrono::milliseconds timeout,
    std::stop_token stop = {});

// One DIDL-Lite item. Each family gives its own identifiers.
struct DidlItem {
  std::string id;
  std::string parent_id;
  std::string restricted = "1";
  std::string title;
  std::optional<std::string> artist;  // upnp:artist and dc:creator
  std::optional<std::string> album;
  std::optional<std::string> album_art;
  std::string upnp_class = "object.item.audioItem.musicTrack";
  std::optional<std::string> url;  // the one resource
  std::string mime = "audio/mpeg";
  double duration = 0;  // written on the resource when above 0
  // A vendor descriptor: its nameSpace and text (id "cdudn").
  std::optional<std::pair<std::string, std::string>> desc;
};

// The DIDL-Lite text of one item: one line, no XML declaration.
std::string didl(const DidlItem& item);

// "H:MM:SS" from seconds, truncated, never below 0 (205.7 gives "0:03:25").
std::string hms(double seconds);
// Seconds of an "H:MM:SS" text: exactly three whole numbers; anything else gives 0.
int seconds_of(std::string_view text);

}  // namespace corvane::outputs::upnp
