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

// The prefixes whose clients share one budget beside their own: what one site or one
// customer is commonly given, so that rotating through its addresses gains nothing.
inline constexpr int kIpv4CoveringPrefix = 24;
inline constexpr int kIpv6CoveringPrefix = 48;

// The key of the prefix covering `address` ("198.51.100.0/24", "2001:db8:1::/48"); an
// IPv4-mapped address counts as IPv4. Empty for text that is no address.
std::string CoveringPrefixKey(std::string_view address);

// True when `text` is an IPv4 or IPv6 address (without brackets or zone).
bool IsIpAddress(std::string_view text);

// The client a trusted proxy names in an X-Forwarded-For value: the last entry, the one
// that proxy added itself (earlier ones are what the client claimed), in the log's form.
// Empty when that entry is no address.
std::string ForwardedClient(std::string_view forwarded_for);

}  // namespace orvelta
