/*
 * Judges whether an address text counts as local and asks the system about this machine's own
 * addresses. is_allowed_client parses the text and compares the number with one of two constant
 * tables, IPv4 or IPv6; is_local builds on it, dropping a port first and excluding the overlay
 * range afterwards. The yes-or-no checks turn failures into false, while the two system queries
 * throw and ask afresh on each call. The tables are the only data shared between the functions,
 * and they do not change.
 */
#include "platform/network.hpp"

#include <utility>  // before Asio (std::exchange)

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/address.hpp>
#include <boost/asio/ip/udp.hpp>

#ifndef _WIN32
#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#endif

#include <algorithm>
#include <array>
#include <bit>
#include <cerrno>
#include <charconv>
#include <memory>
#include <stdexcept>
#include <system_error>

namespace corvane::platform {
namespace {

namespace ip = boost::asio::ip;

// Packs four octets of 0 to 255, highest first: v4(10, 0, 0, 0) is 0x0A000000. The operands are
// unsigned because 240 << 24 would not fit a signed int.
constexpr std::uint32_t v4(unsigned a, unsigned b, unsigned c, unsigned d) {
  return a << 24 | b << 16 | c << 8 | d;
}

// Loopback, link-local and every IPv4 block that is not globally reachable.
constexpr std::array<Ipv4Net, 15> LOCAL_V4{{
    {v4(0, 0, 0, 0), 8},
    {v4(10, 0, 0, 0), 8},
    {v4(127, 0, 0, 0), 8},
    {v4(169, 254, 0, 0), 16},
    {v4(172, 16, 0, 0), 12},
    {v4(192, 0, 0, 0), 29},
    {v4(192, 0, 0, 170), 31},
    {v4(192, 0, 2, 0), 24},
    {v4(192, 168, 0, 0), 16},
    {v4(198, 18, 0, 0), 15},
    {v4(198, 51, 100, 0), 24},
    {v4(203, 0, 113, 0), 24},
    {v4(240, 0, 0, 0), 4},
    {v4(255, 255, 255, 255), 32},
    OVERLAY_NET,
}};

struct Ipv6Net {
  std::array<unsigned char, 16> address;
  int prefix;
};

// Compares whole bytes, then the leading bits of the last one. For fe80::/10 the second byte has 2
// bits left, so its mask is 0xC0 and fe80 to febf match. The prefix must not exceed 128, the size
// of the arrays in bits.
bool in(const std::array<unsigned char, 16>& address, const Ipv6Net& net) {
  int bits = net.prefix;
  for (std::size_t i = 0; bits > 0; ++i, bits -= 8) {
    const unsigned mask = bits >= 8 ? 0xFFu : (0xFFu << (8 - bits)) & 0xFFu;
    if ((address[i] & mask) != (net.address[i] & mask)) return false;
  }
  return true;
}

// Loopback, the unspecified address, link-local and the IPv6 blocks that are not globally
// reachable (unique local, documentation, discard, benchmarking, ORCHID).
const std::array<Ipv6Net, 8> LOCAL_V6{{
    {{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}, 128},
    {{}, 128},
    {{0xfe, 0x80}, 10},
    {{0xfc, 0x00}, 7},
    {{0x20, 0x01, 0x0d, 0xb8}, 32},
    {{0x01, 0x00}, 64},
    {{0x20, 0x01, 0x00, 0x02}, 48},
    {{0x20, 0x01, 0x00, 0x10}, 28},
}};

bool allowed_v4(std::uint32_t address) {
  for (const auto& net : LOCAL_V4) {
    if (in_net(address, net)) return true;
  }
  return false;
}

// 100.64.0.0/10 is answered by the servers but is no local network for devices.
bool in_overlay(std::string_view host) {
  // Two octets settle a /10: 100.64 to 100.127. The only caller, is_local, has already had the
  // whole text parsed as an address.
  unsigned a = 0, b = 0;
  const char* end = host.data() + host.size();
  auto [p, e] = std::from_chars(host.data(), end, a);
  if (e != std::errc() || p == end || *p != '.') return false;
  auto [q, f] = std::from_chars(p + 1, end, b);
  if (f != std::errc()) return false;
  return a == 100 && b >= 64 && b < 128;
}

}  // namespace

bool is_allowed_client(std::string_view text) noexcept {
  try {
    if (text.find('\0') != std::string_view::npos) return false;  // the parser would stop there
    boost::system::error_code ec;
    const auto address = ip::make_address(std::string(text), ec);
    if (ec) return false;
    if (address.is_v4()) return allowed_v4(address.to_v4().to_uint());
    const auto v6 = address.to_v6();
    if (v6.is_v4_mapped()) return allowed_v4(ip::make_address_v4(ip::v4_mapped, v6).to_uint());
    const auto bytes = v6.to_bytes();
    for (const auto& net : LOCAL_V6) {
      if (in(bytes, net)) return true;
    }
    return false;
  } catch (...) {
    return false;  // only std::bad_alloc can get here
  }
}

bool is_local(std::string_view host) noexcept {
  if (std::count(host.begin(), host.end(), ':') == 1) host = host.substr(0, host.find(':'));
  return is_allowed_client(host) && !in_overlay(host);
}

bool is_ipv4(std::string_view text) noexcept {
  try {
    if (text.find('\0') != std::string_view::npos) return false;  // the parser would stop there
    boost::system::error_code ec;
    ip::make_address_v4(std::string(text), ec);
    return !ec;
  } catch (...) {
    return false;  // only std::bad_alloc can get here
  }
}

std::string local_ip_towards(std::string_view remote_ip) {
  boost::system::error_code ec;
  const auto remote = ip::make_address(std::string(remote_ip), ec);
  if (ec || remote_ip.find('\0') != std::string_view::npos)
    throw std::runtime_error("Adresse invalide : " + std::string(remote_ip));
  boost::asio::io_context io;
  ip::udp::socket socket(io);
  // Each step runs only while `ec` is clear, so the throw at the end reports the first failure.
  socket.open(remote.is_v4() ? ip::udp::v4() : ip::udp::v6(), ec);
  if (!ec) socket.connect({remote, 1400}, ec);  // a UDP connect only picks the route
  ip::udp::endpoint local;
  if (!ec) local = socket.local_endpoint(ec);
  if (ec) throw std::runtime_error(ec.message());
  return local.address().to_string();
}

std::vector<NetworkInterface> network_interfaces() {
  std::vector<NetworkInterface> interfaces;
#ifndef _WIN32
  ifaddrs* list = nullptr;
  if (getifaddrs(&list) != 0) throw std::system_error(errno, std::generic_category(), "getifaddrs");
  // Frees the whole list on every way out, also when a string or the vector below throws.
  const std::unique_ptr<ifaddrs, decltype(&freeifaddrs)> owner(list, freeifaddrs);
  for (const ifaddrs* entry = list; entry; entry = entry->ifa_next) {
    // An interface without an address has a null ifa_addr; other address families have entries of
    // their own.
    if (!entry->ifa_addr || entry->ifa_addr->sa_family != AF_INET) continue;
    NetworkInterface found;
    found.name = entry->ifa_name ? entry->ifa_name : "";
    char text[INET_ADDRSTRLEN] = {};
    const auto* address = reinterpret_cast<const sockaddr_in*>(entry->ifa_addr);
    if (!inet_ntop(AF_INET, &address->sin_addr, text, sizeof text)) continue;
    found.ipv4 = text;
    if (entry->ifa_netmask && entry->ifa_netmask->sa_family == AF_INET) {
      const auto* mask = reinterpret_cast<const sockaddr_in*>(entry->ifa_netmask);
      found.prefix = std::popcount(ntohl(mask->sin_addr.s_addr));
    }
    found.up = (entry->ifa_flags & IFF_UP) != 0;
    found.loopback = (entry->ifa_flags & IFF_LOOPBACK) != 0;
    found.multicast = (entry->ifa_flags & IFF_MULTICAST) != 0;
    interfaces.push_back(std::move(found));
  }
#endif
  return interfaces;
}

}  // namespace corvane::platform
