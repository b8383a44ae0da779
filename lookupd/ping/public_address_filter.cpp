#include "lookupd/ping/public_address_filter.h"

#include <arpa/inet.h>

#include <algorithm>
#include <optional>

#include "lookupd/ping/ipv6_special_purpose.h"

namespace orvelta {
namespace {

constexpr std::uint32_t Quad(std::uint32_t a, std::uint32_t b, std::uint32_t c, std::uint32_t d) {
  return a << 24 | b << 16 | c << 8 | d;
}

// The registry's "N/A" (a deprecated block) is treated as not reachable.
constexpr SpecialPurposeBlock kBlocks[] = {
    {Quad(0, 0, 0, 0), 8, false, "This network", "RFC 791"},
    {Quad(0, 0, 0, 0), 32, false, "This host on this network", "RFC 1122"},
    {Quad(10, 0, 0, 0), 8, false, "Private-Use", "RFC 1918"},
    {Quad(100, 64, 0, 0), 10, false, "Shared Address Space", "RFC 6598"},
    {Quad(127, 0, 0, 0), 8, false, "Loopback", "RFC 1122"},
    {Quad(169, 254, 0, 0), 16, false, "Link Local", "RFC 3927"},
    {Quad(172, 16, 0, 0), 12, false, "Private-Use", "RFC 1918"},
    {Quad(192, 0, 0, 0), 24, false, "IETF Protocol Assignments", "RFC 6890"},
    {Quad(192, 0, 0, 0), 29, false, "IPv4 Service Continuity Prefix", "RFC 7335"},
    {Quad(192, 0, 0, 8), 32, false, "IPv4 dummy address", "RFC 7600"},
    {Quad(192, 0, 0, 9), 32, true, "Port Control Protocol Anycast", "RFC 7723"},
    {Quad(192, 0, 0, 10), 32, true, "Traversal Using Relays around NAT Anycast", "RFC 8155"},
    {Quad(192, 0, 0, 170), 32, false, "NAT64/DNS64 Discovery", "RFC 8880"},
    {Quad(192, 0, 0, 171), 32, false, "NAT64/DNS64 Discovery", "RFC 8880"},
    {Quad(192, 0, 2, 0), 24, false, "Documentation (TEST-NET-1)", "RFC 5737"},
    {Quad(192, 31, 196, 0), 24, true, "AS112-v4", "RFC 7535"},
    {Quad(192, 52, 193, 0), 24, true, "AMT", "RFC 7450"},
    {Quad(192, 88, 99, 0), 24, false, "Deprecated (6to4 Relay Anycast)", "RFC 7526"},
    {Quad(192, 168, 0, 0), 16, false, "Private-Use", "RFC 1918"},
    {Quad(192, 175, 48, 0), 24, true, "Direct Delegation AS112 Service", "RFC 7534"},
    {Quad(198, 18, 0, 0), 15, false, "Benchmarking", "RFC 2544"},
    {Quad(198, 51, 100, 0), 24, false, "Documentation (TEST-NET-2)", "RFC 5737"},
    {Quad(203, 0, 113, 0), 24, false, "Documentation (TEST-NET-3)", "RFC 5737"},
    {Quad(240, 0, 0, 0), 4, false, "Reserved", "RFC 1112"},
    {Quad(255, 255, 255, 255), 32, false, "Limited Broadcast", "RFC 8190"},
    {Quad(224, 0, 0, 0), 4, false, "Multicast", "RFC 5771"},
};

}  // namespace

std::span<const SpecialPurposeBlock> SpecialPurposeBlocks() { return kBlocks; }

bool IsRefusedWhenPublic(std::uint32_t address) {
  const std::uint32_t host_order = ntohl(address);
  const SpecialPurposeBlock* most_specific = nullptr;
  for (const SpecialPurposeBlock& block : kBlocks) {
    const std::uint32_t mask =
        block.prefix_bits == 0 ? 0 : ~std::uint32_t{0} << (32 - block.prefix_bits);
    if ((host_order & mask) != block.first) continue;
    if (!most_specific || block.prefix_bits > most_specific->prefix_bits) most_specific = &block;
  }
  return most_specific != nullptr && !most_specific->globally_reachable;
}

bool IsRefusedWhenPublic(const IpAddress& address) {
  if (address.IsIpv4()) return IsRefusedWhenPublic(htonl(address.Ipv4Value()));
  // A mapped address is the IPv4 address it carries, and is pinged over IPv4: it is that
  // address which must be reachable, not the mapped block, which no packet travels to.
  if (const std::optional<IpAddress> ipv4 = Ipv4OfMapped(address)) {
    return IsRefusedWhenPublic(htonl(ipv4->Ipv4Value()));
  }
  if (IsRefusedIpv6Block(address.Ipv6Value())) return true;
  const auto inside = EmbeddedIpv4Addresses(address.Ipv6Value());
  return std::any_of(inside.begin(), inside.end(),
                     [](std::uint32_t ipv4) { return IsRefusedWhenPublic(htonl(ipv4)); });
}

bool IsRefusedWhenPublic(const IpAddress& address, const HostAddressCheck& is_host_address) {
  return IsRefusedWhenPublic(address) || (is_host_address && is_host_address(address));
}

}  // namespace orvelta
