#include "remote/machine.hpp"

#include <gtest/gtest.h>

namespace corvane::remote {
namespace {

using V = std::vector<std::string>;

TEST(LocalAddresses, MainAddressesFirstThenOverlays) {
  const std::vector<AdapterAddress> adapters{
      {"lo", "127.0.0.1"},       {"docker0", "172.17.0.1"}, {"tailscale0", "100.101.102.103"},
      {"eth0", "192.168.1.20"},  {"eth0", "169.254.3.4"},   {"wlan0", "10.0.0.7"},
      {"ppp0", "81.2.3.4"},      {"eth1", "192.168.1.20"},  {"vEthernet (WSL)", "172.28.0.1"},
      {"bad", "not an address"},
  };
  EXPECT_EQ(order_addresses(adapters, std::nullopt),
            (V{"192.168.1.20", "10.0.0.7", "100.101.102.103"}));
  // The address used for outside traffic goes first; one outside the main list changes nothing.
  EXPECT_EQ(order_addresses(adapters, "10.0.0.7"),
            (V{"10.0.0.7", "192.168.1.20", "100.101.102.103"}));
  EXPECT_EQ(order_addresses(adapters, "172.17.0.1"),
            (V{"192.168.1.20", "10.0.0.7", "100.101.102.103"}));
}

TEST(LocalAddresses, VirtualAdaptersOnlyWhenNothingElse) {
  const std::vector<AdapterAddress> adapters{{"docker0", "172.17.0.1"},
                                             {"VirtualBox Host-Only", "192.168.56.1"},
                                             {"tailscale0", "100.64.0.9"}};
  EXPECT_EQ(order_addresses(adapters, "192.168.56.1"),
            (V{"192.168.56.1", "172.17.0.1", "100.64.0.9"}));
  EXPECT_EQ(order_addresses({{"lo", "127.0.0.1"}}, std::nullopt), V{});
}

TEST(LocalAddresses, TheMachinesOwnListHasNoLoopback) {
  for (const auto& ip : local_addresses()) {
    EXPECT_NE(ip.rfind("127.", 0), 0u) << ip;
    EXPECT_NE(ip.rfind("169.254.", 0), 0u) << ip;
  }
}

}  // namespace
}  // namespace corvane::remote
