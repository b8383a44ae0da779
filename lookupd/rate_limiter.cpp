#include "lookupd/rate_limiter.h"

#include <algorithm>

namespace orvelta {

void RateLimiter::ForgetFullBuckets(Clock::time_point now) {
  std::erase_if(full_at_, [&](const auto& entry) { return entry.second <= now; });
}

bool RateLimiter::Allow(const std::string& client, Clock::time_point now, int cost,
                        Clock::duration* retry_after) {
  if (per_minute_ <= 0) return true;
  // One request refills in `refill`; a bucket holds per_minute_ of them.
  const Clock::duration refill =
      std::chrono::duration_cast<Clock::duration>(std::chrono::minutes(1)) / per_minute_;
  const Clock::duration capacity = refill * per_minute_;
  const Clock::duration charge = refill * std::clamp(cost, 1, per_minute_);

  std::lock_guard lock(mutex_);
  auto found = full_at_.find(client);
  if (found == full_at_.end()) {
    if (full_at_.size() >= kMaxTrackedClients) {
      ForgetFullBuckets(now);
      // Every tracked client is still busy: refuse newcomers rather than grow.
      if (full_at_.size() >= kMaxTrackedClients) {
        if (retry_after) *retry_after = refill;
        return false;
      }
    }
    found = full_at_.emplace(client, now).first;
  }
  Clock::time_point full_at = std::max(found->second, now);
  // Taking the charge must leave the bucket no emptier than empty.
  const Clock::duration owed = full_at + charge - now;
  if (owed > capacity) {
    if (retry_after) *retry_after = owed - capacity;
    return false;
  }
  found->second = full_at + charge;
  return true;
}

std::size_t RateLimiter::TrackedClients() const {
  std::lock_guard lock(mutex_);
  return full_at_.size();
}

}  // namespace orvelta
