/*
 * Maps client address text to the keys admission shares budgets by. Each function tries inet_pton
 * as IPv6 first, treats an IPv4-mapped address as IPv4, and prints through Text, so every key uses
 * one spelling. ClientKey masks IPv6 to a prefix, CoveringPrefixKey masks to the wider covering
 * prefix, and ForwardedClient takes the last X-Forwarded-For entry.
 */
#include "lookupd/admission/client_key.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <algorithm>
#include <cstdint>

#include "format/ip_address.h"

namespace orvelta {
namespace {

constexpr int kIpv6Bits = 128;

// The IPv4 address inside an IPv4-mapped IPv6 address, or false.
bool MappedIpv4(const in6_addr& address, in_addr& ipv4) {
  if (!IN6_IS_ADDR_V4MAPPED(&address)) return false;
  // Bytes 12 to 15 of a mapped address hold the IPv4 address in network order, which is the order
  // s_addr keeps, so no conversion is needed.
  std::copy_n(address.s6_addr + 12, 4, reinterpret_cast<std::uint8_t*>(&ipv4.s_addr));
  return true;
}

std::string Text(int family, const void* address) {
  if (family == AF_INET6) {
    // The one canonical printer the rest of the system uses (RFC 5952), rather than the C
    // library's, which writes some forms (IPv4-compatible) its own way.
    Ipv6Bytes bytes{};
    std::copy_n(static_cast<const std::uint8_t*>(address), bytes.size(), bytes.begin());
    return IpAddress::Ipv6(bytes).ToText();
  }
  // Only IPv4 reaches here, so INET_ADDRSTRLEN is enough. A failed print yields an empty string.
  char text[INET_ADDRSTRLEN] = {};
  if (!inet_ntop(family, address, text, sizeof text)) return "";
  return text;
}

}  // namespace

std::string ClientAddressText(std::string_view address) {
  const std::string owned(address);
  in6_addr ipv6{};
  in_addr ipv4{};
  if (inet_pton(AF_INET6, owned.c_str(), &ipv6) == 1) {
    return MappedIpv4(ipv6, ipv4) ? Text(AF_INET, &ipv4) : Text(AF_INET6, &ipv6);
  }
  if (inet_pton(AF_INET, owned.c_str(), &ipv4) == 1) return Text(AF_INET, &ipv4);
  // Text that parses as neither family is returned unchanged, so it still serves as its own key.
  return owned;
}

std::string ClientKey(std::string_view address, int ipv6_prefix) {
  const std::string owned(address);
  in6_addr ipv6{};
  in_addr ipv4{};
  if (inet_pton(AF_INET6, owned.c_str(), &ipv6) != 1 || MappedIpv4(ipv6, ipv4)) {
    return ClientAddressText(address);
  }
  // A prefix above 128 keeps the whole address and a negative one becomes /0. The clamped value is
  // also what the key prints after the slash.
  const int bits = std::clamp(ipv6_prefix, 0, kIpv6Bits);
  for (int bit = bits; bit < kIpv6Bits; ++bit) {
    // Clears every bit from position `bits` on. For /64 that zeroes bytes 8 to 15; bit 65 is in
    // byte 8, with mask ~0x40.
    ipv6.s6_addr[bit / 8] &= static_cast<std::uint8_t>(~(0x80u >> (bit % 8)));
  }
  return Text(AF_INET6, &ipv6) + "/" + std::to_string(bits);
}

std::string CoveringPrefixKey(std::string_view address) {
  const std::string owned(address);
  in6_addr ipv6{};
  in_addr ipv4{};
  if (inet_pton(AF_INET6, owned.c_str(), &ipv6) == 1) {
    if (!MappedIpv4(ipv6, ipv4)) return ClientKey(owned, kIpv6CoveringPrefix);
  } else if (inet_pton(AF_INET, owned.c_str(), &ipv4) != 1) {
    return "";
  }
  const std::uint32_t host_order = ntohl(ipv4.s_addr);
  const std::uint32_t mask = ~std::uint32_t{0} << (32 - kIpv4CoveringPrefix);
  ipv4.s_addr = htonl(host_order & mask);
  return Text(AF_INET, &ipv4) + "/" + std::to_string(kIpv4CoveringPrefix);
}

bool IsIpAddress(std::string_view text) {
  const std::string owned(text);
  in6_addr ipv6{};
  in_addr ipv4{};
  return inet_pton(AF_INET6, owned.c_str(), &ipv6) == 1 ||
         inet_pton(AF_INET, owned.c_str(), &ipv4) == 1;
}

std::string ForwardedClient(std::string_view forwarded_for) {
  // With no comma, rfind gives npos and npos + 1 wraps to 0, so the whole value is taken. For "a,
  // b" the result is " b" before trimming.
  std::string_view last = forwarded_for.substr(forwarded_for.rfind(',') + 1);
  while (!last.empty() && (last.front() == ' ' || last.front() == '\t')) last.remove_prefix(1);
  while (!last.empty() && (last.back() == ' ' || last.back() == '\t')) last.remove_suffix(1);
  return IsIpAddress(last) ? ClientAddressText(last) : "";
}

}  // namespace orvelta
