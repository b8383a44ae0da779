/*
 * Gives the prober interfaces their IPv4-only defaults. SendEchoTo turns the IpAddress into
 * network order for SendEcho and turns the reply's address back. Sources give nullptr for any
 * other family.
 */
#include "probes/echo_prober.h"

#include "probes/inet_headers.h"

namespace orvelta {

int EchoProber::SendEchoTo(const IpAddress& destination, std::span<const std::uint8_t> payload,
                           const EchoOptions& options, EchoReply& reply, IpAddress& sender,
                           std::chrono::milliseconds timeout) {
  if (!destination.IsIpv4()) return 0;
  const int replies = SendEcho(htonl(destination.Ipv4Value()), payload, options, reply, timeout);
  // Only a stored reply sets `sender`; on 0 it keeps what the caller passed.
  if (replies == 1) sender = IpAddress::Ipv4(ntohl(reply.address));
  return replies;
}

std::unique_ptr<EchoProber> EchoProberSource::OpenProberFor(AddressFamily family) {
  if (family != AddressFamily::kIpv4) return nullptr;
  return OpenProber();
}

}  // namespace orvelta
