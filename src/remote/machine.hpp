#pragma once
// What the remote service asks of the computer itself: the addresses a phone can reach it at, and
// staying awake while phones may need it.

#include <optional>
#include <string>
#include <vector>

namespace corvane::remote {

// One IPv4 address of a network adapter.
struct AdapterAddress {
  std::string adapter;  // the adapter's names in lower case (friendly name and system name)
  std::string ipv4;
};

// The addresses worth showing, from the adapters' addresses: main-network addresses first (the
// one the computer uses for outside traffic, `preferred`, at the front when it is among them),
// then overlay VPN addresses (100.64.0.0/10). Private addresses of virtual adapters (WSL, Hyper-V,
// Docker, VirtualBox, VMware, loopback or Bluetooth adapters) are shown only when there is no
// main address. Loopback, link-local and public addresses are left out; no address is repeated.
std::vector<std::string> order_addresses(const std::vector<AdapterAddress>& addresses,
                                         const std::optional<std::string>& preferred);

// This computer's addresses in that order (empty when the adapters cannot be listed). Never throws.
std::vector<std::string> local_addresses();

// Asks the system to keep the computer awake (on) or lets it sleep again (off). Only Windows has
// such a request; elsewhere this does nothing.
void keep_awake(bool on) noexcept;

}  // namespace corvane::remote
