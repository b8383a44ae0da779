// The pacer's judgements: which silences are limits, which keys are paced, and that a
// stop ends a wait.
#include "probes/icmp_pacer.h"

#include <gtest/gtest.h>

#include <thread>

namespace orvelta {
namespace {

using Clock = IcmpPacer::Clock;
constexpr PaceKey kRouter{1, 0};

TEST(IcmpPacerTest, SilenceIsALimitOnlyWhereAnotherTraceWasJustAnswered) {
  IcmpPacer pacer;
  const std::uint64_t first = pacer.NewTrace();
  const std::uint64_t second = pacer.NewTrace();
  const Clock::time_point now = Clock::now();
  // Nobody answered here yet: a silent hop, nothing to send again.
  EXPECT_FALSE(pacer.Settle({2, 0}, first, now, ProbeAnswer::kNone));

  EXPECT_FALSE(pacer.Settle(kRouter, first, now, ProbeAnswer::kError));
  // The trace's own answer says nothing about a limit: alone, a trace never resends.
  EXPECT_FALSE(pacer.Settle(kRouter, first, now, ProbeAnswer::kNone));
  EXPECT_TRUE(pacer.Settle(kRouter, second, now, ProbeAnswer::kNone));
  // A probe sent long after that answer met a silence of its own.
  EXPECT_FALSE(pacer.Settle(kRouter, second, now + std::chrono::seconds(10), ProbeAnswer::kNone));
  // The destination's echo replies are never limited.
  EXPECT_FALSE(pacer.Settle({3, 0}, first, now, ProbeAnswer::kEchoReply));
  EXPECT_FALSE(pacer.Settle({3, 0}, second, now, ProbeAnswer::kNone));
}

TEST(IcmpPacerTest, ARouterThatAnswersIsPacedAndOneThatNeverDoesIsNot) {
  IcmpPacer pacer({}, {.burst = 2, .rate_per_s = 0.5});
  const std::uint64_t trace = pacer.NewTrace();
  const PaceKey silent{2, 0};
  EXPECT_FALSE(pacer.Settle(silent, trace, Clock::now(), ProbeAnswer::kNone));
  pacer.Settle(kRouter, trace, Clock::now(), ProbeAnswer::kError);

  const Clock::time_point started = Clock::now();
  for (int i = 0; i < 5; ++i) ASSERT_TRUE(pacer.WaitForTurn(silent));
  for (int i = 0; i < 2; ++i) ASSERT_TRUE(pacer.WaitForTurn(kRouter));  // the burst
  EXPECT_LT(Clock::now() - started, std::chrono::milliseconds(500));
  ASSERT_TRUE(pacer.WaitForTurn(kRouter));
  // The third waited for a new token: 2 s at 0.5 a second.
  EXPECT_GE(Clock::now() - started, std::chrono::milliseconds(1500));
}

TEST(IcmpPacerTest, AStopEndsTheWait) {
  std::stop_source stop;
  IcmpPacer pacer(stop.get_token(), {.burst = 1, .rate_per_s = 0.001});
  pacer.Settle(kRouter, pacer.NewTrace(), Clock::now(), ProbeAnswer::kError);
  ASSERT_TRUE(pacer.WaitForTurn(kRouter));
  std::thread stopper([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    stop.request_stop();
  });
  EXPECT_FALSE(pacer.WaitForTurn(kRouter));
  stopper.join();
}

}  // namespace
}  // namespace orvelta
