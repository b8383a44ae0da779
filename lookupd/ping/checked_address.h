// The one gate every address from a request passes: the app's own IP Format rule for
// IPv4 (a strict dotted quad), or any IPv6 text form, read into the address type. Only an
// address that passes it is ever probed or put on a whois query line.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "format/ip_address.h"

namespace orvelta {

// The address of `text`, or nullopt when it is neither a dotted quad nor an IPv6 address.
// A zone ("fe80::1%eth0") is refused: it names an interface of the service's host, which
// a request has no business choosing.
std::optional<IpAddress> CheckedAddress(std::string_view text);

// An IPv4 address in network byte order, as the ICMP prober and the socket calls take it.
std::uint32_t NetworkOrder(const IpAddress& ipv4);

}  // namespace orvelta
