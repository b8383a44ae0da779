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

TEST(RateLimiter, PrefixBudgetHoldsAddressesThatEachStayWithinTheirOwn) {
  RateLimiter limiter(RateBudgets{.per_minute = 2, .prefix_per_minute = 5});
  int admitted = 0;
  for (int host = 1; host <= 20; ++host) {
    const RateKey key("198.51.100." + std::to_string(host), "198.51.100.0/24");
    admitted += limiter.Allow(key, kStart) ? 1 : 0;
  }
  EXPECT_EQ(admitted, 5);
  // The refusal names the later of the two waits: the prefix's, 12 s a request.
  RateLimiter::Clock::duration wait{};
  EXPECT_FALSE(limiter.Allow(RateKey("198.51.100.77", "198.51.100.0/24"), kStart, 1, &wait));
  EXPECT_EQ(wait, 12s);
  EXPECT_FALSE(limiter.Admits(RateKey("198.51.100.77", "198.51.100.0/24"), kStart + 11s));
  EXPECT_TRUE(limiter.Allow(RateKey("198.51.100.77", "198.51.100.0/24"), kStart + 12s));
  // Another prefix has a budget of its own.
  EXPECT_TRUE(limiter.Allow(RateKey("203.0.113.1", "203.0.113.0/24"), kStart));
}

TEST(RateLimiter, RotatingAddressesNeverResetABudget) {
  // Room for 4 addresses and 2 prefixes: far fewer than the addresses rotated through.
  RateLimiter limiter(
      RateBudgets{.per_minute = 4, .prefix_per_minute = 8, .most_clients = 4, .most_prefixes = 2});
  int admitted = 0;
  for (int round = 0; round < 3; ++round) {
    for (int host = 0; host < 200; ++host) {
      const std::string prefix = "198.51." + std::to_string(host % 3) + ".0/24";
      const RateKey key("198.51." + std::to_string(host % 3) + "." + std::to_string(host), prefix);
      admitted += limiter.Allow(key, kStart + std::chrono::milliseconds(round)) ? 1 : 0;
    }
  }
  // Two tracked prefixes spend their 8; the third, untracked while both are spending,
  // shares the overflow bucket of 8 rather than starting full each time.
  EXPECT_EQ(admitted, 24);
  EXPECT_EQ(limiter.TrackedClients(), 4u);
  EXPECT_EQ(limiter.TrackedPrefixes(), 2u);
  // Once a prefix has refilled it may be forgotten to make room.
  EXPECT_TRUE(limiter.Allow(RateKey("203.0.113.1", "203.0.113.0/24"), kStart + 61s));
  EXPECT_EQ(limiter.TrackedPrefixes(), 2u);
}

TEST(RateLimiter, NoPrefixKeyOrNoPrefixBudgetChargesTheClientAlone) {
  RateLimiter unlimited_prefix(RateBudgets{.per_minute = 3, .prefix_per_minute = 0});
  for (int host = 0; host < 50; ++host) {
    ASSERT_TRUE(unlimited_prefix.Allow(RateKey("h" + std::to_string(host), "p"), kStart));
  }
  RateLimiter limiter(RateBudgets{.per_minute = 3, .prefix_per_minute = 3});
  for (int host = 0; host < 50; ++host) {
    ASSERT_TRUE(limiter.Allow(RateKey("h" + std::to_string(host)), kStart));
  }
  EXPECT_EQ(limiter.TrackedPrefixes(), 0u);
}

}  // namespace
}  // namespace orvelta
