// Paces the probes of concurrent traces so that the routers they cross answer every
// one of them, as each would be answered alone, and as fast as each router allows.
//
// Routers limit the ICMP errors they send (Linux: toward each destination, after a
// burst of six, about one a second over IPv4 and ten over IPv6; others more, or none),
// and every trace of a batch is the same destination to them: our host. Sent together,
// the batch's probes could spend a router's budget and find it empty, and a probe that
// would be answered alone would go unanswered.
//
// Who answers a probe is not known before it is sent, so the pacer keys a probe by its
// TTL and by the last router its own trace heard below that TTL: traces that share
// that router usually share the next one too. Each key holds a token bucket that
// starts with Linux's burst at Linux's default rate for the family, and finds the
// router's own rate from both sides, as congestion control does:
//   - while every probe at the key is answered and others wait, each answer doubles the
//     rate, so that a router with no limit is probed at full speed within a few round
//     trips; once the key has been seen limited, each answer raises it by an eighth;
//   - a probe still unanswered well past the key's round trips (overdue), or settled
//     unanswered, that may have been limited (below) lowers the rate, once for the
//     probes sent before it: to the rate the router answered at since the first such
//     loss once that spans a second, and to half before.
// A key whose first probes go unanswered, or are answered by the destination's own
// echo reply (never limited), is not paced at all. Waiters are served in the order they
// came.
//
// Silent is not limited. A limit is a bucket per router: a probe it drops found the
// bucket empty, and the bucket refills at the router's rate. Every answer the router
// gave to probes sent after the silent one shows that rate to be at least so high, and
// so does any run of answers longer than a burst; the pacer replays the router's
// answers (across all keys it answered at) through a bucket of Linux's burst at the
// lowest such rate, from empty at the first (traffic it never saw may have spent it).
// Only when that bucket could have been empty as the probe arrived is the silence taken
// as a limit, to be sent again; otherwise the router had budget left and dropped the
// probe for its own destination. Doubt resends: a silence taken for a limit costs a
// wait, a limit taken for a silence would change the trace.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>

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

enum class ProbeAnswer { kEchoReply, kError };

// What the pacer made of an unanswered probe, and why, for the report.
struct SilenceJudgement {
  bool limited = false;  // send it again once the budget is back
  std::string reason;    // "" where nobody ever answered at the key
};

struct IcmpPacerSettings {
  using Clock = std::chrono::steady_clock;
  double burst = 6;         // probes: Linux's burst factor, in both families
  double rate_per_s = 1.0;  // IPv4: Linux's net.ipv4.icmp_ratelimit of 1000 ms
  // IPv6: Linux's net.ipv6.icmp.ratelimit of 100 ms toward each host. Older kernels
  // kept 1000 ms and shortened it by the length of the route toward us (250 ms toward a
  // /64, 62.5 ms along a default route); the answers teach the pacer those rates.
  double ipv6_rate_per_s = 10.0;
  double min_rate_per_s = 0.25;
  double max_rate_per_s = 1000;   // net.ipv4.icmp_msgs_per_sec
  double rate_step_per_s = 0.05;  // the least a rise adds once a key was seen limited
  // A probe is overdue once unanswered this many times the key's slowest recent
  // answer, and at least overdue_floor: answers come in milliseconds, the wait is 2.4 s.
  double overdue_round_trips = 4;
  std::chrono::milliseconds overdue_floor{20};
  // How long a router's answers are remembered for its bucket.
  std::chrono::milliseconds remembered{120000};
  // The clock; steady_clock when empty. Tests give a fake one.
  std::function<Clock::time_point()> now;
};

class IcmpPacer {
 public:
  using Clock = std::chrono::steady_clock;

  explicit IcmpPacer(std::stop_token stop = {}, IcmpPacerSettings settings = {})
      : stop_(std::move(stop)), settings_(std::move(settings)) {}

  // A number for a new trace, to tell traces' answers apart.
  std::uint64_t NewTrace();

  // Blocks until a probe of `trace` at `key` may leave; the time it leaves, taken as
  // sent then, or nothing once a stop was requested.
  std::optional<Clock::time_point> WaitForTurn(const PaceKey& key, std::uint64_t trace);

  // The probe `trace` sent at `key` at `sent_at` was answered by `router` (an IPv4
  // address in the first four bytes).
  void SettleAnswered(const PaceKey& key, std::uint64_t trace, Clock::time_point sent_at,
                      ProbeAnswer answer, const Ipv6Bytes& router);

  // The probe went unanswered: limited, to be sent again (its wait then comes from
  // WaitForTurn), or silent for its own destination.
  SilenceJudgement SettleUnanswered(const PaceKey& key, std::uint64_t trace,
                                    Clock::time_point sent_at);

  // The rate the key is paced at now, in probes a second; 0 for a key not paced.
  double RateOf(const PaceKey& key);

 private:
  enum class Learned { kNothingYet, kNotPaced, kPaced };
  struct RouterId {
    AddressFamily family = AddressFamily::kIpv4;
    Ipv6Bytes address{};
    friend auto operator<=>(const RouterId&, const RouterId&) = default;
  };
  // The send times of the probes a router answered, oldest first.
  struct RouterAnswers {
    std::deque<Clock::time_point> sent;
  };
  struct Outstanding {
    Clock::time_point sent{};
    bool judged = false;  // overdue, and weighed as a loss once
  };
  struct Bucket {
    Learned learned = Learned::kNothingYet;
    double tokens = 0;
    double rate_per_s = 0;
    Clock::time_point refilled{};
    std::uint64_t next_ticket = 0;  // first come, first served
    std::uint64_t serving = 0;
    int waiting = 0;
    std::map<std::uint64_t, Outstanding> outstanding;  // by trace: sent, unsettled
    std::optional<RouterId> router;                    // who last answered here
    double slowest_answer_s = 0;                       // decays with each answer
    bool limited_before = false;
    Clock::time_point last_cut{};
  };

  Clock::time_point Now() const;
  Bucket& BucketOf(const PaceKey& key, Clock::time_point now);
  // The rate a default Linux router answers the family's probes at.
  double DefaultRate(AddressFamily family) const;
  void Changed();
  void Refill(Bucket& bucket, Clock::time_point now) const;
  Clock::duration OverdueAfter(const Bucket& bucket) const;
  // The least rate the router's runs of answers show it refills at; 0 for none.
  double RunRate(const RouterAnswers& answers) const;
  // Whether the router could have dropped a probe sent at `sent_at` for want of budget,
  // with the lowest rate its later answers allow; `why` gets the evidence.
  bool MayBeLimited(const RouterId& router, Clock::time_point sent_at, std::string& why) const;
  // Lowers the key's rate after a probe sent at `sent_at` was lost to a limit.
  void Cut(Bucket& bucket, Clock::time_point sent_at, Clock::time_point now);
  // Cuts for overdue probes that may have been limited; true when any is overdue.
  bool CheckOverdue(Bucket& bucket, Clock::time_point now);

  std::stop_token stop_;
  IcmpPacerSettings settings_;
  std::mutex mutex_;
  std::condition_variable_any changed_;
  std::map<PaceKey, Bucket> buckets_;
  std::map<RouterId, RouterAnswers> routers_;
  std::uint64_t traces_ = 0;
  std::uint64_t changes_ = 0;  // counts notifications, so that a waiter sees each one
};

}  // namespace orvelta
