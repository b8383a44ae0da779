/*
 * Tests ConcurrencyGate: TryEnter returns a Ticket that tests false once every place is taken, and
 * destroying a Ticket frees its place, also when many threads race.
 */
#include "lookupd/concurrency_gate.h"

#include <gtest/gtest.h>

#include <optional>
#include <thread>
#include <vector>

namespace orvelta {
namespace {

TEST(ConcurrencyGate, RefusesPastItsPlacesAndReopensWhenATicketEnds) {
  ConcurrencyGate gate(2);
  auto first = gate.TryEnter();
  std::optional<ConcurrencyGate::Ticket> second(gate.TryEnter());
  EXPECT_TRUE(first);
  EXPECT_TRUE(*second);
  EXPECT_FALSE(gate.TryEnter());
  second.reset();
  EXPECT_TRUE(gate.TryEnter());
  // The ticket taken in the line above was a temporary and freed its place at once, so only
  // `first` is held.
  EXPECT_EQ(gate.InUse(), 1);
}

TEST(ConcurrencyGate, NeverAdmitsMoreThanItsPlacesUnderContention) {
  ConcurrencyGate gate(3);
  std::atomic<int> most{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 2000; ++i) {
        if (auto ticket = gate.TryEnter()) {
          int now = gate.InUse();
          int seen = most.load();
          while (now > seen && !most.compare_exchange_weak(seen, now)) {
          }
        }
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_LE(most.load(), 3);
  EXPECT_EQ(gate.InUse(), 0);
}

}  // namespace
}  // namespace orvelta
