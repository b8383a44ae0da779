/*
 * Converts between dotted IPv4 text and 32-bit network-order numbers through IpAddress, swapping
 * byte order with htonl and ntohl.
 */
#include "probes/address_text.h"

#include "format/ip_address.h"
#include "probes/inet_headers.h"

namespace orvelta {

std::uint32_t InetAddr(const std::string& text) {
  const auto address = ParseIpv4Address(text);
  if (!address) return kAddressNone;
  return htonl(address->Ipv4Value());
}

std::string AddressToText(const std::uint32_t& address) {
  return IpAddress::Ipv4(ntohl(address)).ToText();
}

}  // namespace orvelta
