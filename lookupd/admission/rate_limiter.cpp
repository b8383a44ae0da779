/*
 * Keeps two Levels of buckets, one per client key and one per covering prefix, each bucket stored
 * as the time it will be full again. Allow checks both levels and charges both only if neither
 * falls short; a refusal only refreshes recency. Admits runs the same check without changing
 * anything.
 */
#include "lookupd/admission/rate_limiter.h"

#include <algorithm>

namespace orvelta {
namespace {

using Clock = RateLimiter::Clock;

// One request refills in this long.
Clock::duration Refill(int per_minute) {
  // At 60 a minute this is one request per second; the division is done in whole clock ticks.
  return std::chrono::duration_cast<Clock::duration>(std::chrono::minutes(1)) / per_minute;
}

}  // namespace

Clock::duration RateLimiter::Level::Charge(int cost) const {
  // A cost below 1 is charged as 1 and a cost above the burst as the whole burst, so any request
  // can pass a full bucket.
  return Refill(per_minute_) * std::clamp(cost, 1, per_minute_);
}

Clock::duration RateLimiter::Level::Capacity() const { return Refill(per_minute_) * per_minute_; }

bool RateLimiter::Level::HasRoom(Clock::time_point now) const {
  // A new key gets a bucket when the table has space, when it may forget its least recent entry,
  // or when that entry is already full.
  return buckets_.size() < most_ || recency_.empty() || forget_spent_ ||
         buckets_.at(recency_.front()).full_at <= now;
}

Clock::time_point RateLimiter::Level::FullAt(const std::string& key, Clock::time_point now) const {
  if (auto found = buckets_.find(key); found != buckets_.end()) return found->second.full_at;
  return HasRoom(now) ? now : overflow_full_at_;
}

Clock::duration RateLimiter::Level::Shortfall(const std::string& key, Clock::time_point now,
                                              int cost) const {
  if (!On()) return Clock::duration::zero();
  // Taking the charge must leave the bucket no emptier than empty.
  return std::max(FullAt(key, now), now) + Charge(cost) - now - Capacity();
}

void RateLimiter::Level::Take(const std::string& key, Clock::time_point now, int cost) {
  if (!On()) return;
  auto found = buckets_.find(key);
  if (found == buckets_.end()) {
    if (!HasRoom(now)) {
      // A newcomer the table cannot hold is charged to the shared overflow bucket and stays
      // untracked.
      overflow_full_at_ = std::max(overflow_full_at_, now) + Charge(cost);
      return;
    }
    if (buckets_.size() >= most_ && !recency_.empty()) {
      buckets_.erase(recency_.front());
      recency_.pop_front();
    }
    recency_.push_back(key);
    found = buckets_.emplace(key, Bucket{now, std::prev(recency_.end())}).first;
  } else {
    recency_.splice(recency_.end(), recency_, found->second.recency);
  }
  // Raising a past full_at to now first means idle time refills the bucket only up to full, never
  // beyond.
  found->second.full_at = std::max(found->second.full_at, now) + Charge(cost);
}

void RateLimiter::Level::Touch(const std::string& key) {
  if (auto found = buckets_.find(key); found != buckets_.end()) {
    recency_.splice(recency_.end(), recency_, found->second.recency);
  }
}

// The prefix level never forgets a bucket that is still spending, so rotating through a prefix's
// clients cannot reset it.
RateLimiter::RateLimiter(RateBudgets budgets)
    : clients_(budgets.per_minute, budgets.most_clients, /*forget_spent=*/true),
      // Without a client limit there is nothing to cover.
      prefixes_(budgets.per_minute > 0 ? budgets.prefix_per_minute : 0, budgets.most_prefixes,
                /*forget_spent=*/false) {}

bool RateLimiter::Check(const RateKey& key, Clock::time_point now, int cost,
                        Clock::duration* retry_after) const {
  Clock::duration short_by = clients_.Shortfall(key.client, now, cost);
  if (!key.prefix.empty())
    short_by = std::max(short_by, prefixes_.Shortfall(key.prefix, now, cost));
  if (short_by <= Clock::duration::zero()) return true;
  if (retry_after) *retry_after = short_by;
  return false;
}

bool RateLimiter::Admits(const RateKey& key, Clock::time_point now, int cost,
                         Clock::duration* retry_after) const {
  std::lock_guard lock(mutex_);
  return Check(key, now, cost, retry_after);
}

bool RateLimiter::Allow(const RateKey& key, Clock::time_point now, int cost,
                        Clock::duration* retry_after) {
  std::lock_guard lock(mutex_);
  if (!Check(key, now, cost, retry_after)) {
    // A client that keeps asking is kept in mind, spent bucket and all.
    clients_.Touch(key.client);
    if (!key.prefix.empty()) prefixes_.Touch(key.prefix);
    return false;
  }
  clients_.Take(key.client, now, cost);
  if (!key.prefix.empty()) prefixes_.Take(key.prefix, now, cost);
  return true;
}

std::size_t RateLimiter::TrackedClients() const {
  std::lock_guard lock(mutex_);
  return clients_.Size();
}

std::size_t RateLimiter::TrackedPrefixes() const {
  std::lock_guard lock(mutex_);
  return prefixes_.Size();
}

}  // namespace orvelta
