#pragma once
// Which clients the HTTP servers answer, and the local address that faces a device.

#include <cstdint>
#include <string>
#include <string_view>

namespace corvane::server {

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
bool is_allowed_client(std::string_view ip) noexcept;

// This machine's address as seen from the device at `remote_ip`: the local address that the
// system's routing picks for a UDP socket connected (nothing is sent) to that address, port 1400.
// Throws std::runtime_error with the system's reason for an unreachable or invalid address.
std::string local_ip_towards(std::string_view remote_ip);

}  // namespace corvane::server
