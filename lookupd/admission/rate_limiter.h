// A per-client rate limit: each client key has a bucket of requests that refills
// steadily; a request finding too little in it is refused (HTTP 429). A request may cost
// more than one: the service charges a ping by the time it may wait. Thread-safe.
//
// The bucket is kept as the time at which it will be full again, in whole clock ticks,
// so that refills are exact. The table of buckets is bounded: a newcomer past the bound
// pushes out the client seen least recently, so a crowd of addresses can neither grow
// the table nor lock newcomers out of it.
#pragma once

#include <chrono>
#include <cstddef>
#include <list>
#include <mutex>
#include <string>
#include <unordered_map>

namespace orvelta {

inline constexpr int kDefaultRequestsPerMinute = 60;
// Buckets kept at most (about 100 B each).
inline constexpr std::size_t kMaxTrackedClients = 10'000;

class RateLimiter {
 public:
  using Clock = std::chrono::steady_clock;

  // Each client may make `per_minute` requests in a burst, and one more every
  // 60/per_minute s after that. 0 turns the limit off.
  explicit RateLimiter(int per_minute, std::size_t most_clients = kMaxTrackedClients)
      : per_minute_(per_minute), most_clients_(most_clients) {}

  // True when `client` may be served now; takes `cost` requests from its bucket. A cost
  // above the burst is charged as the whole burst, so that it can still be served with a
  // full bucket. When refused, `retry_after` (if given) is how long until it would pass.
  bool Allow(const std::string& client, Clock::time_point now, int cost = 1,
             Clock::duration* retry_after = nullptr);
  // What Allow() would answer, without charging or tracking anything: the service asks
  // this before a request waits for its turn, and charges only once it is admitted.
  bool Admits(const std::string& client, Clock::time_point now, int cost = 1,
              Clock::duration* retry_after = nullptr) const;

  std::size_t TrackedClients() const;

 private:
  struct Bucket {
    Clock::time_point full_at;  // at or before now means full
    std::list<std::string>::iterator recency;
  };
  // How long past now the bucket would be full after taking `cost`, and the capacity.
  Clock::duration Charge(int cost) const;
  Clock::duration Capacity() const;

  const int per_minute_;
  const std::size_t most_clients_;
  mutable std::mutex mutex_;
  std::unordered_map<std::string, Bucket> buckets_;
  std::list<std::string> recency_;  // least recently seen first
};

}  // namespace orvelta
