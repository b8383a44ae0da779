// An IpAddress as the socket calls take it (sockaddr_in or sockaddr_in6), and back, so
// that the probes handle either family through one value. A zone becomes the scope id:
// a number as it is, an interface name through the system's name-to-index call.
#pragma once

#include <optional>

#include "format/ip_address.h"
#include "probes/inet_headers.h"

namespace orvelta {

struct SocketAddress {
  sockaddr_storage storage{};
  socklen_t length = 0;

  const sockaddr* Get() const { return reinterpret_cast<const sockaddr*>(&storage); }
  sockaddr* Get() { return reinterpret_cast<sockaddr*>(&storage); }
};

// Port 0; the ICMP calls and getnameinfo ignore it.
SocketAddress ToSocketAddress(const IpAddress& address);

// The address a socket call filled in, or nullopt for a family other than the two.
std::optional<IpAddress> FromSocketAddress(const sockaddr* address, socklen_t length);

}  // namespace orvelta
