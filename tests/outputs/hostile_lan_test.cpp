// Devices on the local network that misbehave: search answers naming other hosts or too many
// devices, descriptions that never come, a proxy named by the environment.

#include "fixtures/fake_http_server.hpp"
#include "outputs/dlna/dlna.hpp"
#include "outputs/outputs.hpp"
#include "outputs/upnp.hpp"
#include "speaker_net.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <future>
#include <mutex>
#include <thread>

namespace corvane::outputs {
namespace {

using corvane::test::FakeHttpServer;
using corvane::test::FakeReply;
using corvane::test::FakeRequest;

using testing::address_of;
using upnp::RENDERER;

// Answers every M-SEARCH with one answer per (sender address, LOCATION) pair, each sent from
// its sender address. Lives in the speakers' namespace (made through SpeakerNet::run).
class SsdpResponder {
 public:
  // The socket is opened on the calling thread, hence in the namespace SpeakerNet::run put it in,
  // and before the loop thread starts to use it.
  explicit SsdpResponder(std::vector<std::pair<std::string, std::string>> answers)
      : answers_(std::move(answers)) {
    udp_ = testing::open_ssdp_listener();
    thread_ = std::jthread([this](std::stop_token stop) { loop(stop); });
  }
  // The loop is joined before the socket is closed, so it never polls a descriptor that is closed
  // or already reused.
  ~SsdpResponder() {
    thread_.request_stop();
    thread_.join();
    ::close(udp_);
  }

 private:
  void loop(std::stop_token stop) {
    char buffer[4096];
    while (!stop.stop_requested()) {
      pollfd p{udp_, POLLIN, 0};
      // The 50 ms limit lets the loop notice a stop request even when no search arrives.
      if (::poll(&p, 1, 50) <= 0) continue;
      sockaddr_in from{};
      socklen_t length = sizeof from;
      const ssize_t n =
          ::recvfrom(udp_, buffer, sizeof buffer, 0, reinterpret_cast<sockaddr*>(&from), &length);
      // The check for `n <= 0` has to come first: a failed read gives -1, which would become an
      // enormous length once cast.
      if (n <= 0 || !std::string_view(buffer, static_cast<std::size_t>(n)).starts_with("M-SEARCH"))
        continue;
      for (const auto& [sender, location] : answers_) {
        const std::string answer = fmt::format(
            "HTTP/1.1 200 OK\r\nCACHE-CONTROL: max-age=1800\r\nEXT:\r\nLOCATION: {}\r\nST: {}\r\n"
            "USN: uuid:x::{}\r\n\r\n",
            location, RENDERER, RENDERER);
        // Each answer gets a socket of its own, bound to the claimed sender address with port 0 so
        // the kernel picks a free port. The search then sees the answer coming from that address.
        const int out = ::socket(AF_INET, SOCK_DGRAM, 0);
        const sockaddr_in self = address_of(sender, 0);
        ::bind(out, reinterpret_cast<const sockaddr*>(&self), sizeof self);
        ::sendto(out, answer.data(), answer.size(), 0, reinterpret_cast<sockaddr*>(&from), length);
        ::close(out);
      }
    }
  }

  std::vector<std::pair<std::string, std::string>> answers_;
  int udp_ = -1;
  std::jthread thread_;
};

// Accepts connections, reads nothing and never answers; counts the connections it accepted.
class SilentDevice {
 public:
  SilentDevice(const std::string& ip, int port) {
    listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
    const int yes = 1;
    ::setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    const sockaddr_in addr = address_of(ip, port);
    if (::bind(listener_, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0 ||
        ::listen(listener_, 64) != 0)
      throw std::runtime_error("silent device bind");
    // Accepted connections are kept open in `held_`, so a client goes on waiting for an answer
    // instead of seeing its connection close.
    thread_ = std::jthread([this](std::stop_token stop) {
      while (!stop.stop_requested()) {
        pollfd p{listener_, POLLIN, 0};
        if (::poll(&p, 1, 50) <= 0) continue;
        const int fd = ::accept(listener_, nullptr, nullptr);
        if (fd < 0) continue;
        std::lock_guard lock(mutex_);
        held_.push_back(fd);
        accepted_.notify_all();
      }
    });
  }
  // Once the thread is joined nobody else touches `held_`, so it is read here without the lock.
  ~SilentDevice() {
    thread_.request_stop();
    thread_.join();
    for (int fd : held_) ::close(fd);
    ::close(listener_);
  }
  // Counts every connection since the start, as none is closed before the destructor. There is no
  // time-out: ask only for a count the test is bound to reach.
  void wait_for_connections(std::size_t count) {
    std::unique_lock lock(mutex_);
    accepted_.wait(lock, [&] { return held_.size() >= count; });
  }

 private:
  int listener_ = -1;
  std::mutex mutex_;
  std::condition_variable accepted_;
  std::vector<int> held_;
  std::jthread thread_;
};

class HostileLan : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!testing::have_private_network()) GTEST_SKIP() << "needs a network namespace of its own";
    net_ = std::make_unique<testing::SpeakerNet>();
  }
  void TearDown() override {
    // `net_` is null when SetUp skipped the test. The responder goes before the network it answers
    // on.
    if (net_) net_->run([&] { responder_.reset(); });
  }
  void answer(std::vector<std::pair<std::string, std::string>> answers) {
    net_->run([&] { responder_ = std::make_unique<SsdpResponder>(std::move(answers)); });
  }
  upnp::SsdpOptions on_home() const { return {net_->home()}; }

