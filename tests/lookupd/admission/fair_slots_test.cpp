#include "lookupd/admission/fair_slots.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace orvelta {
namespace {

// Records the order in which requests were granted, and holds their places.
struct Grants {
  // Each place given back may grant a waiting request, which lands here again.
  ~Grants() {
    while (!held.empty()) ReleaseFirst();
  }
  FairSlots::Grant For(std::string name) {
    return [this, name](FairSlots::Slot slot) {
      order.push_back(name);
      held.push_back(std::move(slot));
    };
  }
  // Gives back the place held longest; the grant it makes lands in `held` afterwards.
  void ReleaseFirst() {
    FairSlots::Slot first = std::move(held.front());
    held.erase(held.begin());
  }
  std::vector<std::string> order;
  std::vector<FairSlots::Slot> held;
};

TEST(FairSlots, GrantsAtOnceWhileThereIsRoomAndKeepsEachClientToItsShare) {
  FairSlots slots(3, 2, 2);
  Grants grants;
  EXPECT_NE(slots.Request("a", grants.For("a1")), 0u);
  EXPECT_NE(slots.Request("a", grants.For("a2")), 0u);
  EXPECT_NE(slots.Request("a", grants.For("a3")), 0u);  // waits: "a" holds its share
  EXPECT_NE(slots.Request("a", grants.For("a4")), 0u);
  EXPECT_EQ(slots.Request("a", grants.For("a5")), 0u);  // its queue is full
  EXPECT_NE(slots.Request("b", grants.For("b1")), 0u);
  EXPECT_EQ(grants.order, (std::vector<std::string>{"a1", "a2", "b1"}));
  EXPECT_EQ(slots.InUse(), 3);
}

TEST(FairSlots, KeepsRoomForClientsThatHoldNone) {
  // 10 places, 3 kept for newcomers: 7 busy clients holding one each fill the rest.
  FairSlots slots(10, 4, 4, 3);
  Grants grants;
  for (int i = 0; i < 7; ++i) {
    const std::string name = "busy" + std::to_string(i);
    ASSERT_NE(slots.Request(name, grants.For(name)), 0u);
  }
  EXPECT_EQ(slots.InUse(), 7);
  // A busy client asking for more waits, though places are free ...
  ASSERT_NE(slots.Request("busy0", grants.For("busy0-again")), 0u);
  EXPECT_EQ(slots.InUse(), 7);
  // ... while newcomers are served at once, up to the last place.
  for (const char* name : {"new1", "new2", "new3"}) {
    ASSERT_NE(slots.Request(name, grants.For(name)), 0u);
    EXPECT_EQ(grants.order.back(), name);
  }
  EXPECT_EQ(slots.InUse(), 10);
  // A freed place below the reserve goes to the waiting busy client.
  grants.ReleaseFirst();
  grants.ReleaseFirst();
  grants.ReleaseFirst();
  grants.ReleaseFirst();
  EXPECT_EQ(grants.order.back(), "busy0-again");
}

TEST(FairSlots, FreedPlacesGoToClientsInTurnNotToTheBusiest) {
  FairSlots slots(2, 2, 8);
  Grants grants;
  slots.Request("a", grants.For("a1"));
  slots.Request("a", grants.For("a2"));
  // "a" queues many before "b" and "c" ask once each; all wait.
  for (int i = 3; i <= 6; ++i) slots.Request("a", grants.For("a" + std::to_string(i)));
  slots.Request("b", grants.For("b1"));
  slots.Request("c", grants.For("c1"));
  ASSERT_EQ(grants.order.size(), 2u);
  // Each place freed goes to the next client in line: a, b, c, then a again.
  for (int i = 0; i < 4; ++i) grants.ReleaseFirst();
  EXPECT_EQ(grants.order, (std::vector<std::string>{"a1", "a2", "a3", "b1", "c1", "a4"}));
}

TEST(FairSlots, CancelledRequestsLeaveNoTraceAndGrantedOnesCannotBeCancelled) {
  FairSlots slots(1, 1, 4);
  Grants grants;
  const FairSlots::Ticket first = slots.Request("a", grants.For("a1"));
  const FairSlots::Ticket waiting = slots.Request("b", grants.For("b1"));
  EXPECT_FALSE(slots.Cancel(first));
  EXPECT_TRUE(slots.Cancel(waiting));
  EXPECT_FALSE(slots.Cancel(waiting));
  grants.ReleaseFirst();
  EXPECT_EQ(grants.order, (std::vector<std::string>{"a1"}));
  EXPECT_EQ(slots.InUse(), 0);
  EXPECT_EQ(slots.Clients(), 0u);

  // A stopping server drops what waits; what is held still comes back.
  const FairSlots::Ticket held = slots.Request("c", grants.For("c1"));
  slots.Request("d", grants.For("d1"));
  slots.DropWaiting();
  EXPECT_FALSE(slots.Cancel(held));
  grants.ReleaseFirst();
  EXPECT_EQ(grants.order, (std::vector<std::string>{"a1", "c1"}));
  EXPECT_EQ(slots.Clients(), 0u);
}

TEST(FairSlots, NeverGivesMoreThanItsPlacesUnderContention) {
  constexpr int kRequests = 1600;
  FairSlots slots(3, 2, kRequests);
  std::mutex mutex;
  std::vector<FairSlots::Slot> held;
  int most = 0, granted = 0;
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kRequests / 8; ++i) {
        slots.Request("c" + std::to_string(t % 4), [&](FairSlots::Slot slot) {
          std::lock_guard lock(mutex);
          held.push_back(std::move(slot));
          most = std::max(most, static_cast<int>(held.size()));
          ++granted;
        });
      }
    });
  }
  // Gives places back as they are granted, from a thread of its own.
  std::thread releaser([&] {
    for (auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
         std::chrono::steady_clock::now() < deadline;) {
      std::vector<FairSlots::Slot> done;
      {
        std::lock_guard lock(mutex);
        if (granted == kRequests && held.empty()) return;
        done.swap(held);
      }
    }
  });
  for (auto& thread : threads) thread.join();
  releaser.join();
  EXPECT_EQ(granted, kRequests);
  EXPECT_LE(most, 3);
  EXPECT_EQ(slots.InUse(), 0);
  EXPECT_EQ(slots.Clients(), 0u);
}

}  // namespace
}  // namespace orvelta
