#pragma once
// The network as this machine sees it: which addresses count as local (the servers' clients, the
// speakers), this machine's interfaces with their IPv4 addresses, and the address that faces a
// peer.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace corvane::platform {

// An IPv4 network: its address as a 32-bit number and its prefix length.
struct Ipv4Net {
  std::uint32_t address;
  int prefix;
};

// Whether `address` lies in `net`. Any prefix length is safe: 0 or less matches every address, 32
// or more only the network's own address.
constexpr bool in_net(std::uint32_t address, Ipv4Net net) noexcept {
  const std::uint32_t mask = net.prefix <= 0    ? 0
                             : net.prefix >= 32 ? ~std::uint32_t{0}
                                                : ~std::uint32_t{0} << (32 - net.prefix);
  return (address & mask) == (net.address & mask);
}

// The shared address space of overlay VPN networks (100.64.0.0/10), accepted like a private one.
inline constexpr Ipv4Net OVERLAY_NET{0x64400000u, 10};

// True for an address text that parses as IPv4 or IPv6 and is loopback, private (not globally
// reachable in the IANA special-purpose registries), link-local, or inside OVERLAY_NET. An
// IPv4-mapped IPv6 address is judged by its IPv4 address. Any other text gives false. Never throws.
// The HTTP servers answer only such clients.
bool is_allowed_client(std::string_view ip) noexcept;

// True for a private, link-local or loopback IP address, the devices a speaker family may drive;
// OVERLAY_NET is no local network for devices. A text with exactly one ":" loses its port first.
// Host names and anything else are not local. Never throws.
bool is_local(std::string_view host) noexcept;

// True for a text that is an IPv4 address in dotted decimal ("10.0.0.5"), nothing around it.
bool is_ipv4(std::string_view text) noexcept;

// This machine's address as seen from the device at `remote_ip`: the local address that the
// system's routing picks for a UDP socket connected (nothing is sent) to that address, port 1400.
// Throws std::runtime_error with the system's reason for an unreachable or invalid address.
std::string local_ip_towards(std::string_view remote_ip);

// One IPv4 address of a network interface of this machine.
struct NetworkInterface {
  std::string name;  // the system's name ("eth0")
  std::string ipv4;  // dotted decimal
  int prefix = 0;    // length of the network's mask
  bool up = false;
  bool loopback = false;
  bool multicast = false;
};

// This machine's interfaces, one entry per IPv4 address, in the system's order. Throws
// std::system_error when the system cannot list them.
std::vector<NetworkInterface> network_interfaces();

}  // namespace corvane::platform
