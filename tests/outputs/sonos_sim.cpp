/*
 * Simulates a household of Sonos players: it answers SSDP searches, serves each player's
 * description and SOAP control over HTTP, and fetches queued tracks as a speaker would. Players
 * are added before start(), which opens one search thread and one accepting thread per player;
 * each connection and each fetch then gets a thread of its own. Control requests go through
 * serve() to action(), which reads and changes the player under `mutex`, and `changed` is notified
 * so that wait() can check its condition again. Playing from the queue passes through
 * TRANSITIONING until the fetch settles it. stop() joins the threads before closing the sockets,
 * and the destructor calls it.
 */
#include "sonos_sim.hpp"
#include "speaker_net.hpp"

#include "platform/http_client.hpp"
#include "util/xml_escape.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fmt/format.h>
#include <pugixml.hpp>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <sstream>
#include <stdexcept>

namespace corvane::outputs::testing {
namespace {

// Shared by all players: each listens on an address of its own, so the ports do not clash.
constexpr int PORT = 1400;
constexpr std::string_view ZONE_PLAYER = "urn:schemas-upnp-org:device:ZonePlayer:1";

// A timeout and a poll error both give false. Callers loop with short waits and look at
// `stopping_` in between, which is what lets stop() join them soon. A closed connection counts as
// readable, and the recv() that follows then reports it.
bool readable(int fd, int ms) {
  pollfd p{fd, POLLIN, 0};
  return ::poll(&p, 1, ms) > 0;
}

// send() may take only part of the data, hence the loop. MSG_NOSIGNAL turns a closed connection
// into an error return where SIGPIPE would end the whole test process.
void send_all(int fd, std::string_view data) {
  while (!data.empty()) {
    const ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
    if (n <= 0) return;  // the client went away (it may refuse a long answer)
    data.remove_prefix(static_cast<std::size_t>(n));
  }
}

std::string envelope(const std::string& inner) {
  return R"(<?xml version="1.0"?><s:Envelope xmlns:s="http://schemas.xmlsoap.org/soap/envelope/" )"
         R"(s:encodingStyle="http://schemas.xmlsoap.org/soap/encoding/"><s:Body>)" +
         inner + "</s:Body></s:Envelope>";
}

std::string fault(int code) {
  return envelope(fmt::format(
      "<s:Fault><faultcode>s:Client</faultcode><faultstring>UPnPError</faultstring><detail>"
      R"(<UPnPError xmlns="urn:schemas-upnp-org:control-1-0"><errorCode>{}</errorCode>)"
      "</UPnPError></detail></s:Fault>",
      code));
}

// Keeps what follows the last colon: "u:Play" gives "Play", and a name without a colon comes back
// whole.
std::string local(std::string_view name) {
  const auto colon = name.rfind(':');
  return std::string(colon == std::string_view::npos ? name : name.substr(colon + 1));
}

// Thrown inside action() to leave any branch with a UPnP error code, and caught at its end. It is
// no std::exception, so it has a handler of its own.
struct Fault {
  int code;
};

}  // namespace

SimHousehold::~SimHousehold() {
  stop();
}

// A new player coordinates itself, which makes it a group of one. Players are held by pointer, so
// the returned reference stays valid as the list grows. Add them before start(): listeners are
// opened there, and the search thread walks the list without a lock.
SimPlayer& SimHousehold::add(std::string uid, std::string name, std::string ip) {
  auto p = std::make_unique<SimPlayer>();
  p->uid = std::move(uid);
  p->name = std::move(name);
  p->ip = std::move(ip);
  p->coordinator = p->uid;
  players_.push_back(std::move(p));
  return *players_.back();
}

SimPlayer& SimHousehold::player(const std::string& uid) {
  for (auto& p : players_) {
    if (p->uid == uid) return *p;
  }
  throw std::out_of_range("no player " + uid);
}

// An empty text brings back the topology built from the players.
void SimHousehold::set_topology_override(std::string xml) {
  std::lock_guard lock(mutex);
  topology_override_ = std::move(xml);
}

// `ready` runs with the mutex held, so it can read player state directly but must not lock the
// mutex itself. It is checked again at each notification, and false means it still did not hold
// after a minute.
bool SimHousehold::wait(const std::function<bool()>& ready) {
  std::unique_lock lock(mutex);
  return changed.wait_for(lock, std::chrono::minutes(1), ready);
}

void SimHousehold::start(const std::string& multicast_interface) {
  // Cleared here so that a household that was stopped can be started again.
  stopping_ = false;
  const int udp = testing::open_ssdp_listener(multicast_interface);
  sockets_.push_back(udp);
  threads_.emplace_back([this, udp] { ssdp_loop(udp); });

  for (auto& p : players_) {
    const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
    const int yes = 1;
    ::setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    // Bound to the player's own address, not to every address, or the second player could not take
    // the same port.
    sockaddr_in addr = address_of(p->ip, PORT);
    if (::bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        ::listen(listener, 32) != 0)
      throw std::runtime_error(std::string("player bind: ") + std::strerror(errno));
    sockets_.push_back(listener);
    threads_.emplace_back([this, player = p.get(), listener] { accept_loop(player, listener); });
  }
}

void SimHousehold::stop() {
  stopping_ = true;
  changed.notify_all();
  // Threads being joined can still add others: an accepting thread starts connections and a
  // connection can start a fetch. So the list is taken and joined until it is found empty. The
  // lock is released before joining, since those threads need it to add to the list.
  while (true) {
    std::vector<std::thread> threads;
    {
      std::lock_guard lock(threads_mutex_);
      threads.swap(threads_);
    }
    if (threads.empty()) break;
    for (auto& t : threads) t.join();
  }
  // Closed only once every thread is joined, so no loop polls a descriptor that is gone. A second
  // call finds nothing left to do.
  for (int fd : sockets_) ::close(fd);
  sockets_.clear();
}

void SimHousehold::ssdp_loop(int udp) {
  char buffer[4096];
  while (!stopping_) {
    if (!readable(udp, 50)) continue;
    sockaddr_in from{};
    socklen_t length = sizeof from;
    const ssize_t n =
        ::recvfrom(udp, buffer, sizeof buffer, 0, reinterpret_cast<sockaddr*>(&from), &length);
    if (n <= 0) continue;
    const std::string request(buffer, static_cast<std::size_t>(n));
    // Only searches for the ZonePlayer type or for everything get an answer; notifications and
    // searches for other types are dropped.
    if (!request.starts_with("M-SEARCH") || (request.find(ZONE_PLAYER) == std::string::npos &&
                                             request.find("ssdp:all") == std::string::npos))
      continue;
    for (auto& p : players_) {
      // Such a player still serves HTTP and still appears in the topology, so it can be learned of
      // through another player.
      if (!p->answers_ssdp) continue;
      const std::string answer = fmt::format(
          "HTTP/1.1 200 OK\r\nCACHE-CONTROL: max-age = 1800\r\nEXT:\r\n"
          "LOCATION: http://{}:{}/xml/device_description.xml\r\nSERVER: Linux UPnP/1.0 Sim/1.0\r\n"
          "ST: {}\r\nUSN: uuid:{}::{}\r\n\r\n",
          p->ip, PORT, ZONE_PLAYER, p->uid, ZONE_PLAYER);
      // Each answer leaves from a socket bound to its player's address, with any free port, so the
      // datagram comes from the speaker it describes and not from the shared listener.
      const int out = ::socket(AF_INET, SOCK_DGRAM, 0);
      sockaddr_in self = address_of(p->ip, 0);
      ::bind(out, reinterpret_cast<sockaddr*>(&self), sizeof self);
      ::sendto(out, answer.data(), answer.size(), 0, reinterpret_cast<sockaddr*>(&from), length);
      ::close(out);
    }
  }
}

void SimHousehold::accept_loop(SimPlayer* player, int listener) {
  while (!stopping_) {
    if (!readable(listener, 50)) continue;
    const int fd = ::accept(listener, nullptr, nullptr);
    if (fd < 0) continue;
    // stop() swaps this list from another thread. The descriptor is closed by the new thread after
    // serve(), whichever way serve() returns.
    std::lock_guard lock(threads_mutex_);
    threads_.emplace_back([this, player, fd] {
      serve(player, fd);
      ::close(fd);
    });
  }
}

void SimHousehold::serve(SimPlayer* player, int fd) {
  // The request: head, then the body its Content-Length announces.
  std::string data;
  char buffer[16384];
  std::size_t head_end;
  // The head may arrive in several pieces, and the last one may already hold the start of the
  // body, which is kept in `data`.
  while ((head_end = data.find("\r\n\r\n")) == std::string::npos) {
    if (stopping_) return;
    if (!readable(fd, 50)) continue;
    const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
    if (n <= 0) return;
    data.append(buffer, static_cast<std::size_t>(n));
  }
  std::map<std::string, std::string> headers;
  std::istringstream head(data.substr(0, head_end));
  std::string first;
  std::getline(head, first);
  for (std::string line; std::getline(head, line);) {
    const auto colon = line.find(':');
    if (colon == std::string::npos) continue;
    std::string name = line.substr(0, colon);
    // Header names are case-insensitive, so they are stored in lower case and looked up that way
    // below. getline() leaves the "\r" on the line, which is why the value is trimmed at its end
    // too.
    std::transform(name.begin(), name.end(), name.begin(), ::tolower);
    std::string value = line.substr(colon + 1);
    while (!value.empty() && (value.front() == ' ')) value.erase(0, 1);
    while (!value.empty() && (value.back() == '\r' || value.back() == ' ')) value.pop_back();
    headers[name] = value;
  }
  std::string body = data.substr(head_end + 4);
  // Without a Content-Length the body is taken as whatever came along with the head.
  const std::size_t length =
      headers.contains("content-length") ? std::stoul(headers["content-length"]) : 0;
  while (body.size() < length) {
    if (stopping_) return;
    if (!readable(fd, 50)) continue;
    const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
    if (n <= 0) return;
    body.append(buffer, static_cast<std::size_t>(n));
  }

  Misbehaviour misbehaviour;
  {
    // Copied once under the lock, so a test may change it at any time while this request keeps to
    // one behaviour.
    std::lock_guard lock(mutex);
    misbehaviour = player->misbehaviour;
  }
  if (misbehaviour == Misbehaviour::silent) {
    while (!stopping_) readable(fd, 50);  // holds the connection without a word
    return;
  }

  int status = 200;
  std::string answer;
  if (first.starts_with("GET /xml/device_description.xml")) {
    answer = misbehaviour == Misbehaviour::garbage_description ? std::string("<root><device><UDN>")
                                                               : description(*player);
  } else if (first.starts_with("POST ")) {
    // With "urn:schemas-upnp-org:service:AVTransport:1#Play", the quotes go, the last colon before
    // the hash cuts off the version, local() leaves "AVTransport", and the name is "Play".
    std::string soap_action = headers["soapaction"];
    std::erase(soap_action, '"');
    const auto hash = soap_action.find('#');
    const std::string service = local(soap_action.substr(0, soap_action.rfind(':', hash)));
    const std::string name = hash == std::string::npos ? "" : soap_action.substr(hash + 1);
    std::map<std::string, std::string> args;
    pugi::xml_document doc;
    // The call element is found by its local name, whatever its prefix, and its children become
    // the arguments. A body that does not parse leaves them empty, so an action that needs one
    // ends in a fault.
    if (doc.load_buffer(body.data(), body.size())) {
      const auto call = doc.find_node([&name](pugi::xml_node n) {
        return n.type() == pugi::node_element && local(n.name()) == name;
      });
      for (pugi::xml_node arg : call.children()) args[arg.name()] = arg.child_value();
    }
    // The two bad answers below never reach action(): the player's state and its list of actions
    // stay as they were.
    if (misbehaviour == Misbehaviour::garbage_answers) {
      answer = "<s:Envelope><s:Body><u:Answer><Current";
    } else if (misbehaviour == Misbehaviour::huge_answers) {
      // 10 MB announced and sent in pieces, without holding it whole.
      const std::size_t size = 10 * 1024 * 1024;
      send_all(fd, fmt::format("HTTP/1.1 200 OK\r\nContent-Type: text/xml\r\nContent-Length: {}\r\n"
                               "Connection: close\r\n\r\n",
                               size));
      // 65536 bytes go exactly 160 times into 10 MB, so a client that reads to the end gets just
      // the length announced.
      const std::string piece(65536, 'x');
      for (std::size_t sent = 0; sent < size && !stopping_; sent += piece.size())
        if (::send(fd, piece.data(), piece.size(), MSG_NOSIGNAL) <= 0) break;
      return;
    } else {
      // Held for the whole action, so tests never see half of a change. It is released before the
      // answer is sent, so a slow client does not block the others.
      std::lock_guard lock(mutex);
      action(*player, service, name, args, status, answer);
    }
    changed.notify_all();
  } else {
    status = 404;
  }
  send_all(fd, fmt::format("HTTP/1.1 {} {}\r\nContent-Type: text/xml; charset=\"utf-8\"\r\n"
                           "Content-Length: {}\r\nConnection: close\r\n\r\n",
                           status, status == 200 ? "OK" : "Error", answer.size()));
  send_all(fd, answer);
}

std::string SimHousehold::description(const SimPlayer& p) const {
  // The path is only announced: serve() picks the service from the SOAPACTION header. Topology
  // sits on the outer device and the playback services on a nested one, so a client has to look
  // into both.
  const auto service = [](std::string_view type, std::string_view path) {
    return fmt::format(
        "<service><serviceType>urn:schemas-upnp-org:service:{0}:1</serviceType>"
        "<serviceId>urn:upnp-org:serviceId:{0}</serviceId><controlURL>{1}/Control</controlURL>"
        "<eventSubURL>{1}/Event</eventSubURL><SCPDURL>/xml/{0}1.xml</SCPDURL></service>",
        type, path);
  };
  return R"(<?xml version="1.0" encoding="utf-8" ?><root xmlns="urn:schemas-upnp-org:device-1-0">)"
         "<specVersion><major>1</major><minor>0</minor></specVersion><device>"
         "<deviceType>urn:schemas-upnp-org:device:ZonePlayer:1</deviceType>" +
         fmt::format("<friendlyName>{} - Sonos One</friendlyName>", p.ip) +
         "<manufacturer>Sonos, Inc.</manufacturer><modelName>Sonos One</modelName>" +
         fmt::format("<UDN>uuid:{}</UDN><roomName>{}</roomName>", p.uid, util::xml_escape(p.name)) +
         "<serviceList>" + service("ZoneGroupTopology", "/ZoneGroupTopology") +
         "</serviceList><deviceList><device>"
         "<deviceType>urn:schemas-upnp-org:device:MediaRenderer:1</deviceType><serviceList>" +
         service("RenderingControl", "/MediaRenderer/RenderingControl") +
         service("AVTransport", "/MediaRenderer/AVTransport") +
         service("GroupRenderingControl", "/MediaRenderer/GroupRenderingControl") +
         "</serviceList></device></deviceList></device></root>";
}

// The caller holds the mutex. One group is written for each player that coordinates itself, with
// every player that names it: if B's coordinator is A, A's group lists both and B gets none.
// Hidden players are listed too, marked Invisible.
std::string SimHousehold::topology_locked() const {
  if (!topology_override_.empty()) return topology_override_;
  std::string xml = "<ZoneGroupState><ZoneGroups>";
  for (const auto& c : players_) {
    if (c->coordinator != c->uid) continue;
    xml += fmt::format(R"(<ZoneGroup Coordinator="{0}" ID="{0}:1">)", c->uid);
    for (const auto& m : players_) {
      if (m->coordinator != c->uid) continue;
      xml += fmt::format(
          R"(<ZoneGroupMember UUID="{}" Location="http://{}:{}/xml/device_description.xml" )"
          R"(ZoneName="{}"{}/>)",
          m->uid, m->ip, PORT, util::xml_escape(m->name), m->visible ? "" : R"( Invisible="1")");
    }
    xml += "</ZoneGroup>";
  }
  return xml + "</ZoneGroups><VanishedDevices/></ZoneGroupState>";
}

void SimHousehold::action(SimPlayer& p, const std::string& service, const std::string& name,
                          std::map<std::string, std::string>& args, int& status,
                          std::string& body) {
  // Recorded before any check, so refused and unknown actions show up as well.
  p.actions.push_back(name);
  std::vector<std::pair<std::string, std::string>> out;
  // The visible players that `p` coordinates, itself included; empty when `p` follows another
  // player.
  const auto group = [this, &p] {
    std::vector<SimPlayer*> members;
    for (auto& m : players_) {
      if (m->coordinator == p.uid && m->visible) members.push_back(m.get());
    }
    return members;
  };
  try {
    // Counts down per action name: a count of 2 for "Play" refuses two calls with 701 and lets the
    // third through.
    if (auto busy = p.busy.find(name); busy != p.busy.end() && busy->second > 0) {
      --busy->second;
      throw Fault{701};
    }
    if (service == "ZoneGroupTopology" && name == "GetZoneGroupState") {
      out = {{"ZoneGroupState", topology_locked()}};
    } else if (service == "RenderingControl") {
      if (name == "GetVolume")
        out = {{"CurrentVolume", std::to_string(p.volume)}};
      else if (name == "SetVolume")
        p.volume = std::stoi(args.at("DesiredVolume"));
      else if (name == "GetMute")
        out = {{"CurrentMute", p.mute ? "1" : "0"}};
      else if (name == "SetMute")
        p.mute = args.at("DesiredMute") == "1";
      else if (name == "GetBass")
        out = {{"CurrentBass", std::to_string(p.bass)}};
      else if (name == "SetBass")
        p.bass = std::stoi(args.at("DesiredBass"));
      else if (name == "GetTreble")
        out = {{"CurrentTreble", std::to_string(p.treble)}};
      else if (name == "SetTreble")
        p.treble = std::stoi(args.at("DesiredTreble"));
      else if (name == "GetLoudness")
        out = {{"CurrentLoudness", p.loudness ? "1" : "0"}};
      else if (name == "SetLoudness")
        p.loudness = args.at("DesiredLoudness") == "1";
      else
        throw Fault{401};
    } else if (service == "GroupRenderingControl") {
      const auto members = group();
      if (name == "GetGroupVolume") {
        int sum = 0;
        for (auto* m : members) sum += m->volume;
        // The average is cut to a whole number: 10 and 15 give 12. An empty group reports 0, which
        // also avoids dividing by zero.
        out = {{"CurrentVolume",
                std::to_string(members.empty() ? 0 : sum / static_cast<int>(members.size()))}};
      } else if (name == "SetGroupVolume") {
        // Every member gets the same volume; differences between them are not kept.
        for (auto* m : members) m->volume = std::stoi(args.at("DesiredVolume"));
      } else {
        throw Fault{401};
      }
    } else if (service == "AVTransport") {
      if (name == "RemoveAllTracksFromQueue") {
        p.queue.clear();
        p.track = 0;
      } else if (name == "AddMultipleURIsToQueue") {
        std::vector<std::string> uris;
        // The addresses are split at white space, so each must have its spaces encoded.
        std::istringstream words(args.at("EnqueuedURIs"));
        for (std::string uri; words >> uri;) uris.push_back(uri);
        std::vector<std::string> documents;
        const std::string& metadata = args.at("EnqueuedURIsMetaData");
        const std::string end_tag = "</DIDL-Lite>";
        // The metadata is a run of whole DIDL-Lite documents, cut apart here. The search goes on
        // from the closing tag, which cannot match the opening text because of its slash.
        for (std::size_t at = metadata.find("<DIDL-Lite"); at != std::string::npos;) {
          const auto end = metadata.find(end_tag, at);
          if (end == std::string::npos) throw Fault{402};
          documents.push_back(metadata.substr(at, end + end_tag.size() - at));
          at = metadata.find("<DIDL-Lite", end);
        }
        const auto count = static_cast<std::size_t>(std::stoi(args.at("NumberOfURIs")));
        // Checked before anything is queued, so a refused call leaves the queue unchanged.
        // Addresses, documents and the announced count must agree, with at most 16 per call.
        if (uris.size() != count || documents.size() != count || count > 16) throw Fault{402};
        // Track numbers start at 1: adding 2 tracks to a queue of 3 reports 4 as the first and 5
        // as the new length.
        const auto first = p.queue.size() + 1;
        for (std::size_t i = 0; i < count; ++i) p.queue.push_back({uris[i], documents[i]});
        out = {{"FirstTrackNumberEnqueued", std::to_string(first)},
               {"NumTracksAdded", std::to_string(count)},
               {"NewQueueLength", std::to_string(p.queue.size())},
               {"NewUpdateID", "1"}};
      } else if (name == "SetPlayMode") {
        p.play_mode = args.at("NewPlayMode");
      } else if (name == "SetAVTransportURI") {
        const std::string uri = args.at("CurrentURI");
        // "x-rincon:" is 9 characters and the rest is the uid of the coordinator to join. A queue
        // address does not match it, having a hyphen where the colon stands, and it keeps the
        // current track and transport.
        if (uri.starts_with("x-rincon:")) {
          p.coordinator = uri.substr(9);
        } else if (!uri.starts_with("x-rincon-queue:")) {
          p.track = 0;
          p.transport = "STOPPED";
        }
        p.source = uri;
      } else if (name == "BecomeCoordinatorOfStandaloneGroup") {
        p.coordinator = p.uid;
        // With no source left, Play is refused until a new one is set.
        p.source.clear();
      } else if (name == "Seek") {
        if (args.at("Unit") == "TRACK_NR") {
          const int target = std::stoi(args.at("Target"));
          if (!p.source.starts_with("x-rincon-queue:") || target < 1 ||
              target > static_cast<int>(p.queue.size()))
            throw Fault{711};
          p.track = target;
          p.position = "0:00:00";
        } else {
          if (p.refuse_time_seek) throw Fault{711};
          // A seek in time is refused until the fetch begun by Play has settled, so a client has
          // to wait or try again.
          if (p.transport == "TRANSITIONING") throw Fault{701};
          p.position = args.at("Target");
        }
      } else if (name == "Play") {
        if (p.source.starts_with("x-rincon-queue:") && p.track > 0) {
          p.transport = "TRANSITIONING";
          // Called with `mutex` held; start_fetch() takes `threads_mutex_` inside it. Keep that
          // order wherever both are needed.
          start_fetch(p);
        } else if (p.source.starts_with("x-rincon-mp3radio:")) {
          p.transport = "PLAYING";
        } else {
          throw Fault{800};
        }
      } else if (name == "Pause") {
        p.transport = "PAUSED_PLAYBACK";
      } else if (name == "Stop") {
        p.transport = "STOPPED";
      } else if (name == "Next" || name == "Previous") {
        // At either end of the queue the track stays put and the action still succeeds, but
        // nothing is fetched.
        const int before = p.track;
        if (name == "Next" && p.track < static_cast<int>(p.queue.size())) ++p.track;
        if (name == "Previous" && p.track > 1) --p.track;
        // A playing speaker fetches the track it moved to.
        if (p.track != before && p.transport == "PLAYING") start_fetch(p);
      } else if (name == "GetTransportInfo") {
        out = {{"CurrentTransportState", p.transport},
               {"CurrentTransportStatus", "OK"},
               {"CurrentSpeed", "1"}};
      } else if (name == "GetPositionInfo") {
        std::string uri = p.source;
        // For a queue the current track's own address is reported, not the queue's. Track 0 means
        // none is chosen and gives an empty address; otherwise the track must lie within the
        // queue, as it is used as an index.
        if (p.source.starts_with("x-rincon-queue:"))
          uri = p.track > 0 ? p.queue[static_cast<std::size_t>(p.track - 1)].uri : "";
        out = {{"Track", std::to_string(p.track)},
               {"TrackDuration", p.duration},
               {"TrackMetaData", ""},
               {"TrackURI", uri},
               {"RelTime", p.position},
               {"AbsTime", "NOT_IMPLEMENTED"}};
      } else {
        throw Fault{401};
      }
    } else {
      throw Fault{401};
    }
    std::string inner =
        fmt::format(R"(<u:{}Response xmlns:u="urn:schemas-upnp-org:service:{}:1">)", name, service);
    // Values are escaped here, once, so the topology travels as text inside its element and the
    // client must parse it a second time.
    for (const auto& [key, value] : out)
      inner += fmt::format("<{0}>{1}</{0}>", key, util::xml_escape(value));
    body = envelope(inner + fmt::format("</u:{}Response>", name));
    status = 200;
  } catch (const Fault& f) {
    status = 500;
    body = fault(f.code);
  } catch (const std::exception&) {
    // A missing argument makes at() throw and a value that is no number makes stoi() throw; both
    // end here.
    status = 500;
    body = fault(402);  // invalid arguments
  }
}

// Needs `mutex` held and a track of at least 1. The address and the track number are copied,
// because the player may have moved on by the time the thread runs.
void SimHousehold::start_fetch(SimPlayer& p) {
  const std::string url = p.queue[static_cast<std::size_t>(p.track - 1)].uri;
  const int track = p.track;
  std::lock_guard lock(threads_mutex_);
  threads_.emplace_back([this, &p, url, track] {
    long status = 0;
    std::string head;
    try {
      platform::HttpClient http("Sim");
      platform::HttpLimits limits;
      limits.total_timeout = std::chrono::seconds(20);
      // Only the first 1024 bytes are asked for. The 20 s limit also bounds how long stop() can
      // wait for this thread.
      const auto response = http.get(url, {{"Range", "bytes=0-1023"}}, limits);
      status = response.status;
      head = response.body.substr(0, 4);
    } catch (const std::exception&) {
      status = -1;
    }
    {
      std::lock_guard state(mutex);
      // Recorded even when the player has moved on, and always together with the head, so both
      // lists share their indexes. A status of -1 means that no response came.
      p.fetched.emplace_back(url, status);
      p.fetched_heads.push_back(head);
      // Settles the transport only if this track is still current and still awaited, so a Stop or
      // Pause given meanwhile stands. A 206 leads to PLAYING, a 404 or a failure to STOPPED.
      if (p.track == track && p.transport == "TRANSITIONING")
        p.transport = status >= 200 && status < 300 ? "PLAYING" : "STOPPED";
    }
    changed.notify_all();
  });
}

}  // namespace corvane::outputs::testing
