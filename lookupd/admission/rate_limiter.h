// A hierarchical rate limit: each client key has a bucket of requests that refills
// steadily, and so does the prefix covering it (a /24 for IPv4, a /48 for IPv6) with a
// larger budget of its own; a request must find enough in both, or it is refused (HTTP
// 429). A request may cost more than one: the service charges a ping by what it holds.
// Thread-safe.
//
// A bucket is kept as the time at which it will be full again, in whole clock ticks, so
// that refills are exact. Both tables are bounded. A newcomer past the client bound pushes
// out the client seen least recently: a full bucket is the same as none, and one pushed
// out with requests spent is still held by its prefix, so rotating through addresses never
// resets a budget. A prefix is forgotten only once its bucket is full again; while every
// tracked prefix is spending, newcomers' prefixes share one overflow bucket with the
// prefix budget instead of starting full.
#pragma once

#include <chrono>
#include <cstddef>
#include <list>
#include <mutex>
#include <string>
#include <unordered_map>

namespace orvelta {

inline constexpr int kDefaultRequestsPerMinute = 60;
// A covering prefix may spend this many clients' budgets unless told otherwise.
inline constexpr int kDefaultPrefixBudgetFactor = 8;
// Buckets kept at most (about 100 B each).
inline constexpr std::size_t kMaxTrackedClients = 10'000;
inline constexpr std::size_t kMaxTrackedPrefixes = 10'000;

// Who a request is charged to: its client key, and the prefix covering it (empty for
// none, as for loopback or a key that is no address).
struct RateKey {
  RateKey(std::string client_key, std::string prefix_key = {})  // NOLINT: a key alone reads well
      : client(std::move(client_key)), prefix(std::move(prefix_key)) {}
  RateKey(const char* client_key) : client(client_key) {}  // NOLINT
  std::string client;
  std::string prefix;
};

struct RateBudgets {
  int per_minute = kDefaultRequestsPerMinute;  // per client key; 0 turns the limit off
  int prefix_per_minute = 0;                   // per covering prefix; 0 turns that level off
  std::size_t most_clients = kMaxTrackedClients;
  std::size_t most_prefixes = kMaxTrackedPrefixes;
};

class RateLimiter {
 public:
  using Clock = std::chrono::steady_clock;

  // Each client may make `per_minute` requests in a burst, and one more every
  // 60/per_minute s after that; no prefix budget. 0 turns the limit off.
  explicit RateLimiter(int per_minute, std::size_t most_clients = kMaxTrackedClients)
      : RateLimiter(RateBudgets{per_minute, 0, most_clients, kMaxTrackedPrefixes}) {}
  explicit RateLimiter(RateBudgets budgets);

  // True when `key` may be served now; takes `cost` requests from its client's bucket and
  // its prefix's. A cost above a burst is charged as that whole burst, so that it can still
  // be served with full buckets. When refused, `retry_after` (if given) is how long until
  // it would pass.
  bool Allow(const RateKey& key, Clock::time_point now, int cost = 1,
             Clock::duration* retry_after = nullptr);
  // What Allow() would answer, without charging or tracking anything: the service asks
  // this before a request waits for its turn, and charges only once it is admitted.
  bool Admits(const RateKey& key, Clock::time_point now, int cost = 1,
              Clock::duration* retry_after = nullptr) const;

  std::size_t TrackedClients() const;
  std::size_t TrackedPrefixes() const;

 private:
  // One level's buckets: how fast they refill, and which were seen least recently.
  class Level {
   public:
    // `forget_spent`: a full table may forget an entry that has spent part of its bucket.
    Level(int per_minute, std::size_t most, bool forget_spent)
        : per_minute_(per_minute), most_(most), forget_spent_(forget_spent) {}
    bool On() const { return per_minute_ > 0; }
    // How much past what the bucket holds taking `cost` would go; zero or less passes.
    Clock::duration Shortfall(const std::string& key, Clock::time_point now, int cost) const;
    // Takes `cost` (which Shortfall passed) from the bucket, tracking it if new. A full
    // table forgets its least recently seen entry if it may; otherwise the charge goes to
    // the overflow bucket.
    void Take(const std::string& key, Clock::time_point now, int cost);
    // Marks a tracked key as seen now, as a refused request does.
    void Touch(const std::string& key);
    std::size_t Size() const { return buckets_.size(); }

   private:
    struct Bucket {
      Clock::time_point full_at;  // at or before now means full
      std::list<std::string>::iterator recency;
    };
    Clock::duration Charge(int cost) const;
    Clock::duration Capacity() const;
    // True when an untracked key can be given a bucket of its own now.
    bool HasRoom(Clock::time_point now) const;
    // When the bucket `key` is charged to will be full: its own, a new one (full now), or
    // the overflow one while the table cannot take it.
    Clock::time_point FullAt(const std::string& key, Clock::time_point now) const;

    int per_minute_;
    std::size_t most_;
    bool forget_spent_;
    std::unordered_map<std::string, Bucket> buckets_;
    std::list<std::string> recency_;  // least recently seen first
    Clock::time_point overflow_full_at_{};
  };

  bool Check(const RateKey& key, Clock::time_point now, int cost,
             Clock::duration* retry_after) const;

  mutable std::mutex mutex_;
  Level clients_;
  Level prefixes_;
};

}  // namespace orvelta
