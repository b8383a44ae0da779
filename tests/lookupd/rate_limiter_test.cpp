#include "lookupd/rate_limiter.h"

#include <gtest/gtest.h>

namespace orvelta {
namespace {

using namespace std::chrono_literals;
const RateLimiter::Clock::time_point kStart{};

TEST(RateLimiter, AllowsABurstThenRefillsSteadily) {
  RateLimiter limiter(6);  // one request every 10 s
  for (int i = 0; i < 6; ++i) EXPECT_TRUE(limiter.Allow("a", kStart)) << i;
  EXPECT_FALSE(limiter.Allow("a", kStart));
  EXPECT_FALSE(limiter.Allow("a", kStart + 9s));
  EXPECT_TRUE(limiter.Allow("a", kStart + 10s));
  EXPECT_FALSE(limiter.Allow("a", kStart + 10s));
  // Another client has its own bucket.
  EXPECT_TRUE(limiter.Allow("b", kStart));
}

TEST(RateLimiter, RefillStopsAtTheBurst) {
  RateLimiter limiter(2);
  EXPECT_TRUE(limiter.Allow("a", kStart));
  for (int i = 0; i < 2; ++i) EXPECT_TRUE(limiter.Allow("a", kStart + 1h)) << i;
  EXPECT_FALSE(limiter.Allow("a", kStart + 1h));
}

TEST(RateLimiter, CostlyRequestsTakeMoreAndSayWhenToComeBack) {
  RateLimiter limiter(60);  // one request a second
  EXPECT_TRUE(limiter.Allow("a", kStart, 20));
  EXPECT_TRUE(limiter.Allow("a", kStart, 20));
  EXPECT_TRUE(limiter.Allow("a", kStart, 20));
  RateLimiter::Clock::duration wait{};
  EXPECT_FALSE(limiter.Allow("a", kStart, 20, &wait));
  EXPECT_EQ(wait, 20s);
  EXPECT_FALSE(limiter.Allow("a", kStart + 19s, 20));
  EXPECT_TRUE(limiter.Allow("a", kStart + 20s, 20));
  // More than the burst costs the whole burst: served once the bucket is full.
  RateLimiter small(5);
  EXPECT_TRUE(small.Allow("b", kStart, 100));
  EXPECT_FALSE(small.Allow("b", kStart + 11s, 1));
  EXPECT_TRUE(small.Allow("b", kStart + 60s, 100));
}

TEST(RateLimiter, ZeroMeansNoLimit) {
  RateLimiter limiter(0);
  for (int i = 0; i < 1000; ++i) ASSERT_TRUE(limiter.Allow("a", kStart));
  EXPECT_EQ(limiter.TrackedClients(), 0u);
}

TEST(RateLimiter, TableOfClientsStaysBounded) {
  RateLimiter limiter(1);
  for (std::size_t i = 0; i < kMaxTrackedClients; ++i) {
    ASSERT_TRUE(limiter.Allow("c" + std::to_string(i), kStart));
  }
  // Every bucket is empty: a newcomer is refused rather than tracked.
  EXPECT_FALSE(limiter.Allow("newcomer", kStart));
  EXPECT_EQ(limiter.TrackedClients(), kMaxTrackedClients);
  // Once buckets have refilled they are forgotten and room is made.
  EXPECT_TRUE(limiter.Allow("newcomer", kStart + 2min));
  EXPECT_EQ(limiter.TrackedClients(), 1u);
}

}  // namespace
}  // namespace orvelta
