// The whois endpoint: ask the root, follow at most one referral to an allowed registry,
// and answer that registry's text, "No match for" and the address, or why the
// registries could not be reached.
#pragma once

#include <string>
#include <vector>

#include "lookupd/lookup_answer.h"
#include "lookupd/whois_answer_cache.h"
#include "lookupd/whois_server.h"
#include "lookupd/whois_transport.h"
#include "wire/service_contract.h"

namespace orvelta {

class WhoisService {
 public:
  // With a `cache`, answers are kept and shared per address (see WhoisAnswerCache).
  WhoisService(WhoisTransport& transport, WhoisServer root, std::vector<WhoisServer> allowed,
               WhoisAnswerCache* cache = nullptr);

  // Answers GET /whois/whois.php with query `params` (InputQuery, InputServer). With a
  // cache, a page from the registries carries its age in seconds (0 when just asked).
  LookupAnswer Lookup(const QueryParams& params);

 private:
  // The registries' answer for one checked address.
  LookupAnswer AskRegistries(const std::string& address_text, const std::string& canonical);
  const WhoisServer* AllowedServer(const std::string& name) const;

  WhoisTransport& transport_;
  WhoisServer root_;
  std::vector<WhoisServer> allowed_;
  WhoisAnswerCache* cache_;
};

}  // namespace orvelta
