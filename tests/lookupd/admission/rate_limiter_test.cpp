#include "lookupd/admission/rate_limiter.h"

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

TEST(RateLimiter, FullTableMakesRoomByForgettingTheLeastRecentlySeen) {
  RateLimiter limiter(1, 3);
  for (const char* client : {"a", "b", "c"}) ASSERT_TRUE(limiter.Allow(client, kStart));
  EXPECT_FALSE(limiter.Allow("a", kStart + 1s));  // "a" is now the most recently seen
  // Every bucket is empty, yet a newcomer is served; "b" is forgotten, not "a".
  EXPECT_TRUE(limiter.Allow("newcomer", kStart + 2s));
  EXPECT_EQ(limiter.TrackedClients(), 3u);
  EXPECT_FALSE(limiter.Allow("a", kStart + 3s));
  EXPECT_TRUE(limiter.Allow("b", kStart + 3s));
  EXPECT_EQ(limiter.TrackedClients(), 3u);
}

TEST(RateLimiter, AdmitsAsksWithoutCharging) {
  RateLimiter limiter(2);
  for (int i = 0; i < 10; ++i) ASSERT_TRUE(limiter.Admits("a", kStart));
  EXPECT_EQ(limiter.TrackedClients(), 0u);
  ASSERT_TRUE(limiter.Allow("a", kStart, 2));
  RateLimiter::Clock::duration wait{};
  EXPECT_FALSE(limiter.Admits("a", kStart, 1, &wait));
  EXPECT_EQ(wait, 30s);
  EXPECT_TRUE(limiter.Admits("a", kStart + 30s));
}

}  // namespace
}  // namespace orvelta
