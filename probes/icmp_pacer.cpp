#include "probes/icmp_pacer.h"

#include <algorithm>
#include <cstdio>

namespace orvelta {
namespace {

// Each answer raises the key's slowest round trip no lower than this share of the last.
constexpr double kSlowestAnswerDecay = 0.9;
// Most answers a router's bucket is replayed from; older ones are forgotten.
constexpr std::size_t kRememberedAnswers = 4096;
// Answers' send times stand in for the times the probes reached the router: one
// token of slack keeps a probe that came close to an empty bucket a limited one.
constexpr double kTokenSlack = 1;
// How far back a loss measures the router's rate.
constexpr std::chrono::seconds kMeasuredOver{1};

double Seconds(IcmpPacer::Clock::duration span) {
  return std::chrono::duration<double>(span).count();
}

std::string RateText(double per_s) {
  char text[32];
  std::snprintf(text, sizeof text, "%.3g", per_s);
  return text;
}

std::string RouterText(AddressFamily family, const Ipv6Bytes& address) {
  if (family == AddressFamily::kIpv6) return IpAddress::Ipv6(address).ToText();
  return IpAddress::Ipv4(static_cast<std::uint32_t>(address[0]) << 24 |
                         static_cast<std::uint32_t>(address[1]) << 16 |
                         static_cast<std::uint32_t>(address[2]) << 8 | address[3])
      .ToText();
}

}  // namespace

std::uint64_t IcmpPacer::NewTrace() {
  std::lock_guard lock(mutex_);
  return ++traces_;
}

IcmpPacer::Clock::time_point IcmpPacer::Now() const {
  return settings_.now ? settings_.now() : Clock::now();
}

double IcmpPacer::DefaultRate(AddressFamily family) const {
  return family == AddressFamily::kIpv6 ? settings_.ipv6_rate_per_s : settings_.rate_per_s;
}

IcmpPacer::Bucket& IcmpPacer::BucketOf(const PaceKey& key, Clock::time_point now) {
  auto [found, added] = buckets_.try_emplace(key);
  if (added) {
    found->second.tokens = settings_.burst;
    found->second.rate_per_s = DefaultRate(key.family);
    found->second.refilled = now;
  }
  return found->second;
}

void IcmpPacer::Changed() {
  ++changes_;
  changed_.notify_all();
}

void IcmpPacer::Refill(Bucket& bucket, Clock::time_point now) const {
  bucket.tokens =
      std::min(settings_.burst, bucket.tokens + Seconds(now - bucket.refilled) * bucket.rate_per_s);
  bucket.refilled = now;
}

IcmpPacer::Clock::duration IcmpPacer::OverdueAfter(const Bucket& bucket) const {
  return std::max<Clock::duration>(
      settings_.overdue_floor,
      std::chrono::duration_cast<Clock::duration>(
          std::chrono::duration<double>(settings_.overdue_round_trips * bucket.slowest_answer_s)));
}

std::optional<IcmpPacer::Clock::time_point> IcmpPacer::WaitForTurn(const PaceKey& key,
                                                                   std::uint64_t trace) {
  std::unique_lock lock(mutex_);
  Bucket& bucket = BucketOf(key, Now());
  const std::uint64_t ticket = bucket.next_ticket++;
  ++bucket.waiting;
  while (true) {
    if (stop_.stop_requested()) {
      --bucket.waiting;
      return std::nullopt;
    }
    const Clock::time_point now = Now();
    Refill(bucket, now);
    if (bucket.learned == Learned::kNotPaced) break;
    CheckOverdue(bucket, now);
    Clock::duration wait = std::chrono::seconds(1);  // until someone settles a probe at least
    if (ticket <= bucket.serving) {
      if (bucket.tokens >= 1) {
        bucket.tokens -= 1;
        break;
      }
      wait = std::chrono::duration_cast<Clock::duration>(
          std::chrono::duration<double>((1 - bucket.tokens) / bucket.rate_per_s));
    }
    // An outstanding probe may turn overdue meanwhile, and lower the rate.
    if (!bucket.outstanding.empty())
      wait = std::min<Clock::duration>(wait, settings_.overdue_floor);
    const std::uint64_t seen = changes_;
    changed_.wait_for(lock, stop_, wait, [&] { return changes_ != seen; });
  }
  --bucket.waiting;
  // Unpaced keys let everyone through at once; the order no longer matters there.
  bucket.serving = std::max(bucket.serving, ticket + 1);
  const Clock::time_point sent = Now();
  if (bucket.learned != Learned::kNotPaced) bucket.outstanding[trace] = {.sent = sent};
  Changed();
  return sent;
}

void IcmpPacer::SettleAnswered(const PaceKey& key, std::uint64_t trace, Clock::time_point sent_at,
                               ProbeAnswer answer, const Ipv6Bytes& router) {
  std::lock_guard lock(mutex_);
  const Clock::time_point now = Now();
  Bucket& bucket = BucketOf(key, now);
  bucket.outstanding.erase(trace);
  if (answer == ProbeAnswer::kEchoReply) {
    // The destination itself: echo replies are not rate-limited.
    if (bucket.learned == Learned::kNothingYet) bucket.learned = Learned::kNotPaced;
    Changed();
    return;
  }
  bucket.learned = Learned::kPaced;
  const RouterId id{.family = key.family, .address = router};
  bucket.router = id;
  RouterAnswers& answers = routers_[id];
  answers.sent.insert(std::upper_bound(answers.sent.begin(), answers.sent.end(), sent_at), sent_at);
  while (!answers.sent.empty() && (answers.sent.size() > kRememberedAnswers ||
                                   answers.sent.front() < now - settings_.remembered)) {
    answers.sent.pop_front();
  }
  bucket.slowest_answer_s =
      std::max(bucket.slowest_answer_s * kSlowestAnswerDecay, Seconds(now - sent_at));
  const bool overdue = CheckOverdue(bucket, now);
  // Others wait, and every probe at the key is answered: try faster. Before any limit,
  // twice as fast; after one, a little faster, as the rate is near the router's.
  if ((bucket.waiting > 0 || bucket.tokens < settings_.burst - 1) && !overdue) {
    const double raised =
        bucket.limited_before
            ? bucket.rate_per_s + std::max(settings_.rate_step_per_s, bucket.rate_per_s / 8)
            : bucket.rate_per_s * 2;
    bucket.rate_per_s = std::min(settings_.max_rate_per_s, raised);
  }
  Changed();
}

SilenceJudgement IcmpPacer::SettleUnanswered(const PaceKey& key, std::uint64_t trace,
                                             Clock::time_point sent_at) {
  std::lock_guard lock(mutex_);
  const Clock::time_point now = Now();
  Bucket& bucket = BucketOf(key, now);
  bucket.outstanding.erase(trace);
  // Silence where nobody ever answered costs no router anything: pace no more.
  if (bucket.learned == Learned::kNothingYet) bucket.learned = Learned::kNotPaced;
  SilenceJudgement judged;
  if (bucket.learned == Learned::kPaced && bucket.router) {
    judged.limited = MayBeLimited(*bucket.router, sent_at, judged.reason);
    if (judged.limited) Cut(bucket, sent_at, now);
  }
  Changed();
  return judged;
}

double IcmpPacer::RateOf(const PaceKey& key) {
  std::lock_guard lock(mutex_);
  const auto found = buckets_.find(key);
  if (found == buckets_.end()) return DefaultRate(key.family);
  return found->second.learned == Learned::kNotPaced ? 0 : found->second.rate_per_s;
}

double IcmpPacer::RunRate(const RouterAnswers& answers) const {
  // Any span of a router's answers holds at most a burst more than it refilled meanwhile.
  double lowest_rate = 0;
  for (std::size_t in_row : {std::size_t{12}, std::size_t{24}, std::size_t{48}, std::size_t{96}}) {
    for (std::size_t first = 0; first + in_row <= answers.sent.size(); first += in_row / 2) {
      const double span_s = Seconds(answers.sent[first + in_row - 1] - answers.sent[first]);
      const double beyond_burst = static_cast<double>(in_row) - settings_.burst - kTokenSlack;
      if (span_s > 0) lowest_rate = std::max(lowest_rate, beyond_burst / span_s);
    }
  }
  return lowest_rate;
}

bool IcmpPacer::MayBeLimited(const RouterId& router, Clock::time_point sent_at,
                             std::string& why) const {
  const RouterAnswers& answers = routers_.at(router);
  const auto later = std::upper_bound(answers.sent.begin(), answers.sent.end(), sent_at);
  // The router's bucket held less than a token as the probe came, if it was limited; to
  // answer the j-th probe sent after it, it must have gained more than j - 1 since.
  double lowest_rate = 0;
  int after = 0;
  for (auto answer = later; answer != answers.sent.end(); ++answer) {
    if (++after < 2) continue;
    const double span_s = Seconds(*answer - sent_at);
    if (span_s > 0) lowest_rate = std::max(lowest_rate, (after - 1) / span_s);
  }
  lowest_rate = std::max(lowest_rate, RunRate(answers));
  // Its answers before, through a bucket of the burst refilled at that rate, from empty
  // at the first one remembered (traffic we never saw may have spent it): the fewest
  // tokens the router can have held as the probe came. Each answer it gave took one from
  // a bucket that held one at least.
  double tokens = 0;
  std::optional<Clock::time_point> last;
  int before = 0;
  for (auto answer = answers.sent.begin(); answer != later; ++answer) {
    if (last) tokens = std::min(settings_.burst, tokens + Seconds(*answer - *last) * lowest_rate);
    tokens = std::max(0.0, tokens - 1);
    last = *answer;
    ++before;
  }
  if (last) tokens = std::min(settings_.burst, tokens + Seconds(sent_at - *last) * lowest_rate);
  const bool limited = tokens < 1 + kTokenSlack;
  const std::string name = RouterText(router.family, router.address);
  const std::string shown_rate =
      lowest_rate > 0 ? RateText(lowest_rate) + " a second or more" : "an unknown rate";
  if (limited) {
    why = "rate-limited: " + name + " had answered " + std::to_string(before) +
          " probes before it, enough to spend its budget at " + shown_rate;
  } else {
    why = "silent: " + name + " answered " + std::to_string(after) + " probes sent after it, at " +
          shown_rate + ", with budget left";
  }
  return limited;
}

void IcmpPacer::Cut(Bucket& bucket, Clock::time_point sent_at, Clock::time_point now) {
  // One loss cuts the rate once for every probe sent before the cut: they were sent at
  // the rate it replaced.
  if (bucket.limited_before && sent_at < bucket.last_cut) return;
  bucket.limited_before = true;
  bucket.last_cut = now;
  if (!bucket.router) return;
  // The router's answers over the second before the lost probe left: once its burst is
  // spent, as many as it refills.
  const RouterAnswers& answers = routers_.at(*bucket.router);
  const std::deque<Clock::time_point>& sent = answers.sent;
  const auto answered =
      std::distance(std::lower_bound(sent.begin(), sent.end(), sent_at - kMeasuredOver),
                    std::lower_bound(sent.begin(), sent.end(), sent_at));
  // Never below what it was seen to sustain: a quiet second shows no budget.
  const double floor =
      std::min(bucket.rate_per_s, std::max(settings_.min_rate_per_s, RunRate(answers)));
  bucket.rate_per_s =
      std::clamp(static_cast<double>(answered) / Seconds(kMeasuredOver), floor, bucket.rate_per_s);
}

bool IcmpPacer::CheckOverdue(Bucket& bucket, Clock::time_point now) {
  const Clock::duration after = OverdueAfter(bucket);
  bool any = false;
  for (auto& [trace, probe] : bucket.outstanding) {
    if (now - probe.sent < after) continue;
    any = true;
    // A fresh key's first probes meet a full budget: overdue there, the hop is silent,
    // and waiting for its time-outs to say so would hold everyone behind it.
    if (bucket.learned == Learned::kNothingYet) {
      bucket.learned = Learned::kNotPaced;
      return any;
    }
    // Its answers before and after are all in by now; later ones only raise the rate.
    if (probe.judged || !bucket.router) continue;
    probe.judged = true;
    std::string why;
    if (MayBeLimited(*bucket.router, probe.sent, why)) Cut(bucket, probe.sent, now);
  }
  return any;
}

}  // namespace orvelta
