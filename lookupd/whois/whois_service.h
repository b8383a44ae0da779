// The whois endpoint: ask the root, follow its referral to an allowed registry and that
// registry's own referral onward (space it handed to another), and answer the last
// registry's text, "No match for" and the address, or why the registries could not be
// reached. A referral is followed only to a server on the allow-list, never to one
// already asked, and at most kWhoisReferralLimit times in one look-up.
//
// Each exchange waits its turn for its registry (RegistryQueue: a cap on exchanges in
// flight, turns fair by client) and spends one of the registry's questions for the
// minute (RegistryBudget); past the budget the request gets 429 and when to come back.
// Nothing here waits on a thread: a look-up goes on in the transport's callbacks.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "lookupd/lookup_answer.h"
#include "lookupd/metrics/service_metrics.h"
#include "lookupd/registry/registry_budget.h"
#include "lookupd/registry/registry_queue.h"
#include "lookupd/whois/whois_answer_cache.h"
#include "lookupd/whois/whois_server.h"
#include "lookupd/whois/whois_transport.h"
#include "wire/service_contract.h"

namespace orvelta {

// Referrals followed in one look-up, the root's included. Root, then the registry the root
// names, then the one that registry handed the space to: registries nest no deeper.
inline constexpr std::size_t kWhoisReferralLimit = 2;
// Whois requests under way at once, across clients (each client holds at most its share).
// Each holds a socket or a place in its registry's queue, never a thread.
inline constexpr int kWhoisRequestsUnderWay = 4096;
// How long an exchange may wait for its registry's turn before the request is told the
// service is busy.
inline constexpr std::chrono::milliseconds kDefaultRegistryQueueWait{15'000};

struct WhoisLimits {
  // Unlimited unless set; the service's flags set the registries' real budgets.
  RegistryBudgetSettings budget{.default_per_minute = 0};
  int in_flight = kDefaultRegistryInFlight;
  std::chrono::milliseconds queue_wait = kDefaultRegistryQueueWait;
};

class WhoisService {
 public:
  using Clock = std::function<std::chrono::steady_clock::time_point()>;
  using Done = std::function<void(LookupAnswer)>;

  // With a `cache`, answers are kept and shared per address (see WhoisAnswerCache).
  // `metrics`, when given, counts each query and each answer the cache gives.
  WhoisService(WhoisTransport& transport, WhoisServer root, std::vector<WhoisServer> allowed,
               WhoisAnswerCache* cache = nullptr, ServiceMetrics* metrics = nullptr,
               WhoisLimits limits = {}, Clock clock = &std::chrono::steady_clock::now);

  // Answers GET /whois/whois.php with query `params` (InputQuery, InputServer) for
  // `client` (its admission key, whose turns are kept fair). With a cache, a page from the
  // registries carries its age in seconds (0 when just asked). `done` is called once, on
  // this thread or the transport's.
  void LookupLater(const QueryParams& params, const std::string& client, Done done);
  // The same, waiting for the answer; never on the transport's thread.
  LookupAnswer Lookup(const QueryParams& params, const std::string& client = "");

 private:
  struct Walk;
  struct Step {
    WhoisExchange reply;
    long retry_after = 0;  // > 0: the registry's budget is spent for now
    bool busy = false;     // the registry's queue is full or the turn came too late
  };
  using StepDone = std::function<void(Step)>;

  void AskRegistries(std::shared_ptr<Walk> walk);
  void AskNext(std::shared_ptr<Walk> walk, const WhoisServer* registry);
  const WhoisServer* AllowedServer(const std::string& name) const;
  // One exchange: waits its turn, spends the budget, asks.
  void Exchange(const WhoisServer& server, const std::string& canonical, const std::string& client,
                StepDone then);
  void Send(const WhoisServer& server, const std::string& canonical,
            std::chrono::steady_clock::time_point queued, StepDone then);
  // The exchange with `server` ended: its place goes to the next in turn.
  void Release(const std::string& server);

  WhoisTransport& transport_;
  WhoisServer root_;
  std::vector<WhoisServer> allowed_;
  WhoisAnswerCache* cache_;
  ServiceMetrics* metrics_;
  WhoisLimits limits_;
  Clock clock_;
  std::mutex mutex_;  // guards the two below
  RegistryQueue queue_;
  RegistryBudget budget_;
};

}  // namespace orvelta
