// Each registry's query budget, asked before every RDAP question is sent (some
// registries ban clients that ask more than about ten a minute). The budget itself is
// kept elsewhere, shared with whois; the RDAP client only asks it.
#pragma once

#include <chrono>
#include <string>

namespace orvelta {

class RdapQueryBudget {
 public:
  virtual ~RdapQueryBudget() = default;
  // True when one more question to `server` ("host:port") fits now, and it is counted;
  // else false, with how long until one would fit in `wait`.
  virtual bool Take(const std::string& server, std::chrono::seconds* wait) = 0;
};

}  // namespace orvelta
