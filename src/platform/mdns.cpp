/*
 * Browses and resolves multicast DNS services through one Avahi client driven by a threaded poll.
 * Avahi calls on_browsed and on_resolved on the poll's thread with the poll's lock held. The first
 * records where each instance was announced, and resolve later reads that record to pick the
 * places to ask. Callers reach the client by taking close_mutex_, then the poll's lock, then a
 * resolution's mutex, and keeping that order is what prevents a deadlock with the callbacks.
 */
#include "platform/mdns.hpp"

#include "util/language.hpp"
#include "util/thread_name.hpp"

#include <avahi-client/client.h>
#include <avahi-client/lookup.h>
#include <avahi-common/address.h>
#include <avahi-common/error.h>
#include <avahi-common/strlst.h>
#include <avahi-common/thread-watch.h>
#include <avahi-common/timeval.h>

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <set>
#include <utility>

namespace corvane::platform {
namespace {

MdnsError avahi_error(int code) {
  return MdnsError(tr("Recherche mDNS impossible : {msg}", {{"msg", avahi_strerror(code)}}));
}

// Where an instance was announced: one interface and one protocol.
using Announcement = std::pair<AvahiIfIndex, AvahiProtocol>;

// One browse: its notice and the instances it has seen, each with where it was announced.
// Touched only on the poll thread, or with the poll's lock held.
struct Browse {
  MdnsBrowser::Notice notice;
  std::string type;
  std::string domain;
  // Keyed by instance name; an entry goes away with its last announcement, so its set is not left
  // empty.
  std::map<std::string, std::set<Announcement>> seen;
  AvahiServiceBrowser* browser = nullptr;
};

// The answers of one resolve, shared between its resolvers (poll thread) and the caller.
struct Resolution {
  std::mutex mutex;  // everything below
  std::condition_variable_any answered;
  std::set<AvahiServiceResolver*> open;  // resolvers that have not answered yet
  bool found = false;
  MdnsInstance instance;
};

void on_resolved(AvahiServiceResolver* resolver, AvahiIfIndex, AvahiProtocol,
                 AvahiResolverEvent event, const char*, const char*, const char*, const char*,
                 const AvahiAddress* address, uint16_t port, AvahiStringList* txt,
                 AvahiLookupResultFlags, void* userdata) {
  auto& resolution = *static_cast<Resolution*>(userdata);
  std::lock_guard lock(resolution.mutex);
  if (event == AVAHI_RESOLVER_FOUND && address) {
    char text[AVAHI_ADDRESS_STR_MAX] = {};
    avahi_address_snprint(text, sizeof text, address);
    auto& addresses = resolution.instance.addresses;
    // Several resolvers may report the same address, for instance over two interfaces, so it is
    // kept once.
    if (text[0] && std::find(addresses.begin(), addresses.end(), text) == addresses.end())
      addresses.emplace_back(text);
    // Port and TXT come from the first answer alone; later ones only add addresses.
    if (!resolution.found) {
      resolution.found = true;
      resolution.instance.port = port;
      for (AvahiStringList* item = txt; item; item = avahi_string_list_get_next(item)) {
        const std::string entry(reinterpret_cast<const char*>(avahi_string_list_get_text(item)),
                                avahi_string_list_get_size(item));
        // Only the first "=" separates: "path=/a=b" gives key "path" and value "/a=b". When a key
        // is repeated, emplace keeps its first value.
        const auto equals = entry.find('=');
        resolution.instance.txt.emplace(
            entry.substr(0, equals), equals == std::string::npos ? "" : entry.substr(equals + 1));
      }
    }
  }
  // A resolver keeps watching after its first answer: only that one counts.
  if (resolution.open.erase(resolver) > 0) resolution.answered.notify_all();
}

void on_browsed(AvahiServiceBrowser*, AvahiIfIndex interface, AvahiProtocol protocol,
                AvahiBrowserEvent event, const char* name, const char*, const char*,
                AvahiLookupResultFlags, void* userdata) {
  // Events about the browse itself, such as the end of the cached entries or a failure, carry no
  // name.
  if (!name) return;
  auto& browse = *static_cast<Browse*>(userdata);
  const Announcement where{interface, protocol};
  if (event == AVAHI_BROWSER_NEW) {
    auto& places = browse.seen[name];
    // An instance announced over IPv4 and then IPv6 on one interface gives added, then updated.
    // Withdrawing one of the two is silent; withdrawing the other gives removed.
    const bool first = places.empty();
    places.insert(where);
    browse.notice(first ? MdnsChange::added : MdnsChange::updated, name);
  } else if (event == AVAHI_BROWSER_REMOVE) {
    const auto it = browse.seen.find(name);
    if (it == browse.seen.end()) return;
    it->second.erase(where);
    if (!it->second.empty()) return;
    browse.seen.erase(it);
    browse.notice(MdnsChange::removed, name);
  }
}

class AvahiBrowser final : public MdnsBrowser {
 public:
  AvahiBrowser() {
    poll_ = avahi_threaded_poll_new();
    if (!poll_) throw avahi_error(AVAHI_ERR_NO_MEMORY);
    int error = 0;
    client_ = avahi_client_new(
        avahi_threaded_poll_get(poll_), AvahiClientFlags(0),
        [](AvahiClient*, AvahiClientState, void*) {}, nullptr, &error);
    if (!client_) {
      // The destructor does not run when a constructor throws, so each failure here frees what
      // exists so far. There is no client yet, hence no call to release().
      avahi_threaded_poll_free(poll_);
      throw avahi_error(error);
    }
    // The first thing the poll's thread does is to take its name.
    const AvahiPoll* api = avahi_threaded_poll_get(poll_);
    timeval now{};
    // Zero delay and zero jitter make the timer due as soon as the loop starts.
    avahi_elapse_time(&now, 0, 0);
    naming_ = api->timeout_new(
        api, &now,
        [](AvahiTimeout* timeout, void* userdata) {
          util::name_this_thread("mdns");
          const auto* poll_api = static_cast<const AvahiPoll*>(userdata);
          // A null time disarms the timer, which stays allocated until release().
          poll_api->timeout_update(timeout, nullptr);
        },
        const_cast<AvahiPoll*>(api));
    if (avahi_threaded_poll_start(poll_) < 0) {
      release();
      throw avahi_error(AVAHI_ERR_FAILURE);
    }
    running_ = true;
  }

