#include "lookupd/admission/rate_limiter.h"

#include <algorithm>

namespace orvelta {
namespace {

using Clock = RateLimiter::Clock;

// One request refills in this long.
Clock::duration Refill(int per_minute) {
  return std::chrono::duration_cast<Clock::duration>(std::chrono::minutes(1)) / per_minute;
}

}  // namespace

Clock::duration RateLimiter::Charge(int cost) const {
  return Refill(per_minute_) * std::clamp(cost, 1, per_minute_);
}

Clock::duration RateLimiter::Capacity() const { return Refill(per_minute_) * per_minute_; }

bool RateLimiter::Admits(const std::string& client, Clock::time_point now, int cost,
                         Clock::duration* retry_after) const {
  if (per_minute_ <= 0) return true;
  std::lock_guard lock(mutex_);
  auto found = buckets_.find(client);
  if (found == buckets_.end()) return true;
  // Taking the charge must leave the bucket no emptier than empty.
  const Clock::duration owed = std::max(found->second.full_at, now) + Charge(cost) - now;
  if (owed <= Capacity()) return true;
  if (retry_after) *retry_after = owed - Capacity();
  return false;
}

bool RateLimiter::Allow(const std::string& client, Clock::time_point now, int cost,
                        Clock::duration* retry_after) {
  if (per_minute_ <= 0) return true;
  std::lock_guard lock(mutex_);
  auto found = buckets_.find(client);
  if (found == buckets_.end()) {
    // A full bucket is the same as none, so the one pushed out loses at most what it
    // has spent; the newcomer is always tracked.
    if (buckets_.size() >= most_clients_ && !recency_.empty()) {
      buckets_.erase(recency_.front());
      recency_.pop_front();
    }
    recency_.push_back(client);
    found = buckets_.emplace(client, Bucket{now, std::prev(recency_.end())}).first;
  } else {
    recency_.splice(recency_.end(), recency_, found->second.recency);
  }
  const Clock::time_point full_at = std::max(found->second.full_at, now);
  const Clock::duration owed = full_at + Charge(cost) - now;
  if (owed > Capacity()) {
    if (retry_after) *retry_after = owed - Capacity();
    return false;
  }
  found->second.full_at = full_at + Charge(cost);
  return true;
}

std::size_t RateLimiter::TrackedClients() const {
  std::lock_guard lock(mutex_);
  return buckets_.size();
}

}  // namespace orvelta
