// An IP address as one small value, IPv4 or IPv6, with the text forms people type and the
// one form the system prints.
//
// IPv4 is read by the IP Format rule (a strict dotted quad: four parts, each 0-255 written
// without leading zeros) and printed the same way. IPv6 is read in every text form RFC 4291
// allows: eight groups of one to four hex digits in either case, one "::" standing for one
// or more zero groups, and an IPv4 dotted quad in place of the last two groups. A link-local
// address (fe80::/10) may carry a zone after "%" ("fe80::1%eth0"). IPv6 is printed in the
// canonical form of RFC 5952: lower case, no leading zeros, the longest run of two or more
// zero groups (the first of equal runs) as "::", and an IPv4-mapped address as
// "::ffff:192.0.2.1".
//
// Parsing never throws and is bounded by the text it is given; a text that is not an IPv6
// address gets one short English line naming the rule it breaks.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace orvelta {

enum class AddressFamily { kIpv4 = 4, kIpv6 = 6 };

// The sixteen bytes of an IPv6 address, in network order.
using Ipv6Bytes = std::array<std::uint8_t, 16>;

// A zone is an interface name or index; a name holds at most 15 characters.
inline constexpr std::size_t kLongestZone = 15;

class IpAddress {
 public:
  // 0.0.0.0.
  IpAddress() = default;
  // `value` in host byte order: 0xC0000201 is 192.0.2.1.
  static IpAddress Ipv4(std::uint32_t value);
  // `zone` is kept as given; ParseIpv6Address is the one that judges it.
  static IpAddress Ipv6(const Ipv6Bytes& bytes, std::string zone = {});

  AddressFamily Family() const { return family_; }
  bool IsIpv4() const { return family_ == AddressFamily::kIpv4; }
  // Host byte order; 0 for an IPv6 address.
  std::uint32_t Ipv4Value() const { return ipv4_; }
  // Network order; all zero for an IPv4 address.
  const Ipv6Bytes& Ipv6Value() const { return ipv6_; }
  // Empty when there is none; always empty for IPv4.
  const std::string& Zone() const { return zone_; }

  // The dotted quad, or the RFC 5952 form with "%zone" after it when there is a zone.
  std::string ToText() const;

  friend bool operator==(const IpAddress&, const IpAddress&) = default;

 private:
  AddressFamily family_ = AddressFamily::kIpv4;
  std::uint32_t ipv4_ = 0;
  Ipv6Bytes ipv6_{};
  std::string zone_;
};

// The address of a text that passes the IP Format check, or nullopt.
std::optional<IpAddress> ParseIpv4Address(std::string_view text);

// The address of an IPv6 text, or the rule it breaks, such as
//   group 9 is one too many
//   "12345" has more than 4 hex digits
//   "::" appears more than once
std::variant<IpAddress, std::string> ParseIpv6Address(std::string_view text);

// Either family: a strict dotted quad or an IPv6 text. Nullopt when it is neither.
std::optional<IpAddress> ParseIpAddress(std::string_view text);

// The IPv4 address an IPv4-mapped IPv6 address (::ffff:0:0/96) stands for; nullopt for
// every other address. No ICMPv6 packet reaches a mapped address: it is probed over IPv4.
std::optional<IpAddress> Ipv4OfMapped(const IpAddress& address);

}  // namespace orvelta
