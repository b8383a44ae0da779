/*
 * Walks the control messages that recvmsg filled in for an error-queue read. It returns the first
 * extended-error record of the family's level and type whose origin is ICMP or ICMPv6, whose type
 * maps to an error kind, and whose offender address has the matching family. A record failing any
 * test is skipped rather than ending the walk, so a later record can still match.
 */
#include "probes/icmp_error_queue.h"

#include <linux/errqueue.h>
#include <netinet/in.h>

#include <cstring>

namespace orvelta {

std::optional<QueuedError> ReadQueuedError(const msghdr& message, AddressFamily family) {
  const bool ipv6 = family == AddressFamily::kIpv6;
  const int level = ipv6 ? SOL_IPV6 : SOL_IP;
  const int type = ipv6 ? IPV6_RECVERR : IP_RECVERR;
  const std::size_t offender_size = ipv6 ? sizeof(sockaddr_in6) : sizeof(sockaddr_in);
  for (cmsghdr* header = CMSG_FIRSTHDR(&message); header != nullptr;
       header = CMSG_NXTHDR(const_cast<msghdr*>(&message), header)) {
    if (header->cmsg_level != level || header->cmsg_type != type) continue;
    // A record too short to hold both the error and the offender address is skipped before either
    // is copied.
    if (header->cmsg_len < CMSG_LEN(sizeof(sock_extended_err) + offender_size)) continue;
    sock_extended_err error{};
    // Copying out, instead of casting CMSG_DATA, does not depend on the control data's alignment.
    std::memcpy(&error, CMSG_DATA(header), sizeof error);
    if (error.ee_origin != (ipv6 ? SO_EE_ORIGIN_ICMP6 : SO_EE_ORIGIN_ICMP)) continue;
    const std::optional<IcmpAnswerKind> kind =
        ipv6 ? Error6Kind(error.ee_type) : ErrorKind(error.ee_type);
    if (!kind) continue;
    // The router is the offender, stored right after the error record; msg_name holds
    // only where our echo was going.
    const unsigned char* offender = CMSG_DATA(header) + sizeof error;
    if (ipv6) {
      sockaddr_in6 address{};
      std::memcpy(&address, offender, sizeof address);
      if (address.sin6_family != AF_INET6) continue;
      Ipv6Address bytes{};
      std::memcpy(bytes.data(), &address.sin6_addr, bytes.size());
      return QueuedError{*kind, WireAddress::Ipv6(bytes)};
    }
    sockaddr_in address{};
    std::memcpy(&address, offender, sizeof address);
    if (address.sin_family != AF_INET) continue;
    // s_addr is already in network order, as WireAddress::Ipv4 expects.
    return QueuedError{*kind, WireAddress::Ipv4(address.sin_addr.s_addr)};
  }
  return std::nullopt;
}

}  // namespace orvelta