  ~AvahiBrowser() override { close(); }

  void browse(std::string_view type, Notice notice) override {
    auto browse = std::make_unique<Browse>();
    const auto split = split_service_type(type);
    browse->notice = std::move(notice);
    browse->type = split.type;
    browse->domain = split.domain;
    std::lock_guard closing(close_mutex_);
    if (!running_) throw avahi_error(AVAHI_ERR_BAD_STATE);
    // Holding the lock until the browse is stored keeps on_browsed from running before then. The
    // callback's pointer stays valid because the vector holds unique_ptrs: growing it does not
    // move the Browse.
    avahi_threaded_poll_lock(poll_);
    browse->browser = avahi_service_browser_new(
        client_, AVAHI_IF_UNSPEC, AVAHI_PROTO_UNSPEC, browse->type.c_str(),
        browse->domain.empty() ? nullptr : browse->domain.c_str(), AvahiLookupFlags(0), on_browsed,
        browse.get());
    const bool started = browse->browser != nullptr;
    // Read before unlocking, since another call on the client could replace its last error.
    const int error = started ? 0 : avahi_client_errno(client_);
    if (started) browses_.push_back(std::move(browse));
    avahi_threaded_poll_unlock(poll_);
    if (!started) throw avahi_error(error != 0 ? error : AVAHI_ERR_FAILURE);
  }

