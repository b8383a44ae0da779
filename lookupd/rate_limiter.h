// A per-client rate limit: each client address has a bucket of requests that refills
// steadily; a request finding too little in it is refused (HTTP 429). A request may cost
// more than one: the service charges a ping by the time it may hold a worker. Thread-safe.
//
// The bucket is kept as the time at which it will be full again, in whole clock ticks,
// so that refills are exact.
#pragma once

#include <chrono>
#include <cstddef>
#include <mutex>
#include <string>
#include <unordered_map>

namespace orvelta {

inline constexpr int kDefaultRequestsPerMinute = 60;
// Buckets kept at most; past it, full buckets are forgotten (a full bucket is the same
// as no bucket), so a crowd of addresses cannot grow the table without bound.
inline constexpr std::size_t kMaxTrackedClients = 10'000;

class RateLimiter {
 public:
  using Clock = std::chrono::steady_clock;

  // Each client may make `per_minute` requests in a burst, and one more every
  // 60/per_minute s after that. 0 turns the limit off.
  explicit RateLimiter(int per_minute) : per_minute_(per_minute) {}

  // True when `client` may be served now; takes `cost` requests from its bucket. A cost
  // above the burst is charged as the whole burst, so that it can still be served with a
  // full bucket. When refused, `retry_after` (if given) is how long until it would pass.
  bool Allow(const std::string& client, Clock::time_point now, int cost = 1,
             Clock::duration* retry_after = nullptr);

  std::size_t TrackedClients() const;

 private:
  void ForgetFullBuckets(Clock::time_point now);

  const int per_minute_;
  mutable std::mutex mutex_;
  // When each client's bucket is full again; at or before now means full.
  std::unordered_map<std::string, Clock::time_point> full_at_;
};

}  // namespace orvelta
