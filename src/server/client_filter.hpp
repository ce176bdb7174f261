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