  std::unique_ptr<testing::SpeakerNet> net_;
  std::unique_ptr<SsdpResponder> responder_;
  // Belongs to the second network of one test, so that test must reset it through that network's
  // run(); TearDown only handles `responder_`.
  std::shared_ptr<SsdpResponder> other_responder_;
};

TEST_F(HostileLan, SearchAsksOnEveryInterface) {
  // A second network on an interface of its own, with a device of its own.
  testing::SpeakerNet other;
  const std::string here = net_->speaker_address(0);
  const std::string there = other.speaker_address(0);
  answer({{here, fmt::format("http://{}:49152/d.xml", here)}});
  // run() hands back what the lambda returns, and the swap moves it from the temporary into the
  // member.
  other
      .run([&] {
        return std::make_shared<SsdpResponder>(std::vector<std::pair<std::string, std::string>>{
            {there, fmt::format("http://{}:49152/d.xml", there)}});
      })
      .swap(other_responder_);

  // No interface is named, unlike in the other searches here, so both networks have to be asked.
  // The order in which they answer is open, hence the sorting.
  auto found = upnp::ssdp_search(RENDERER, 2);
  std::sort(found.begin(), found.end());
  std::vector<std::string> expected = {fmt::format("http://{}:49152/d.xml", here),
                                       fmt::format("http://{}:49152/d.xml", there)};
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(found, expected);
  // Done before `other` goes out of scope, while its namespace can still run the destructor.
  other.run([&] { other_responder_.reset(); });
}

TEST_F(HostileLan, SearchKeepsOnlyLocationsOfTheirSenderOnTheLocalNetwork) {
  const std::string device = net_->speaker_address(0);
  const std::string other = net_->speaker_address(1);
  const std::string own = fmt::format("http://{}:49152/d.xml", device);
  // Only the first pair is acceptable: its LOCATION names the very address it was sent from, and
  // that address is on the local network.
  std::vector<std::pair<std::string, std::string>> answers = {
      {device, own},
      {device, "http://8.8.8.8/d.xml"},               // a public host
      {device, "http://127.0.0.1:34564/ui/"},         // our own ports, through loopback
      {device, fmt::format("http://{}:80/", other)},  // another device's address
      {device, "http://printer.local/d.xml"},         // a name, not an address
  };
  // A flood of devices from one host: only the first MAX_LOCATIONS are kept.
  for (int i = 0; i < 200; ++i)
    answers.emplace_back(device, fmt::format("http://{}:{}/d.xml", device, 10000 + i));
  // Together with `own`, 201 answers would each pass on their own (the flood uses ports 10000 to
  // 10199), so only the limit can cut the list.
  answer(answers);

  const auto found = upnp::ssdp_search(RENDERER, 1, on_home());
  ASSERT_EQ(found.size(), upnp::MAX_LOCATIONS);
  // The earliest answer survives the flood: later ones are dropped, they do not push out what was
  // already found.
  EXPECT_EQ(found.front(), own);
  for (const auto& location : found)
    EXPECT_TRUE(location.starts_with(fmt::format("http://{}:", device))) << location;

  const std::pair<std::string_view, std::string_view> cases[] = {
      {"http://10.0.0.2:80/d.xml", "10.0.0.2"}, {"http://10.0.0.2/d.xml", "10.0.0.3"},
      {"http://1.1.1.1/d.xml", "1.1.1.1"},      {"http://127.0.0.1:9/x", "10.0.0.2"},
      {"http://[fe80::1]/d.xml", "fe80::1"},    {"http:///d.xml", ""}};
  // Matched to `cases` by index, so both lists must change together.
  const bool allowed[] = {true, false, false, false, true, false};
  for (std::size_t i = 0; i < std::size(cases); ++i)
    EXPECT_EQ(upnp::location_allowed(cases[i].first, cases[i].second), allowed[i])
        << cases[i].first << " from " << cases[i].second;
}

