/*
 * Converts an IpAddress to the sockaddr form the socket calls take, and a filled sockaddr back to
 * an IpAddress. IPv4 goes through sockaddr_in in network byte order; IPv6 goes through
 * sockaddr_in6, with the zone turned into a scope id.
 */
#include "probes/socket_address.h"

#include <algorithm>
#include <charconv>
#include <iterator>
#include <string>

#ifndef _WIN32
#include <net/if.h>
#endif

namespace orvelta {
namespace {

// An all-digit zone is its own index ("3" gives 3). Other text, or digits too large for 32 bits,
// goes to the name lookup, which gives 0 for an unknown interface.
std::uint32_t ScopeId(const std::string& zone) {
  if (zone.empty()) return 0;
  std::uint32_t index = 0;
  const auto [end, error] = std::from_chars(zone.data(), zone.data() + zone.size(), index);
  if (error == std::errc() && end == zone.data() + zone.size()) return index;
#ifdef _WIN32
  return 0;  // Windows knows interfaces by number here
#else
  return if_nametoindex(zone.c_str());
#endif
}

}  // namespace

SocketAddress ToSocketAddress(const IpAddress& address) {
  SocketAddress out;
  if (address.IsIpv4()) {
    // The storage starts zeroed, so the port and unused fields stay 0.
    auto& ipv4 = reinterpret_cast<sockaddr_in&>(out.storage);
    ipv4.sin_family = AF_INET;
    ipv4.sin_addr.s_addr = htonl(address.Ipv4Value());
    out.length = sizeof ipv4;
    return out;
  }
  auto& ipv6 = reinterpret_cast<sockaddr_in6&>(out.storage);
  ipv6.sin6_family = AF_INET6;
  std::copy(address.Ipv6Value().begin(), address.Ipv6Value().end(),
            reinterpret_cast<std::uint8_t*>(&ipv6.sin6_addr));
  ipv6.sin6_scope_id = ScopeId(address.Zone());
  out.length = sizeof ipv6;
  return out;
}

std::optional<IpAddress> FromSocketAddress(const sockaddr* address, socklen_t length) {
  if (address == nullptr) return std::nullopt;
  // A length shorter than the family's structure gives nullopt.
  if (address->sa_family == AF_INET && length >= static_cast<socklen_t>(sizeof(sockaddr_in))) {
    const auto* ipv4 = reinterpret_cast<const sockaddr_in*>(address);
    return IpAddress::Ipv4(ntohl(ipv4->sin_addr.s_addr));
  }
  if (address->sa_family == AF_INET6 && length >= static_cast<socklen_t>(sizeof(sockaddr_in6))) {
    const auto* ipv6 = reinterpret_cast<const sockaddr_in6*>(address);
    Ipv6Bytes bytes{};
    const auto* raw = reinterpret_cast<const std::uint8_t*>(&ipv6->sin6_addr);
    // The scope id is not read back, so the result carries no zone.
    std::copy(raw, raw + bytes.size(), bytes.begin());
    return IpAddress::Ipv6(bytes);
  }
  return std::nullopt;
}

}  // namespace orvelta
