// The system's reverse name lookup, behind an interface so that the lookup's rules are
// tested without a resolver.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include "format/ip_address.h"

namespace orvelta {

// Why a lookup gave no name, in the terms a person reading a report cares about.
// kUnreachable: the same "try again" as a time-out, but given at once, so no name server
// was there to wait for (none configured, or each one refused).
enum class ResolveError { kNoRecord, kTimedOut, kUnreachable, kServerFailure, kOther };

struct ResolverAnswer {
  // The official host name as the system's 8-bit text; nullopt when there is none.
  std::optional<std::string> name;
  ResolveError error = ResolveError::kOther;  // read only when there is no name
};

// What a resolver's "try again" means after `waited`: a time-out only when it took as
// long as the shortest time-out a resolver may have (1 s); given sooner, no name server
// was reached at all.
ResolveError TryAgainError(std::chrono::steady_clock::duration waited);

// "no reverse record", "the lookup timed out", ...: the reason as a report says it.
std::string DescribeResolveError(ResolveError error);

class Resolver {
 public:
  virtual ~Resolver() = default;
  // The official host name of an address of either family (an IPv6 address is looked up
  // through ip6.arpa), or why there is none.
  virtual ResolverAnswer OfficialName(const IpAddress& address) = 0;
};

}  // namespace orvelta
