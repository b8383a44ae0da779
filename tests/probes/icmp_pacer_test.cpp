// The pacer's judgements: how a key's rate rises and falls, which silences are limits,
// which keys are paced, that a stop ends a wait, and which routers the paced prober
// keeps apart. A fake clock drives the rises and falls.
#include "probes/icmp_pacer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <map>
#include <memory>
#include <thread>
#include <variant>

#include "probes/icmp_packet.h"
#include "probes/paced_echo_prober.h"

namespace orvelta {
namespace {

using Clock = IcmpPacer::Clock;
using std::chrono::milliseconds;
constexpr PaceKey kRouter{.ttl = 1};
constexpr Ipv6Bytes kRouterAddress{198, 51, 100, 1};

// A clock the test moves by hand, shared with the pacer.
struct FakeClock {
  std::shared_ptr<std::atomic<Clock::rep>> ticks =
      std::make_shared<std::atomic<Clock::rep>>(Clock::now().time_since_epoch().count());
  Clock::time_point Now() const { return Clock::time_point(Clock::duration(ticks->load())); }
  void Advance(Clock::duration by) { *ticks += by.count(); }
  std::function<Clock::time_point()> Function() const {
    return [ticks = ticks] { return Clock::time_point(Clock::duration(ticks->load())); };
  }
};

IcmpPacerSettings WithClock(const FakeClock& clock, IcmpPacerSettings settings = {}) {
  settings.now = clock.Function();
  return settings;
}

// A probe of its own trace at kRouter, sent now, answered by kRouterAddress `after` later.
// It takes its turn unless `queued` is false (a token is then short, and a waiter ahead).
void Answered(IcmpPacer& pacer, FakeClock& clock, milliseconds after = milliseconds(1),
              bool queued = true) {
  const std::uint64_t trace = pacer.NewTrace();
  const Clock::time_point sent = queued ? *pacer.WaitForTurn(kRouter, trace) : clock.Now();
  clock.Advance(after);
  pacer.SettleAnswered(kRouter, trace, sent, ProbeAnswer::kError, kRouterAddress);
}

TEST(IcmpPacerTest, ARouterThatAnswersEverythingIsSoonProbedAtFullSpeed) {
  FakeClock clock;
  IcmpPacer pacer({}, WithClock(clock, {.burst = 6, .rate_per_s = 1, .max_rate_per_s = 1000}));
  // Each answer while the burst is being spent doubles the rate: from the second on.
  for (int i = 0; i < 6; ++i) Answered(pacer, clock);
  EXPECT_EQ(pacer.RateOf(kRouter), 32);
  // Up to the most there is, within a few more round trips.
  for (int i = 0; i < 5; ++i) Answered(pacer, clock, milliseconds(1), false);
  EXPECT_EQ(pacer.RateOf(kRouter), 1000);
}

TEST(IcmpPacerTest, ALossLowersTheRateAndTheRouterShowsItsOwn) {
  FakeClock clock;
  IcmpPacer pacer({}, WithClock(clock, {.burst = 6, .rate_per_s = 8}));
  for (int i = 0; i < 6; ++i) Answered(pacer, clock, milliseconds(0));  // its burst, spent
  EXPECT_EQ(pacer.RateOf(kRouter), 256);
  clock.Advance(milliseconds(125));
  const std::uint64_t lost = pacer.NewTrace();
  const std::optional<Clock::time_point> sent = pacer.WaitForTurn(kRouter, lost);
  ASSERT_TRUE(sent);
  // Unanswered well past the key's round trips, with the burst just spent: a limit.
  clock.Advance(milliseconds(150));
  Answered(pacer, clock);  // weighs the overdue probe; no rise while one is overdue
  // Down to what the router answered in the second before: its burst.
  EXPECT_EQ(pacer.RateOf(kRouter), 6);
  const SilenceJudgement judged = pacer.SettleUnanswered(kRouter, lost, *sent);
  EXPECT_TRUE(judged.limited);
  EXPECT_TRUE(judged.reason.starts_with("rate-limited: 198.51.100.1 had answered 6 probes"))
      << judged.reason;
  EXPECT_EQ(pacer.RateOf(kRouter), 6) << "one loss, one cut";

  // Over the next two seconds the router answers 2 a second; another loss then measures
  // that, however far the answers raised the rate meanwhile.
  for (int i = 0; i < 5; ++i) {
    clock.Advance(milliseconds(500));
    if (i < 4) Answered(pacer, clock, milliseconds(0));
  }
  const std::uint64_t again = pacer.NewTrace();
  const std::optional<Clock::time_point> later = pacer.WaitForTurn(kRouter, again);
  ASSERT_TRUE(later);
  clock.Advance(milliseconds(100));
  EXPECT_TRUE(pacer.SettleUnanswered(kRouter, again, *later).limited);
  EXPECT_NEAR(pacer.RateOf(kRouter), 2, 0.3);
}

// What a silence at a key is judged, from the router's answers before and after it.
struct SilenceCase {
  const char* name;
  int answered_before;        // all at once, the silent probe 5 ms later
  std::vector<int> after_ms;  // when later probes were sent, from the silent one
  bool limited;
};

class IcmpPacerSilenceTest : public ::testing::TestWithParam<SilenceCase> {};

TEST_P(IcmpPacerSilenceTest, ALimitOnlyWhereTheBudgetCouldBeSpent) {
  FakeClock clock;
  IcmpPacer pacer({}, WithClock(clock, {.burst = 6, .rate_per_s = 1000}));
  const SilenceCase& sample = GetParam();
  for (int i = 0; i < sample.answered_before; ++i) Answered(pacer, clock, milliseconds(0));
  clock.Advance(milliseconds(5));
  const std::uint64_t silent = pacer.NewTrace();
  const Clock::time_point sent = *pacer.WaitForTurn(kRouter, silent);
  std::vector<std::pair<std::uint64_t, Clock::time_point>> followers;
  int elapsed_ms = 0;
  for (int at_ms : sample.after_ms) {
    clock.Advance(milliseconds(at_ms - elapsed_ms));
    elapsed_ms = at_ms;
    const std::uint64_t trace = pacer.NewTrace();
    followers.emplace_back(trace, *pacer.WaitForTurn(kRouter, trace));
  }
  for (const auto& [trace, follower_sent] : followers)
    pacer.SettleAnswered(kRouter, trace, follower_sent, ProbeAnswer::kError, kRouterAddress);
  clock.Advance(milliseconds(2400));
  const SilenceJudgement judged = pacer.SettleUnanswered(kRouter, silent, sent);
  EXPECT_EQ(judged.limited, sample.limited) << judged.reason;
  EXPECT_TRUE(judged.reason.starts_with(sample.limited ? "rate-limited: " : "silent: "));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, IcmpPacerSilenceTest,
    ::testing::Values(
        // A router that answers at once whatever comes had budget left.
        SilenceCase{"BurstSpentButLaterProbesAnsweredAtOnce", 6, {1, 2, 3}, false},
        // Answers a second apart are what an empty bucket at one a second gives.
        SilenceCase{"BurstSpentAndLaterProbesAnsweredASecondApart", 6, {1000, 2000}, true},
        SilenceCase{"BurstSpentAndNothingLater", 6, {}, true},
        // Nothing shows what was left of a budget traffic unseen may have spent.
        SilenceCase{"HalfABurstAnsweredAndNothingLater", 3, {}, true}),
    [](const ::testing::TestParamInfo<SilenceCase>& test) { return test.param.name; });

TEST(IcmpPacerTest, SilenceWhereNobodyAnsweredIsNeitherJudgedNorPaced) {
  IcmpPacer pacer;
  const std::uint64_t trace = pacer.NewTrace();
  const PaceKey silent{.ttl = 2};
  const SilenceJudgement judged =
      pacer.SettleUnanswered(silent, trace, *pacer.WaitForTurn(silent, trace));
  EXPECT_FALSE(judged.limited);
  EXPECT_EQ(judged.reason, "");
  EXPECT_EQ(pacer.RateOf(silent), 0);
  // The destination's echo replies are never limited either.
  const PaceKey destination{.ttl = 3};
  pacer.SettleAnswered(destination, trace, *pacer.WaitForTurn(destination, trace),
                       ProbeAnswer::kEchoReply, {});
  EXPECT_EQ(pacer.RateOf(destination), 0);
}

TEST(IcmpPacerTest, ARouterThatAnswersIsPacedAndOneThatNeverDoesIsNot) {
  IcmpPacer pacer({}, {.burst = 2, .rate_per_s = 0.5});
  const std::uint64_t trace = pacer.NewTrace();
  const PaceKey silent{.ttl = 2};
  pacer.SettleUnanswered(silent, trace, *pacer.WaitForTurn(silent, trace));
  pacer.SettleAnswered(kRouter, trace, *pacer.WaitForTurn(kRouter, trace), ProbeAnswer::kError,
                       kRouterAddress);

  const Clock::time_point started = Clock::now();
  for (int i = 0; i < 5; ++i) ASSERT_TRUE(pacer.WaitForTurn(silent, trace));
  // The rest of the burst, answered: the router gave no sign of a limit.
  pacer.SettleAnswered(kRouter, trace, *pacer.WaitForTurn(kRouter, trace), ProbeAnswer::kError,
                       kRouterAddress);
  EXPECT_LT(Clock::now() - started, milliseconds(500));
  ASSERT_TRUE(pacer.WaitForTurn(kRouter, trace));
  // The third waited for a new token: 1 s at the 1 a second that spending the burst
  // raised the rate to.
  EXPECT_GE(Clock::now() - started, milliseconds(700));
}

TEST(IcmpPacerTest, AStopEndsTheWait) {
  std::stop_source stop;
  IcmpPacer pacer(stop.get_token(), {.burst = 1, .rate_per_s = 0.001});
  const std::uint64_t trace = pacer.NewTrace();
  pacer.SettleAnswered(kRouter, trace, *pacer.WaitForTurn(kRouter, trace), ProbeAnswer::kError,
                       kRouterAddress);
  std::thread stopper([&] {
    std::this_thread::sleep_for(milliseconds(50));
    stop.request_stop();
  });
  EXPECT_FALSE(pacer.WaitForTurn(kRouter, trace));
  stopper.join();
}

// Answers every probe with a Time Exceeded from the router `hops` names for its TTL.
class RouterChain final : public EchoProber {
 public:
  explicit RouterChain(std::map<int, IpAddress> hops) : hops_(std::move(hops)) {}

