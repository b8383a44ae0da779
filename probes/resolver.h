// The system's reverse name lookup, behind an interface so that the lookup's rules are
// tested without a resolver.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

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
  // The official host name of an IPv4 address (network byte order), or why there is
  // none.
  virtual ResolverAnswer OfficialName(std::uint32_t address) = 0;
};

}  // namespace orvelta
