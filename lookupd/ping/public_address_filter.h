// Which destinations a service exposed to the internet refuses to ping, so that it
// cannot be used to reach the host's own or its neighbours' networks, nor to send
// echoes where no public host can be.
//
// The table is the IANA IPv4 Special-Purpose Address Registry, each entry with the RFC
// that defines it and whether the registry calls it globally reachable; multicast, from
// its own registry, is added since an echo to a group is answered by many hosts. The IPv6
// table lives in ipv6_special_purpose.h; IsRefusedWhenPublic on an IpAddress asks both.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string_view>

#include "format/ip_address.h"

namespace orvelta {

struct SpecialPurposeBlock {
  std::uint32_t first;  // host byte order
  int prefix_bits;
  bool globally_reachable;
  std::string_view name;
  std::string_view rfc;
};

// Every entry of the table, in the registry's order.
std::span<const SpecialPurposeBlock> SpecialPurposeBlocks();

// True for addresses (network byte order) whose most specific block in the table is not
// globally reachable: 192.0.0.0/24 is refused, but its globally reachable 192.0.0.9/32
// is not.
bool IsRefusedWhenPublic(std::uint32_t address);

// Either family. An IPv4-mapped address is judged as the IPv4 address it carries, which is
// where its echoes go: "::ffff:127.0.0.1" is the loopback, "::ffff:8.8.8.8" is public.
// Any other IPv6 address is refused by its own table, and also when an IPv4 address it
// carries inside is refused.
bool IsRefusedWhenPublic(const IpAddress& address);

// Answers whether an address is one of the service host's own; either family.
using HostAddressCheck = std::function<bool(const IpAddress&)>;

// All that --public refuses, the one check every endpoint asks: the tables above, or one
// of the host's own addresses (when `is_host_address` is set), which can reach services
// bound to the host that the internet cannot.
bool IsRefusedWhenPublic(const IpAddress& address, const HostAddressCheck& is_host_address);

}  // namespace orvelta
