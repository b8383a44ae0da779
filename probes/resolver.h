// The system's reverse name lookup, behind an interface so that the lookup's rules are
// tested without a resolver.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace orvelta {

class Resolver {
 public:
  virtual ~Resolver() = default;
  // The official host name of an IPv4 address (network byte order), as the system's
  // 8-bit text; nullopt when there is no host entry or the resolver fails.
  virtual std::optional<std::string> OfficialName(std::uint32_t address) = 0;
};

}  // namespace orvelta