  std::optional<MdnsInstance> resolve(std::string_view name, std::string_view type,
                                      std::chrono::milliseconds limit,
                                      std::stop_token stop) override {
    // Fixed before any lock is taken, so time spent waiting for the locks counts against the
    // limit.
    const auto deadline = std::chrono::steady_clock::now() + limit;
    const auto split = split_service_type(type);
    const std::string instance(name);
    Resolution resolution;
    std::vector<AvahiServiceResolver*> resolvers;
    {
      std::lock_guard closing(close_mutex_);
      if (!running_) return std::nullopt;
      avahi_threaded_poll_lock(poll_);
      // Every place the instance was announced, so that each of its addresses comes.
      std::set<Announcement> places;
      for (const auto& browse : browses_) {
        // The domain is not compared: browses of the same type in different domains all contribute
        // places.
        if (browse->type != split.type) continue;
        if (const auto it = browse->seen.find(instance); it != browse->seen.end())
          places.insert(it->second.begin(), it->second.end());
      }
      // An instance that no browse has seen can still be resolved, on whatever interface and
      // protocol Avahi finds.
      if (places.empty()) places.insert({AVAHI_IF_UNSPEC, AVAHI_PROTO_UNSPEC});
      for (const auto& [interface, protocol] : places) {
        // The protocol is given twice: once for the queries and once for the address family
        // wanted, so a place seen over IPv6 yields an IPv6 address.
        AvahiServiceResolver* resolver = avahi_service_resolver_new(
            client_, interface, protocol, instance.c_str(), split.type.c_str(),
            split.domain.empty() ? nullptr : split.domain.c_str(), protocol, AvahiLookupFlags(0),
            on_resolved, &resolution);
        // If every resolver is refused, `open` stays empty, the wait below ends at once and the
        // result is nothing.
        if (!resolver) continue;
        resolvers.push_back(resolver);
        std::lock_guard lock(resolution.mutex);
        // on_resolved cannot have run yet, because the poll's lock is still held; otherwise it
        // would erase the resolver before it was inserted and the wait would last until the
        // deadline.
        resolution.open.insert(resolver);
      }
      avahi_threaded_poll_unlock(poll_);
    }
    {
      std::unique_lock lock(resolution.mutex);
      // The outcome is ignored on purpose: at the deadline or on a stop, the addresses that did
      // arrive are still returned.
      resolution.answered.wait_until(lock, stop, deadline, [&] { return resolution.open.empty(); });
    }
    {
      std::lock_guard closing(close_mutex_);
      // Once closed, the client has freed its resolvers with itself.
      if (running_) {
        avahi_threaded_poll_lock(poll_);
        // The resolvers point to `resolution` on this stack, so they must be gone before the
        // function returns.
        for (AvahiServiceResolver* resolver : resolvers) avahi_service_resolver_free(resolver);
        avahi_threaded_poll_unlock(poll_);
      }
    }
    std::lock_guard lock(resolution.mutex);
    if (!resolution.found) return std::nullopt;
    return std::move(resolution.instance);
  }

  void close() override {
    std::lock_guard closing(close_mutex_);
    if (!running_) return;
    running_ = false;
    // Must not be reached from a notice, whose thread would then join itself, nor with the poll's
    // lock held, which the thread needs in order to finish.
    avahi_threaded_poll_stop(poll_);  // joins the poll's thread
    release();
  }

 private:
  // Frees everything; the poll's thread is not running.
  void release() {
    // The order matters: browsers go before the Browse objects their callbacks use, and the timer
    // and client before the poll they are attached to.
    for (const auto& browse : browses_) avahi_service_browser_free(browse->browser);
    browses_.clear();
    const AvahiPoll* api = avahi_threaded_poll_get(poll_);
    if (naming_) api->timeout_free(naming_);
    naming_ = nullptr;
    avahi_client_free(client_);  // also frees the resolvers still open
    client_ = nullptr;
    avahi_threaded_poll_free(poll_);
    poll_ = nullptr;
  }

  // Held by browse, resolve and close while they use the client, so that close never frees it
  // under them; never held while waiting for answers.
  std::mutex close_mutex_;
  // Guarded by close_mutex_. While true, poll_ and client_ are valid.
  bool running_ = false;
  AvahiThreadedPoll* poll_ = nullptr;
  AvahiClient* client_ = nullptr;
  AvahiTimeout* naming_ = nullptr;
  std::vector<std::unique_ptr<Browse>> browses_;  // read by resolve under the poll's lock
};

}  // namespace

MdnsServiceType split_service_type(std::string_view type) {
  // "_musc._tcp.local." loses its dot, then splits into "_musc._tcp" and "local". Any other domain
  // stays inside the type, with the domain left empty.
  if (type.ends_with('.')) type.remove_suffix(1);
  constexpr std::string_view LOCAL = ".local";
  if (type.ends_with(LOCAL))
    return {std::string(type.substr(0, type.size() - LOCAL.size())), "local"};
  return {std::string(type), {}};
}

std::unique_ptr<MdnsBrowser> open_avahi_browser() {
  return std::make_unique<AvahiBrowser>();
}

}  // namespace corvane::platform