  int SendEcho(std::uint32_t, std::span<const std::uint8_t>, const EchoOptions& options,
               EchoReply& reply, std::chrono::milliseconds) override {
    const std::uint32_t value = hops_.at(options.ttl).Ipv4Value();
    const std::uint8_t network_order[4] = {
        static_cast<std::uint8_t>(value >> 24), static_cast<std::uint8_t>(value >> 16),
        static_cast<std::uint8_t>(value >> 8), static_cast<std::uint8_t>(value)};
    std::memcpy(&reply.address, network_order, sizeof reply.address);
    reply.status = kIcmpTimeExceeded;
    return 1;
  }
  int SendEchoTo(const IpAddress& destination, std::span<const std::uint8_t> payload,
                 const EchoOptions& options, EchoReply& reply, IpAddress& sender,
                 std::chrono::milliseconds timeout) override {
    if (destination.IsIpv4())
      return EchoProber::SendEchoTo(destination, payload, options, reply, sender, timeout);
    sender = hops_.at(options.ttl);
    reply.address = 0;
    reply.status = kIcmpTimeExceeded;
    return 1;
  }

 private:
  std::map<int, IpAddress> hops_;
};

IpAddress AddressOf(const char* text) {
  if (const auto ipv4 = ParseIpv4Address(text)) return *ipv4;
  return std::get<IpAddress>(ParseIpv6Address(text));
}

// One trace: a paced prober in front of routers that always answer.
struct Trace {
  Trace(IcmpPacer& pacer, std::map<int, IpAddress> hops)
      : prober(std::make_unique<RouterChain>(std::move(hops)), pacer) {}
  int Probe(const char* destination, int ttl) {
    EchoOptions options{};
    options.ttl = static_cast<std::uint8_t>(ttl);
    EchoReply reply{};
    IpAddress sender;
    const std::uint8_t payload[8] = {};
    return prober.SendEchoTo(AddressOf(destination), payload, options, reply, sender, kEchoTimeout);
  }
  PacedEchoProber prober;
};

// The bounds below are generous: the probes that must not wait come within milliseconds,
// and a shared budget would hold the last of them for 2 s or more.
TEST(PacedEchoProberTest, EachFamilyHasItsOwnBudgetAtItsOwnRate) {
  IcmpPacer pacer({}, {.burst = 1, .rate_per_s = 0.5, .ipv6_rate_per_s = 20});
  Trace ipv4(pacer, {{1, AddressOf("198.51.100.1")}});
  Trace ipv6(pacer, {{1, AddressOf("2001:db8:1::1")}});
  const Clock::time_point started = Clock::now();
  ASSERT_EQ(ipv4.Probe("203.0.113.128", 1), 1);  // IPv4's burst
  // The same router's IPv6 limit is another budget: it has its own burst, and refills
  // at IPv6's rate (a twentieth of a second here), not at IPv4's 2 s.
  ASSERT_EQ(ipv6.Probe("2001:db8:8::100", 1), 1);
  ASSERT_EQ(ipv6.Probe("2001:db8:8::100", 1), 1);
  EXPECT_LT(Clock::now() - started, std::chrono::milliseconds(1000));
}

TEST(PacedEchoProberTest, RoutersPastDifferentFirstHopsHaveTheirOwnBudgets) {
  // Two first hops whose addresses a 32-bit FNV-1a hash would take for one.
  const IpAddress first_hop_a = AddressOf("2001:db8:1:0:ce94:a6c7:7ccc:c398");
  const IpAddress first_hop_b = AddressOf("2001:db8:1:0:9bd:4738:9c12:4ac5");
  IcmpPacer pacer({}, {.burst = 2, .rate_per_s = 0.2, .ipv6_rate_per_s = 0.2});
  Trace a(pacer, {{1, first_hop_a}, {2, AddressOf("2001:db8:2::1")}});
  Trace b(pacer, {{1, first_hop_b}, {2, AddressOf("2001:db8:3::1")}});
  const Clock::time_point started = Clock::now();
  ASSERT_EQ(a.Probe("2001:db8:8::100", 1), 1);  // the burst of the key both share
  ASSERT_EQ(b.Probe("2001:db8:8::101", 1), 1);
  // Past their first hops each trace has a burst of two to itself; one budget for both
  // would hold the fourth probe 5 s.
  for (int i = 0; i < 2; ++i) {
    ASSERT_EQ(a.Probe("2001:db8:8::100", 2), 1);
    ASSERT_EQ(b.Probe("2001:db8:8::101", 2), 1);
  }
  EXPECT_LT(Clock::now() - started, std::chrono::milliseconds(1000));
}

}  // namespace
}  // namespace orvelta
