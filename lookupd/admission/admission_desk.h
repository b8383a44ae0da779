// Who is let in, and when, decided apart from any transport: the service's open
// connections (connection_table.h), its workers, whois places and ping places shared out fairly by
// client (fair_slots.h), and its rate limits per client and per covering prefix
// (rate_limiter.h). The HTTP layer asks; it only moves bytes. Thread-safe.
#pragma once

#include <chrono>
#include <cstddef>
#include <string>

#include "lookupd/admission/connection_table.h"
#include "lookupd/admission/fair_slots.h"
#include "lookupd/admission/rate_limiter.h"

namespace orvelta {

struct AdmissionSettings {
  int workers = kDefaultMaxClients;
  int ping_places = 1;
  int whois_places = 1;  // whois requests under way, each waiting on sockets and timers
  int max_per_client =
      kDefaultMaxPerClient;  // of the workers, of the whois places and of the ping places
  int requests_per_minute = kDefaultRequestsPerMinute;
  int prefix_requests_per_minute = 0;
  int max_connections = kDefaultMaxConnections;
  int max_connections_per_client = kDefaultMaxConnectionsPerClient;
  // Loopback clients are rate-limited only when the service is public: a local batch
  // must not be throttled by its own machine's service, and a public one cannot tell a
  // local client from a forwarded one.
  bool public_only = false;
};

class AdmissionDesk {
 public:
  using Clock = std::chrono::steady_clock;
  enum class Pool { kWorkers, kWhoisPlaces, kPingPlaces };

  // One request, as admission sees it.
  struct Ask {
    std::string client_key;      // client_key.h
    std::string client_address;  // its address, in the log's form
    bool loopback = false;
    Pool pool = Pool::kWorkers;
    int cost = 1;  // against the rate limit
  };

  enum class Refusal { kNone, kRateLimited, kClientBusy };
  struct Turn {
    FairSlots::Ticket ticket = 0;  // to Cancel() when the wait runs out; 0 when refused
    Refusal refusal = Refusal::kNone;
    Clock::duration retry_after{};  // for kRateLimited
  };

  explicit AdmissionDesk(const AdmissionSettings& settings);
  AdmissionDesk(const AdmissionDesk&) = delete;
  AdmissionDesk& operator=(const AdmissionDesk&) = delete;

  ConnectionTable& connections() { return connections_; }

  // Queues `ask` for a place in its pool; `grant` receives it when the client's turn
  // comes, perhaps before this returns. Refused at once when the client is past its rate
  // (nothing is charged yet) or already holds its share of the pool: its own requests
  // may hold their places for many seconds, so it would wait for nothing it could get.
  Turn Request(const Ask& ask, FairSlots::Grant grant);
  // Takes a waiting request out of its queue; false when it was granted already.
  bool Cancel(Pool pool, FairSlots::Ticket ticket);
  // Charges the rate limit once a place is granted, so that a request refused for want of
  // one costs nothing; false (with `retry_after`) when the client's other requests spent
  // the rate while this one waited.
  bool Charge(const Ask& ask, Clock::duration* retry_after);

  std::size_t TrackedClients() const { return rate_limiter_.TrackedClients(); }
  // Drops every waiting request unanswered; for a server that stops.
  void DropWaiting();

 private:
  bool Limited(const Ask& ask) const { return public_only_ || !ask.loopback; }
  FairSlots& PoolFor(Pool pool) {
    return pool == Pool::kPingPlaces    ? ping_places_
           : pool == Pool::kWhoisPlaces ? whois_places_
                                        : workers_;
  }
  static RateKey KeyOf(const Ask& ask);

  const int max_per_client_;
  const bool public_only_;
  ConnectionTable connections_;
  FairSlots workers_;
  FairSlots whois_places_;
  FairSlots ping_places_;
  RateLimiter rate_limiter_;
};

}  // namespace orvelta
