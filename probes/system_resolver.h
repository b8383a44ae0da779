// The system resolver (hosts file, DNS, whatever the system's name service uses),
// asked for the name that an IPv4 or IPv6 address officially has.
#pragma once

#include "probes/resolver.h"

namespace orvelta {

class SystemResolver final : public Resolver {
 public:
  // Only a real name counts: an address without one gives no name, never its own
  // dotted text.
  ResolverAnswer OfficialName(const IpAddress& address) override;
};

}  // namespace orvelta
