/*
 * Implements the desk: each ask is first checked against the rate limit, unless it is a loopback
 * client on a non-public service, and then queued for a ticket in one of three FairSlots pools,
 * each shared out by client key. Charge is a separate later call that spends the rate once a place
 * has been granted. The settings fix each pool's size, the per-client share and the rate budgets
 * once, in the constructor.
 */
#include "lookupd/admission/admission_desk.h"

#include <algorithm>
#include <utility>

#include "lookupd/admission/client_key.h"

namespace orvelta {

// The whois and ping pools get at least one place even when the settings give zero or less; the
// worker pool keeps the count as given.
AdmissionDesk::AdmissionDesk(const AdmissionSettings& settings)
    : max_per_client_(settings.max_per_client),
      public_only_(settings.public_only),
      connections_(settings.max_connections, settings.max_connections_per_client),
      // A client may have as many requests waiting as it may have worked on.
      workers_(settings.workers, settings.max_per_client, settings.max_per_client,
               NewcomerReserve(settings.workers)),
      whois_places_(std::max(1, settings.whois_places), settings.max_per_client,
                    settings.max_per_client, NewcomerReserve(settings.whois_places)),
      ping_places_(std::max(1, settings.ping_places), settings.max_per_client,
                   settings.max_per_client, NewcomerReserve(settings.ping_places)),
      rate_limiter_(RateBudgets{.per_minute = settings.requests_per_minute,
                                .prefix_per_minute = settings.prefix_requests_per_minute}) {}

// The rate is keyed by both the client key and the covering prefix of its address, so the
// per-client and per-prefix budgets apply to the same request.
RateKey AdmissionDesk::KeyOf(const Ask& ask) {
  return RateKey(ask.client_key, CoveringPrefixKey(ask.client_address));
}

AdmissionDesk::Turn AdmissionDesk::Request(const Ask& ask, FairSlots::Grant grant) {
  Turn turn;
  if (Limited(ask) &&
      !rate_limiter_.Admits(KeyOf(ask), Clock::now(), ask.cost, &turn.retry_after)) {
    turn.refusal = Refusal::kRateLimited;
    return turn;
  }
  FairSlots& pool = PoolFor(ask.pool);
  // A client already holding max_per_client_ places is refused without queueing. For example, with
  // a share of 2 and two places held, a third ask gets ticket 0 and kClientBusy, as does any ask
  // the pool itself refuses.
  if (pool.HeldBy(ask.client_key) < max_per_client_) {
    turn.ticket = pool.Request(ask.client_key, std::move(grant));
  }
  if (turn.ticket == 0) turn.refusal = Refusal::kClientBusy;
  return turn;
}

bool AdmissionDesk::Cancel(Pool pool, FairSlots::Ticket ticket) {
  return PoolFor(pool).Cancel(ticket);
}

bool AdmissionDesk::Charge(const Ask& ask, Clock::duration* retry_after) {
  return !Limited(ask) || rate_limiter_.Allow(KeyOf(ask), Clock::now(), ask.cost, retry_after);
}

void AdmissionDesk::DropWaiting() {
  workers_.DropWaiting();
  whois_places_.DropWaiting();
  ping_places_.DropWaiting();
}

}  // namespace orvelta
