#include "lookupd/registry/registry_queue.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace orvelta {
namespace {

using Admission = RegistryQueue::Admission;

// The cap holds per registry, and a crowd's waiting questions are served in turn with
// a newcomer's: one turn each, not first come first served.
TEST(RegistryQueue, CapsEachRegistryAndServesWaitingClientsInTurn) {
  RegistryQueue queue(2);
  std::vector<std::string> started;
  auto start = [&](std::string name) { return [&started, name] { started.push_back(name); }; };
  EXPECT_EQ(queue.Enqueue("slow", "crowd", start("c0")), Admission::kStartNow);
  EXPECT_EQ(queue.Enqueue("slow", "crowd", start("c1")), Admission::kStartNow);
  for (int i = 2; i < 6; ++i) {
    EXPECT_EQ(queue.Enqueue("slow", "crowd", start("c" + std::to_string(i))), Admission::kWaiting);
  }
  // Another registry is not held up by the slow one.
  EXPECT_EQ(queue.Enqueue("fast", "newcomer", start("x")), Admission::kStartNow);
  EXPECT_EQ(queue.Enqueue("slow", "newcomer", start("n0")), Admission::kWaiting);
  EXPECT_EQ(queue.Enqueue("slow", "other", start("o0")), Admission::kWaiting);
  EXPECT_EQ(queue.InFlight("slow"), 2);
  EXPECT_EQ(queue.Waiting("slow"), 6u);

  std::vector<std::string> order;
  for (int i = 0; i < 6; ++i) {
    auto next = queue.Finished("slow");
    ASSERT_TRUE(next);
    (*next)();
    order.push_back(started.back());
    EXPECT_EQ(queue.InFlight("slow"), 2);
  }
  EXPECT_EQ(order, (std::vector<std::string>{"c2", "n0", "o0", "c3", "c4", "c5"}));
  EXPECT_FALSE(queue.Finished("slow"));
  EXPECT_EQ(queue.InFlight("slow"), 1);
  EXPECT_FALSE(queue.Finished("slow"));
  EXPECT_EQ(queue.InFlight("slow"), 0);
  // Free again: the next question starts at once.
  EXPECT_EQ(queue.Enqueue("slow", "crowd", start("c6")), Admission::kStartNow);
}

TEST(RegistryQueue, RefusesPastTheQueueAndTheClientsPartOfIt) {
  RegistryQueue queue(1, /*most_waiting=*/3, /*most_waiting_per_client=*/2);
  auto nothing = [] {};
  EXPECT_EQ(queue.Enqueue("r", "a", nothing), Admission::kStartNow);
  EXPECT_EQ(queue.Enqueue("r", "a", nothing), Admission::kWaiting);
  EXPECT_EQ(queue.Enqueue("r", "a", nothing), Admission::kWaiting);
  EXPECT_EQ(queue.Enqueue("r", "a", nothing), Admission::kRefused);  // a's part is full
  EXPECT_EQ(queue.Enqueue("r", "b", nothing), Admission::kWaiting);
  EXPECT_EQ(queue.Enqueue("r", "c", nothing), Admission::kRefused);  // the queue is full
  ASSERT_TRUE(queue.Finished("r"));
  EXPECT_EQ(queue.Enqueue("r", "c", nothing), Admission::kWaiting);
}

}  // namespace
}  // namespace orvelta
