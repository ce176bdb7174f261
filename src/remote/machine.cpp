/*
 * Sorts the computer's IPv4 addresses into those worth offering to a phone, and holds off system
 * sleep. local_addresses() gathers the adapters and the preferred outgoing address, then
 * order_addresses() splits them into main, virtual and overlay lists and joins these without
 * repeats. Failures while gathering shorten the answer instead of reaching the caller.
 */
#include "remote/machine.hpp"

#include "platform/network.hpp"
#include "util/utf8.hpp"

#include <arpa/inet.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <string_view>

#ifdef _WIN32
#include <windows.h>
#endif

namespace corvane::remote {
namespace {

// Adapter names that mark a virtual or otherwise unlikely network for a phone.
constexpr std::array<std::string_view, 8> VIRTUAL_NAMES{
    "vethernet", "wsl", "hyper-v", "virtualbox", "vmware", "docker", "loopback", "bluetooth"};

std::optional<std::uint32_t> parse_v4(const std::string& text) {
  in_addr address{};
  if (inet_pton(AF_INET, text.c_str(), &address) != 1) return std::nullopt;
  // Host byte order, which the numeric network constants below are written in.
  return ntohl(address.s_addr);
}

bool is_virtual(const std::string& adapter) {
  return std::any_of(VIRTUAL_NAMES.begin(), VIRTUAL_NAMES.end(), [&](std::string_view name) {
    return adapter.find(name) != std::string::npos;
  });
}

void append_new(std::vector<std::string>& list, const std::string& address) {
  if (std::find(list.begin(), list.end(), address) == list.end()) list.push_back(address);
}

}  // namespace

std::vector<std::string> order_addresses(const std::vector<AdapterAddress>& addresses,
                                         const std::optional<std::string>& preferred) {
  std::vector<std::string> main;
  std::vector<std::string> virtual_list;
  std::vector<std::string> overlay;
  for (const auto& [adapter, ip] : addresses) {
    const auto value = parse_v4(ip);
    if (!value) continue;
    // Tested first, so an overlay address goes to its own list whatever its adapter is called.
    if (platform::in_net(*value, platform::OVERLAY_NET)) {
      overlay.push_back(ip);
    } else if (platform::is_allowed_client(ip) && !platform::in_net(*value, {0x7f000000u, 8}) &&
               !platform::in_net(*value, {0xa9fe0000u, 16})) {
      (is_virtual(util::ascii_lower(adapter)) ? virtual_list : main).push_back(ip);
    }
  }
  // Done before the preferred address is looked up, so that a virtual address can move to the
  // front too.
  if (main.empty()) main = std::move(virtual_list);
  if (preferred) {
    const auto found = std::find(main.begin(), main.end(), *preferred);
    // Moves only the found address and keeps the order of the rest: A, B, C with C preferred
    // becomes C, A, B.
    if (found != main.end()) std::rotate(main.begin(), found, found + 1);
  }
  std::vector<std::string> result;
  for (const auto& ip : main) append_new(result, ip);
  for (const auto& ip : overlay) append_new(result, ip);
  return result;
}

std::vector<std::string> local_addresses() {
  try {
    std::vector<AdapterAddress> addresses;
    for (const auto& entry : platform::network_interfaces())
      addresses.push_back({entry.name, entry.ipv4});
    std::optional<std::string> preferred;
    // When this lookup fails the addresses are still listed, only with none preferred.
    try {
      // The address the routing table picks towards a public address; nothing is sent.
      preferred = platform::local_ip_towards("8.8.8.8");
    } catch (const std::exception&) {
    }
    return order_addresses(addresses, preferred);
  } catch (const std::exception&) {
    return {};
  }
}

void keep_awake(bool on) noexcept {
#ifdef _WIN32
  // ES_CONTINUOUS makes the state last until the next such call; passed alone it drops the earlier
  // request.
  SetThreadExecutionState(on ? (ES_CONTINUOUS | ES_SYSTEM_REQUIRED) : ES_CONTINUOUS);
#else
  (void)on;
#endif
}

}  // namespace corvane::remote
