// The system's reverse name lookup, behind an interface so that the lookup's rules are
// tested without a resolver.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "format/ip_address.h"

namespace orvelta {

// Why a lookup gave no name, in the terms a person reading a report cares about.
enum class ResolveError { kNoRecord, kTimedOut, kServerFailure, kOther };

struct ResolverAnswer {
  // The official host name as the system's 8-bit text; nullopt when there is none.
  std::optional<std::string> name;
  ResolveError error = ResolveError::kOther;  // read only when there is no name
};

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