TEST_F(HostileLan, ShutdownCutsASearchWaitingOnDescriptionsThatNeverCome) {
  const std::string device = net_->speaker_address(0);
  std::unique_ptr<SilentDevice> silent;
  net_->run([&] { silent = std::make_unique<SilentDevice>(device, 49152); });
  std::vector<std::pair<std::string, std::string>> answers;
  // Twelve different paths on one device make twelve descriptions to fetch. There must be at least
  // DESCRIPTION_FETCHES of them, or the wait below would never return.
  for (int i = 0; i < 12; ++i)
    answers.emplace_back(device, fmt::format("http://{}:49152/d{}.xml", device, i));
  answer(answers);

  Outputs::Options options;
  options.family.dlna.ssdp = on_home();
  // Descriptions that would hold a search for hours were it not told to stop.
  options.family.dlna.description_timeout = std::chrono::hours(1);
  auto registry = std::make_shared<Outputs>(options);
  // discover() blocks until its fetches end, so it runs on a thread of its own while this one
  // calls shutdown(). The lambda shares ownership of the registry.
  auto discovery = std::async(std::launch::async, [registry] { return registry->discover(0.5); });

  // Every description is asked at once, not one after another.
  silent->wait_for_connections(upnp::DESCRIPTION_FETCHES);
  registry->shutdown();
  // If the shutdown did not cut the fetches, this would block for the hour of the description
  // time-out.
  EXPECT_TRUE(discovery.get().empty());
  // Only after the search has ended: closing the held connections earlier would end the fetches by
  // itself and hide a shutdown that does nothing.
  net_->run([&] { silent.reset(); });
}

TEST_F(HostileLan, DeviceRequestsNeverGoThroughTheEnvironmentsProxy) {
  const std::string device = net_->speaker_address(0);
  std::unique_ptr<FakeHttpServer> renderer;
  net_->run([&] {
    renderer = std::make_unique<FakeHttpServer>(
        [](const FakeRequest& r) {
          // One server plays both parts of a device: a POST gets the SOAP answer with volume 7,
          // anything else the description.
          if (r.method == "POST")
            return FakeReply::text(200,
                                   "<s:Envelope xmlns:s=\"x\"><s:Body><u:GetVolumeResponse "
                                   "xmlns:u=\"y\"><CurrentVolume>7</CurrentVolume>"
                                   "</u:GetVolumeResponse></s:Body></s:Envelope>",
                                   "text/xml");
          return FakeReply::text(200, "<root>device</root>", "text/xml");
        },
        device, 8080);
  });
  // Atomic because the proxy's handler runs outside the test's own thread.
  std::atomic<int> proxied{0};
  // A working server at the proxy's address, so a request sent that way is counted instead of
  // merely failing to connect; the 502 would spoil the expected answers as well.
  FakeHttpServer proxy(
      [&](const FakeRequest&) {
        ++proxied;
        return FakeReply::text(502, "proxy");
      },
      net_->home(), 3128);
  ::setenv("http_proxy", fmt::format("http://{}:3128", net_->home()).c_str(), 1);
  ::setenv("HTTP_PROXY", fmt::format("http://{}:3128", net_->home()).c_str(), 1);

  // Created once both variables are set, so a client that reads them at construction would be
  // caught too.
  platform::HttpClient http("Corvane");
  std::string description;
  upnp::SoapAnswer answer;
  // An exception escaping from here would skip the unsetenv calls and leave the proxy set for the
  // tests that follow in this process.
  EXPECT_NO_THROW(description = upnp::fetch_xml(http, fmt::format("http://{}:8080/d.xml", device),
                                                std::chrono::seconds(5)));
  EXPECT_NO_THROW(answer = upnp::soap_call(http,
                                           {"urn:schemas-upnp-org:service:RenderingControl:1",
                                            fmt::format("http://{}:8080/rc", device)},
                                           "GetVolume", {{"InstanceID", "0"}}, "DLNA"));
  ::unsetenv("http_proxy");
  ::unsetenv("HTTP_PROXY");
  // The right contents show that the device itself answered both requests, and the count that the
  // proxy was not even tried.
  EXPECT_EQ(description, "<root>device</root>");
  EXPECT_EQ(answer["CurrentVolume"], "7");
  EXPECT_EQ(proxied.load(), 0);
  net_->run([&] { renderer.reset(); });
}

}  // namespace
}  // namespace corvane::outputs
