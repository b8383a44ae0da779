// The record a datagram ICMP socket's error queue gives with a router's error: which
// error it is and which router sent it. A pure reading of the control messages that
// recvmsg(MSG_ERRQUEUE) filled in; the queued bytes themselves (our echo request as the
// router quoted it) are read by ReadQueuedEcho (icmp_answer_match.h).
#pragma once

#include <sys/socket.h>

#include <optional>

#include "format/ip_address.h"
#include "probes/icmp_answer_match.h"

namespace orvelta {

struct QueuedError {
  IcmpAnswerKind kind = IcmpAnswerKind::kDestinationUnreachable;
  WireAddress router;
};

// The first ICMP (ICMPv6 for kIpv6) error record among `message`'s control messages with
// a router address of the family; nullopt when there is none, or it is of another kind.
std::optional<QueuedError> ReadQueuedError(const msghdr& message, AddressFamily family);

}  // namespace orvelta
