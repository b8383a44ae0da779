// The IPv6 side of what a service exposed to the internet refuses to ping.
//
// The table is the IANA IPv6 Special-Purpose Address Registry, each entry with the RFC
// that defines it and whether the registry calls it globally reachable; multicast, from
// its own registry, is added since an echo to a group is answered by many hosts, and so
// are two deprecated blocks the registry leaves out, IPv4-compatible ::/96 and
// site-local fec0::/10, which no public host holds. Six forms
// carry an IPv4 address inside (IPv4-mapped, IPv4-compatible, the two NAT64 prefixes, 6to4
// and Teredo); that address must pass the IPv4 table as well, or "::ffff:127.0.0.1" would
// reach the host's own loopback.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "format/ip_address.h"

namespace orvelta {

struct Ipv6SpecialPurposeBlock {
  Ipv6Bytes first;
  int prefix_bits;
  bool globally_reachable;
  std::string_view name;
  std::string_view rfc;
};

// Every entry of the table, in the registry's order.
std::span<const Ipv6SpecialPurposeBlock> Ipv6SpecialPurposeBlocks();

// True when the most specific block of the table that holds `address` is not globally
// reachable: 2001::/23 is refused, but its globally reachable 2001:1::1/128 is not.
bool IsRefusedIpv6Block(const Ipv6Bytes& address);

// The IPv4 addresses (host byte order) that `address` carries inside, in the forms
// named above; Teredo carries two (its server and its client). Empty for other addresses.
std::vector<std::uint32_t> EmbeddedIpv4Addresses(const Ipv6Bytes& address);

}  // namespace orvelta
