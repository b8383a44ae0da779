// The pacer's judgements: which silences are limits, which keys are paced, that a stop
// ends a wait, and which routers the paced prober keeps apart.
#include "probes/icmp_pacer.h"

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <thread>
#include <variant>

#include "probes/icmp_packet.h"
#include "probes/paced_echo_prober.h"

namespace orvelta {
namespace {

using Clock = IcmpPacer::Clock;
constexpr PaceKey kRouter{.ttl = 1};

TEST(IcmpPacerTest, SilenceIsALimitOnlyWhereAnotherTraceWasJustAnswered) {
  IcmpPacer pacer;
  const std::uint64_t first = pacer.NewTrace();
  const std::uint64_t second = pacer.NewTrace();
  const Clock::time_point now = Clock::now();
  // Nobody answered here yet: a silent hop, nothing to send again.
  EXPECT_FALSE(pacer.Settle({.ttl = 2}, first, now, ProbeAnswer::kNone));

  EXPECT_FALSE(pacer.Settle(kRouter, first, now, ProbeAnswer::kError));
  // The trace's own answer says nothing about a limit: alone, a trace never resends.
  EXPECT_FALSE(pacer.Settle(kRouter, first, now, ProbeAnswer::kNone));
  EXPECT_TRUE(pacer.Settle(kRouter, second, now, ProbeAnswer::kNone));
  // A probe sent long after that answer met a silence of its own.
  EXPECT_FALSE(pacer.Settle(kRouter, second, now + std::chrono::seconds(10), ProbeAnswer::kNone));
  // The destination's echo replies are never limited.
  EXPECT_FALSE(pacer.Settle({.ttl = 3}, first, now, ProbeAnswer::kEchoReply));
  EXPECT_FALSE(pacer.Settle({.ttl = 3}, second, now, ProbeAnswer::kNone));
}

TEST(IcmpPacerTest, ARouterThatAnswersIsPacedAndOneThatNeverDoesIsNot) {
  IcmpPacer pacer({}, {.burst = 2, .rate_per_s = 0.5});
  const std::uint64_t trace = pacer.NewTrace();
  const PaceKey silent{.ttl = 2};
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
