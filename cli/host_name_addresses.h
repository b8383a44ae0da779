// The addresses a host name typed as a target stands for: asked of the system resolver
// (getaddrinfo, with IDNA where the C library has it, so a name in its own script works),
// kept in the resolver's order without repeats, at most 8, and only of one family when
// -4 or -6 asks for it, as ping and traceroute do. A name with none gets the reason a
// report shows: no such name, no address of that family, no answer in time, a server
// failure.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include "format/ip_address.h"

namespace orvelta::cli {

inline constexpr std::size_t kMostAddressesPerName = 8;

enum class NameFamily { kAny, kIpv4Only, kIpv6Only };

// What the resolver said: addresses in its order, or why there are none.
struct ResolverReply {
  enum class Failure { kNone, kNoSuchName, kNoAddress, kTimedOut, kServerFailure, kOther };
  std::vector<IpAddress> addresses;
  Failure failure = Failure::kNone;
};

// Asks the resolver for `name` in `family`; the system's is SystemNameQuery.
using NameQuery = std::function<ResolverReply(const std::string& name, NameFamily family)>;
ResolverReply SystemNameQuery(const std::string& name, NameFamily family);

struct HostNameAddresses {
  std::vector<IpAddress> addresses;  // at most kMostAddressesPerName
  std::string failure;               // when there are none
};

HostNameAddresses ResolveHostName(const std::string& name, NameFamily family,
                                  const NameQuery& query = SystemNameQuery);

}  // namespace orvelta::cli
