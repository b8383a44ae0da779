/*
 * Drives AdmissionDesk through Request and then Charge. A granted Request hands a FairSlots::Slot
 * to the callback, and the tests keep each one in a vector. Charge then spends the ask's cost
 * against that client's per-minute rate. The tests show that the rate is judged before a place is
 * taken, and that each address has a rate of its own. Loopback skips the rate unless public_only
 * is set, while max_per_client still caps the places a client holds.
 */
#include "lookupd/admission/admission_desk.h"

#include <gtest/gtest.h>

#include <vector>

namespace orvelta {
namespace {

using Pool = AdmissionDesk::Pool;
using Refusal = AdmissionDesk::Refusal;

// The address serves as both key and address, and every ask draws on the ping places.
AdmissionDesk::Ask PingFrom(const std::string& address, int cost, bool loopback = false) {
  return {.client_key = address,
          .client_address = address,
          .loopback = loopback,
          .pool = Pool::kPingPlaces,
          .cost = cost};
}

TEST(AdmissionDesk, RefusesPastTheRateBeforeQueuingAndChargesOnlyOnceGranted) {
  AdmissionDesk desk(AdmissionSettings{.ping_places = 8, .requests_per_minute = 60});
  std::vector<FairSlots::Slot> held;
  auto hold = [&](FairSlots::Slot slot) { held.push_back(std::move(slot)); };
  // Each ask costs 24 against a rate of 60. Two charges leave 12, too few for a third.
  const auto ask = PingFrom("198.51.100.7", 24);  // 4 echoes of 5 s
  for (int i = 0; i < 2; ++i) {
    const auto turn = desk.Request(ask, hold);
    ASSERT_EQ(turn.refusal, Refusal::kNone);
    AdmissionDesk::Clock::duration wait{};
    // Charge comes only after a granted Request and must succeed for both of the first two asks.
    ASSERT_TRUE(desk.Charge(ask, &wait)) << i;
  }
  // 48 of 60 spent: a third is refused before it takes a place, with when to come back.
  const auto third = desk.Request(ask, hold);
  EXPECT_EQ(third.refusal, Refusal::kRateLimited);
  EXPECT_EQ(third.ticket, 0u);
  // The missing 12 of 24 cannot be back sooner than this.
  EXPECT_GT(third.retry_after, std::chrono::seconds(11));
  // The refused ask passed no slot to the callback.
  EXPECT_EQ(held.size(), 2u);
  // A neighbour has a rate of its own.
  EXPECT_EQ(desk.Request(PingFrom("198.51.100.8", 24), hold).refusal, Refusal::kNone);
}

TEST(AdmissionDesk, LoopbackIsExemptUnlessPublicAndAShareIsAShare) {
  // At one request a minute, a cost of 24 would be refused at once if the rate applied, so two
  // grants prove loopback is exempt.
  AdmissionDesk local(
      AdmissionSettings{.ping_places = 64, .max_per_client = 2, .requests_per_minute = 1});
  std::vector<FairSlots::Slot> held;
  auto hold = [&](FairSlots::Slot slot) { held.push_back(std::move(slot)); };
  const auto loopback = PingFrom("127.0.0.1", 24, /*loopback=*/true);
  for (int i = 0; i < 2; ++i) {
    ASSERT_EQ(local.Request(loopback, hold).refusal, Refusal::kNone);
    ASSERT_TRUE(local.Charge(loopback, nullptr));
  }
  // Not the rate but its share: it holds 2 of 2.
  EXPECT_EQ(local.Request(loopback, hold).refusal, Refusal::kClientBusy);
  AdmissionDesk open(AdmissionSettings{
      .ping_places = 64, .max_per_client = 2, .requests_per_minute = 1, .public_only = true});
  ASSERT_EQ(open.Request(loopback, hold).refusal, Refusal::kNone);
  ASSERT_TRUE(open.Charge(loopback, nullptr));
  // With public_only set, loopback is rated like any other client, and its first charge has used
  // up the rate.
  EXPECT_EQ(open.Request(loopback, hold).refusal, Refusal::kRateLimited);
}

}  // namespace
}  // namespace orvelta
