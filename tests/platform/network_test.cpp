#include "platform/network.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <stdexcept>
#include <string>
#include <vector>

namespace corvane::platform {
namespace {

TEST(IsAllowedClient, Table) {
  const std::pair<std::string, bool> cases[] = {
      // IPv4: loopback, private, link-local and the other blocks that are not globally reachable
      {"127.0.0.1", true},
      {"127.255.255.254", true},
      {"10.1.2.3", true},
      {"172.16.0.1", true},
      {"172.31.255.255", true},
      {"172.32.0.1", false},
      {"172.15.255.255", false},
      {"192.168.0.10", true},
      {"169.254.1.1", true},
      {"0.0.0.0", true},
      {"0.1.2.3", true},
      {"192.0.2.5", true},
      {"198.18.0.1", true},
      {"198.19.255.255", true},
      {"198.20.0.1", false},
      {"198.51.100.7", true},
      {"203.0.113.9", true},
      {"240.0.0.1", true},
      {"255.255.255.255", true},
      {"192.0.0.1", true},
      // the overlay network and its edges
      {"100.64.0.0", true},
      {"100.127.255.255", true},
      {"100.63.255.255", false},
      {"100.128.0.0", false},
      // public IPv4
      {"8.8.8.8", false},
      {"1.1.1.1", false},
      {"192.169.0.1", false},
      {"224.0.0.1", false},
      // IPv6
      {"::1", true},
      {"fe80::1", true},
      {"febf::1", true},
      {"fec0::1", false},
      {"fc00::1", true},
      {"fd12:3456::1", true},
      {"2001:db8::1", true},
      {"2001:db9::1", false},
      {"2001:4860:4860::8888", false},
      {"2a00:1450::1", false},
      {"::", true},
      // IPv4-mapped: judged by the IPv4 address
      {"::ffff:127.0.0.1", true},
      {"::ffff:192.168.1.1", true},
      {"::ffff:100.64.0.1", true},
      {"::ffff:8.8.8.8", false},
      // not addresses
      {"", false},
      {"localhost", false},
      {"127.0.0.1:80", false},
      {"127.0.0.256", false},
      {"192.168.1", false},
      {" 127.0.0.1", false},
      {std::string("127.0.0.1\0x", 11), false},
  };
  for (const auto& [ip, allowed] : cases) {
    EXPECT_EQ(is_allowed_client(ip), allowed) << ip;
  }
}

// A mask computed as ~0u << (32 - prefix) would shift by 32 for /0 and by -8 for /40, and both are
// undefined in C++.
TEST(InNet, EveryPrefixLengthIsSafe) {
  struct Case {
    std::uint32_t address;
    Ipv4Net net;
    bool in;
  };
  const std::vector<Case> cases = {
      {0xC0A80105u, {0x0A000000u, 0}, true},   // /0 holds every address
      {0x0A000001u, {0x0A000001u, 32}, true},  // /32 only its own
      {0x0A000002u, {0x0A000001u, 32}, false},
      {0x0A000002u, {0x0A000001u, 40}, false},  // longer than 32: as /32
      {0x64400001u, OVERLAY_NET, true},
      {0x64800001u, OVERLAY_NET, false},
      {0x7F000001u, {0x7F000000u, 8}, true},
  };
  // Volatile: evaluated at run time, where a shift by 32 is what the sanitizer catches.
  for (const auto& c : cases) {
    volatile int prefix = c.net.prefix;
    EXPECT_EQ(in_net(c.address, {c.net.address, prefix}), c.in) << c.address << "/" << c.net.prefix;
  }
}

TEST(LocalIpTowards, LoopbackFacesLoopback) {
  EXPECT_EQ(local_ip_towards("127.0.0.1"), "127.0.0.1");
  EXPECT_EQ(local_ip_towards("127.0.0.9"), "127.0.0.1");
}

TEST(LocalIpTowards, InvalidAddressFails) {
  EXPECT_THROW(local_ip_towards("not an address"), std::runtime_error);
  EXPECT_THROW(local_ip_towards(""), std::runtime_error);
}

TEST(IsLocal, DevicesOnTheLocalNetworkOnly) {
  const std::pair<std::string, bool> cases[] = {
      {"192.168.1.20", true},
      {"10.0.0.5:8080", true},  // one ":" is a port
      {"169.254.3.3", true},
      {"127.0.0.1", true},
      {"fe80::1", true},
      {"100.64.0.1", false},  // the overlay is answered by the servers, but holds no devices
      {"100.64.0.1:80", false},
      {"8.8.8.8", false},
      {"bluesound.local", false},
      {"10.0.0.5:80:1", false},
      {std::string("10.0.0.5\0", 9), false},
  };
  for (const auto& [host, local] : cases) EXPECT_EQ(is_local(host), local) << host;
}

// Stricter than the client check: an IPv4-mapped IPv6 address does not count, nor does a trailing
// space or a missing octet.
TEST(IsIpv4, DottedDecimalOnly) {
  const std::pair<std::string, bool> cases[] = {
      {"10.0.0.5", true}, {"255.255.255.255", true},
      {"fe80::1", false}, {"::ffff:10.0.0.5", false},
      {"10.0.0", false},  {"10.0.0.5 ", false},
      {"", false},        {std::string("10.0.0.5\0", 9), false}};
  for (const auto& [text, v4] : cases) EXPECT_EQ(is_ipv4(text), v4) << text;
}

TEST(NetworkInterfaces, ListsTheLoopbackAddress) {
  const auto interfaces = network_interfaces();
  // Looked up by address, since neither the order nor the name of the interface is fixed.
  const auto loopback =
      std::find_if(interfaces.begin(), interfaces.end(),
                   [](const NetworkInterface& i) { return i.ipv4 == "127.0.0.1"; });
  // Must stop the test when nothing was found, because the iterator is dereferenced below.
  ASSERT_NE(loopback, interfaces.end());
  EXPECT_TRUE(loopback->loopback);
  EXPECT_TRUE(loopback->up);
  EXPECT_EQ(loopback->prefix, 8);
  EXPECT_FALSE(loopback->name.empty());
}

}  // namespace
}  // namespace corvane::platform
