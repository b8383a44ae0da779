// What the service shares out by: a client's key. An IPv4 client is its own address; an
// IPv6 client is keyed by its prefix (a /64 unless set otherwise), since one IPv6 user
// is given a whole /64 and could otherwise take a share per address. An IPv4 address
// carried in an IPv4-mapped IPv6 address (a dual-stack listener) counts as IPv4.
#pragma once

#include <string>
#include <string_view>

namespace orvelta {

inline constexpr int kDefaultIpv6ClientPrefix = 64;

// The address in the form the log writes: IPv4 dotted, IPv6 canonical (RFC 5952), an
// IPv4-mapped address as its IPv4 address. Text that is no address comes back as is.
std::string ClientAddressText(std::string_view address);

// The key of the client at `address`: its canonical text for IPv4, the canonical text of
// its first `ipv6_prefix` bits and "/N" for IPv6 ("2001:db8:1:2::/64").
std::string ClientKey(std::string_view address, int ipv6_prefix = kDefaultIpv6ClientPrefix);

// True when `text` is an IPv4 or IPv6 address (without brackets or zone).
bool IsIpAddress(std::string_view text);

// The client a trusted proxy names in an X-Forwarded-For value: the last entry, the one
// that proxy added itself (earlier ones are what the client claimed), in the log's form.
// Empty when that entry is no address.
std::string ForwardedClient(std::string_view forwarded_for);

}  // namespace orvelta
