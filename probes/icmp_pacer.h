// Paces the probes of concurrent traces so that the routers they cross answer every
// one of them, as each would be answered alone.
//
// Routers limit the ICMP errors they send (Linux: toward each destination, after a
// burst of six, about one a second over IPv4 and ten over IPv6), and every trace of a
// batch is the same destination to them: our host. Sent together, the batch's probes
// would spend a router's budget and find it empty, and a probe that would be answered
// alone would go unanswered.
//
// Who answers a probe is not known before it is sent, so the pacer keys a probe by its
// TTL and by the last router its own trace heard below that TTL: traces that share
// that router usually share the next one too. Each key holds a token bucket, shaped at
// first like Linux's default limit for the probe's family, and learns from the
// answers:
//   - a key whose first probes go unanswered, or are answered by the destination's own
//     echo reply (never limited), is not paced at all;
//   - a key answered with ICMP errors is paced: one probe leaves per token;
//   - while probes wait, each answer raises the rate a little; a limited probe (see
//     Settle) caps it at the default router's rate, and once its resend is answered
//     (the limit was real) the rate drops to the one the router was seen to answer at
//     over the last seconds (at most once per probe wait, as one limit silences
//     several probes). The rate stays
//     between a floor and the kernel's global cap.
// Waiters are served in the order they came.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <stop_token>

#include "format/ip_address.h"

namespace orvelta {

// The router a probe is expected to reach: the one at `ttl` past `previous_hop`, the last
// router the trace heard below that TTL (all zero before it heard anyone; an IPv4 router
// in the first four bytes). Addresses are kept whole and the family apart: two routers
// never share a budget, and a router's IPv4 and IPv6 limits, which it keeps apart, stay
// apart here too.
struct PaceKey {
  int ttl = 0;
  AddressFamily family = AddressFamily::kIpv4;
  Ipv6Bytes previous_hop{};
  friend auto operator<=>(const PaceKey&, const PaceKey&) = default;
};

enum class ProbeAnswer { kNone, kEchoReply, kError };

struct IcmpPacerSettings {
  double burst = 6;         // probes: Linux's burst factor, in both families
  double rate_per_s = 1.0;  // IPv4: Linux's net.ipv4.icmp_ratelimit of 1000 ms
  // IPv6: Linux's net.ipv6.icmp.ratelimit of 100 ms toward each host. Older kernels
  // kept 1000 ms and shortened it by the length of the route toward us (250 ms toward a
  // /64, 62.5 ms along a default route); the answers teach the pacer those rates.
  double ipv6_rate_per_s = 10.0;
  double min_rate_per_s = 0.25;
  double max_rate_per_s = 1000;  // net.ipv4.icmp_msgs_per_sec
  double rate_step_per_s = 0.05;
  // How far back the answers are counted that measure a router's rate.
  std::chrono::milliseconds measured_over{10000};
  // How long before a silence another trace's answer from the same key makes that
  // silence a limit rather than a silent hop: one probe's wait.
  std::chrono::milliseconds recent{2400};
};

class IcmpPacer {
 public:
  using Clock = std::chrono::steady_clock;

  explicit IcmpPacer(std::stop_token stop = {}, IcmpPacerSettings settings = {})
      : stop_(std::move(stop)), settings_(settings) {}

  // A number for a new trace, to tell traces' answers apart.
  std::uint64_t NewTrace();

  // Blocks until a probe at `key` may leave; false once a stop was requested.
  bool WaitForTurn(const PaceKey& key);

  // What became of a probe that `trace` sent at `key` at `sent_at`. True when it went
  // unanswered at a key that answered another trace moments before: a limited probe,
  // to be sent again once the budget returns (its wait then comes from WaitForTurn).
  bool Settle(const PaceKey& key, std::uint64_t trace, Clock::time_point sent_at,
              ProbeAnswer answer);

  // A limited probe, sent again, was answered: the limit was real, and the key's rate
  // drops to the one the router was seen to answer at.
  void ConfirmLimited(const PaceKey& key);

 private:
  enum class Learned { kNothingYet, kNotPaced, kPaced };
  struct Bucket {
    Learned learned = Learned::kNothingYet;
    double tokens = 0;
    double rate_per_s = 0;
    Clock::time_point refilled{};
    std::uint64_t next_ticket = 0;  // first come, first served
    std::uint64_t serving = 0;
    int waiting = 0;
    Clock::time_point last_answer{};
    std::uint64_t last_answer_trace = 0;
    Clock::time_point answer_before_last{};  // from a trace other than last_answer_trace
    std::deque<Clock::time_point> answers;   // errors received, the last measured_over
    Clock::time_point rate_measured{};
  };

  Bucket& BucketOf(const PaceKey& key, Clock::time_point now);
  // The rate a default Linux router answers the family's probes at.
  double DefaultRate(AddressFamily family) const;
  void Changed();
  void Refill(Bucket& bucket, Clock::time_point now) const;

  std::stop_token stop_;
  IcmpPacerSettings settings_;
  std::mutex mutex_;
  std::condition_variable_any changed_;
  std::map<PaceKey, Bucket> buckets_;
  std::uint64_t traces_ = 0;
  std::uint64_t changes_ = 0;  // counts notifications, so that a waiter sees each one
};

}  // namespace orvelta
