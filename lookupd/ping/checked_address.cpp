#include "lookupd/ping/checked_address.h"

#include <arpa/inet.h>

namespace orvelta {

std::optional<IpAddress> CheckedAddress(std::string_view text) {
  auto address = ParseIpAddress(text);
  if (!address || !address->Zone().empty()) return std::nullopt;
  return address;
}

std::uint32_t NetworkOrder(const IpAddress& ipv4) { return htonl(ipv4.Ipv4Value()); }

}  // namespace orvelta
