// The whois endpoint: ask the root, follow its referral to an allowed registry and that
// registry's own referral onward (space it handed to another), and answer the last
// registry's text, "No match for" and the address, or why the registries could not be
// reached. A referral is followed only to a server on the allow-list, never to one
// already asked, and at most kWhoisReferralLimit times in one look-up.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "lookupd/lookup_answer.h"
#include "lookupd/metrics/service_metrics.h"
#include "lookupd/whois/whois_answer_cache.h"
#include "lookupd/whois/whois_server.h"
#include "lookupd/whois/whois_transport.h"
#include "wire/service_contract.h"

namespace orvelta {

// Referrals followed in one look-up, the root's included. Root, then the registry the root
// names, then the one that registry handed the space to: registries nest no deeper.
inline constexpr std::size_t kWhoisReferralLimit = 2;

class WhoisService {
 public:
  // With a `cache`, answers are kept and shared per address (see WhoisAnswerCache).
  // `metrics`, when given, counts each query and each answer the cache gives.
  WhoisService(WhoisTransport& transport, WhoisServer root, std::vector<WhoisServer> allowed,
               WhoisAnswerCache* cache = nullptr, ServiceMetrics* metrics = nullptr);

  // Answers GET /whois/whois.php with query `params` (InputQuery, InputServer). With a
  // cache, a page from the registries carries its age in seconds (0 when just asked).
  LookupAnswer Lookup(const QueryParams& params);

 private:
  // The registries' answer for one checked address.
  LookupAnswer AskRegistries(const std::string& address_text, const std::string& canonical);
  const WhoisServer* AllowedServer(const std::string& name) const;
  WhoisExchange Ask(const WhoisServer& server, const std::string& canonical);

  WhoisTransport& transport_;
  WhoisServer root_;
  std::vector<WhoisServer> allowed_;
  WhoisAnswerCache* cache_;
  ServiceMetrics* metrics_;
};

}  // namespace orvelta
