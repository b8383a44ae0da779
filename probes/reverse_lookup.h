// The Resolvable check's lookup: the host name of an address typed as text, a dotted quad
// or an IPv6 address.
#pragma once

#include <string>

#include "probes/probe_board.h"
#include "probes/resolver.h"
#include "probes/sockets.h"

namespace orvelta {

struct HostLookup {
  std::string name;     // UTF-8; "" when there is none
  std::string failure;  // when there is no name: why, as a report says it
};

// The official host name of `address_text`, or none when there is no name, when the
// text is not an address (255.255.255.255 included; no lookup is made then) or when the
// socket library does not start (the user is told "Sockets failed to initialize.").
// A failed release of the library is reported but keeps the answer.
HostLookup LookUpHostName(std::string address_text, Resolver& resolver, SocketsPlatform& sockets,
                          ProbeBoard& board);

}  // namespace orvelta
