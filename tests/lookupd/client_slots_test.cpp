/*
 * Tests ClientSlots, whose TryTake hands out a Slot that tests true when a place was granted
 * within an overall count and a per-client share, and reports through an optional pointer why it
 * refused. A Slot gives its place back when it is destroyed, and a client left holding none is no
 * longer counted by Holders.
 */
#include "lookupd/client_slots.h"

#include <gtest/gtest.h>

#include <atomic>
#include <optional>
#include <thread>
#include <vector>

namespace orvelta {
namespace {

using Refusal = ClientSlots::Refusal;

TEST(ClientSlots, OneClientGetsItsShareAndOthersKeepTheirs) {
  ClientSlots slots(3, 2);
  Refusal why = Refusal::kNone;
  auto a1 = slots.TryTake("a");
  std::optional<ClientSlots::Slot> a2(slots.TryTake("a"));
  ASSERT_TRUE(a1);
  ASSERT_TRUE(*a2);
  // With (3, 2), "a" is stopped at 2 by its share while one place is still free overall, so the
  // refusal is kClientFull rather than kFull.
  EXPECT_FALSE(slots.TryTake("a", &why));
  EXPECT_EQ(why, Refusal::kClientFull);
  auto b1 = slots.TryTake("b", &why);
  EXPECT_TRUE(b1);
  EXPECT_EQ(why, Refusal::kNone);
  EXPECT_FALSE(slots.TryTake("c", &why));
  EXPECT_EQ(why, Refusal::kFull);

  a2.reset();  // a place comes back when its slot ends
  EXPECT_EQ(slots.HeldBy("a"), 1);
  EXPECT_TRUE(slots.TryTake("c"));
  EXPECT_EQ(slots.InUse(), 2);  // the temporary above was released at once
}

TEST(ClientSlots, MovedSlotsReleaseOnceAndForgottenClientsLeaveNoEntry) {
  ClientSlots slots(2, 2);
  {
    auto first = slots.TryTake("a");
    ClientSlots::Slot moved(std::move(first));
    ClientSlots::Slot assigned;
    assigned = std::move(moved);
    EXPECT_EQ(slots.InUse(), 1);
  }
  EXPECT_EQ(slots.InUse(), 0);
  EXPECT_EQ(slots.Holders(), 0u);
}

TEST(ClientSlots, NeverGivesMoreThanItsPlacesUnderContention) {
  ClientSlots slots(3, 2);
  std::atomic<int> most_total{0}, most_for_a{0};
  auto raise = [](std::atomic<int>& most, int now) {
    int seen = most.load();
    // compare_exchange_weak reloads `seen` when it fails, so the loop ends once the maximum is at
    // least `now`.
    while (now > seen && !most.compare_exchange_weak(seen, now)) {
    }
  };
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&, t] {
      const std::string client = t % 2 ? "a" : "client" + std::to_string(t);
      for (int i = 0; i < 2000; ++i) {
        if (auto slot = slots.TryTake(client)) {
          raise(most_total, slots.InUse());
          raise(most_for_a, slots.HeldBy("a"));
        }
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_LE(most_total.load(), 3);
  EXPECT_LE(most_for_a.load(), 2);
  EXPECT_EQ(slots.InUse(), 0);
  EXPECT_EQ(slots.Holders(), 0u);
}

}  // namespace
}  // namespace orvelta
