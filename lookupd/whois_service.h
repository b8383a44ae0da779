// The whois endpoint: ask the root, follow at most one referral to an allowed registry,
// and answer that registry's text, "No match for" and the address, or why the
// registries could not be reached.
#pragma once

#include <string>
#include <vector>

#include "lookupd/lookup_answer.h"
#include "lookupd/whois_server.h"
#include "lookupd/whois_transport.h"
#include "wire/service_contract.h"

namespace orvelta {

class WhoisService {
 public:
  WhoisService(WhoisTransport& transport, WhoisServer root, std::vector<WhoisServer> allowed);

  // Answers GET /whois/whois.php with query `params` (InputQuery, InputServer).
  LookupAnswer Lookup(const QueryParams& params);

 private:
  const WhoisServer* AllowedServer(const std::string& name) const;

  WhoisTransport& transport_;
  WhoisServer root_;
  std::vector<WhoisServer> allowed_;
};

}  // namespace orvelta
