// The /owner?addr= endpoint (the answer's schema is in owner_json.h): who holds an
// address, from the registries' RDAP answers, and from whois while there is no
// bootstrap or when a registry's RDAP fails (no answer, an unreadable or oversized one,
// a redirect the bootstrap does not allow).
//
// Answers are kept per block, with the whois cache's bounds (entries, age): an address
// inside a block already read is answered from it. Requests for an address that is being
// asked wait for that answer. RDAP runs on the fetcher's I/O threads; only the whois
// fallback, which blocks, is handed to `run_blocking` (the service's workers).
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "lookupd/lookup_answer.h"
#include "lookupd/rdap/rdap_fetcher.h"
#include "lookupd/rdap/rdap_query_budget.h"
#include "lookupd/whois/whois_answer_cache.h"
#include "lookupd/whois/whois_service.h"
#include "registry/rdap_bootstrap.h"

namespace orvelta {

inline constexpr char kOwnerPath[] = "/owner";
inline constexpr char kOwnerAddressKey[] = "addr";
// What a 429 says when the registry gave no Retry-After of its own (s).
inline constexpr long kDefaultOwnerRetryAfter = 60;

// What the HTTP layer calls; asynchronous, `done` is called once.
class OwnerEndpoint {
 public:
  virtual ~OwnerEndpoint() = default;
  virtual void Owner(const QueryParams& params, std::function<void(LookupAnswer)> done) = 0;
};

class OwnerService final : public OwnerEndpoint {
 public:
  using RunBlocking = std::function<void(std::function<void()>)>;
  using Clock = std::function<std::chrono::steady_clock::time_point()>;

  // The bootstrap in use, read at each question; null while there is none.
  using CurrentBootstrap = std::function<std::shared_ptr<const RdapBootstrap>()>;

  // With no `fetcher`, or while there is no bootstrap, every answer comes from whois.
  // `budget`, when given, is asked before each RDAP question.
  OwnerService(RdapFetcher* fetcher, CurrentBootstrap bootstrap, WhoisService& whois,
               RunBlocking run_blocking, WhoisCacheSettings cache,
               Clock clock = &std::chrono::steady_clock::now, RdapQueryBudget* budget = nullptr);
  ~OwnerService() override;

  void Owner(const QueryParams& params, std::function<void(LookupAnswer)> done) override;

 private:
  struct Impl;
  std::shared_ptr<Impl> impl_;
};

}  // namespace orvelta
