// Asks the registries' RDAP servers who holds an address: the registry the bootstrap
// names for the longest prefix holding it first, then, on a redirect, the registry the
// answer points to, but only when the bootstrap names that server too: an answer cannot
// send the service to any other host, whatever it says. At most kRdapRedirectLimit
// redirects are followed (the first registry hands transferred space to its holder;
// registries nest no deeper).
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "lookupd/rdap/rdap_fetcher.h"
#include "lookupd/rdap/rdap_query_budget.h"
#include "registry/rdap_bootstrap.h"
#include "registry/rdap_network.h"

namespace orvelta {

inline constexpr int kRdapRedirectLimit = 2;

struct RdapOutcome {
  enum class Kind {
    kOwner,        // network read; asked is the URL that answered it
    kNotFound,     // the registry holds no such network (404)
    kRateLimited,  // the registry said 429, or its budget is spent; retry_after when known
    kFailed,       // no bootstrap entry, no answer, a refused redirect, an unreadable answer
  };
  Kind kind = Kind::kFailed;
  RdapNetwork network;
  std::string asked;
  long retry_after = -1;
  std::string reason;  // plain words, for kFailed and kNotFound
};

class RdapOwnerLookup {
 public:
  using Done = std::function<void(RdapOutcome)>;
  // With a `budget`, a question past a registry's budget is not sent.
  explicit RdapOwnerLookup(RdapFetcher& fetcher, RdapQueryBudget* budget = nullptr)
      : fetcher_(fetcher), budget_(budget) {}

  // `address` in its canonical text, asked of the registries `bootstrap` names (the copy
  // in use when the question began); `done` is called once, on the fetcher's thread.
  void Lookup(const std::string& address, std::shared_ptr<const RdapBootstrap> bootstrap,
              Done done);

 private:
  void Ask(RdapUrl url, std::string address, std::shared_ptr<const RdapBootstrap> bootstrap,
           int redirects, Done done);

  RdapFetcher& fetcher_;
  RdapQueryBudget* budget_;
};

}  // namespace orvelta
