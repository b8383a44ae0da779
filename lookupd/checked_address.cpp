/*
 * Parses request text as an IPv4 address and hands its value back converted by htonl to network
 * byte order.
 */
#include "lookupd/checked_address.h"

#include <arpa/inet.h>

#include "format/ip_address.h"

namespace orvelta {

std::optional<std::uint32_t> CheckedAddress(const std::string& text) {
  const auto address = ParseIpv4Address(text);
  if (!address) return std::nullopt;
  return htonl(address->Ipv4Value());
}

}  // namespace orvelta
