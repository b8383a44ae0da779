#include "probes/icmp_pacer.h"

#include <algorithm>

namespace orvelta {

std::uint64_t IcmpPacer::NewTrace() {
  std::lock_guard lock(mutex_);
  return ++traces_;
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
  const double elapsed_s = std::chrono::duration<double>(now - bucket.refilled).count();
  bucket.tokens = std::min(settings_.burst, bucket.tokens + elapsed_s * bucket.rate_per_s);
  bucket.refilled = now;
}

bool IcmpPacer::WaitForTurn(const PaceKey& key) {
  std::unique_lock lock(mutex_);
  Bucket& bucket = BucketOf(key, Clock::now());
  const std::uint64_t ticket = bucket.next_ticket++;
  ++bucket.waiting;
  while (true) {
    if (stop_.stop_requested()) {
      --bucket.waiting;
      return false;
    }
    const Clock::time_point now = Clock::now();
    Refill(bucket, now);
    if (bucket.learned == Learned::kNotPaced) break;
    Clock::duration wait = settings_.recent;  // until someone settles a probe at least
    if (ticket <= bucket.serving) {
      if (bucket.tokens >= 1) {
        bucket.tokens -= 1;
        break;
      }
      wait = std::chrono::duration_cast<Clock::duration>(
          std::chrono::duration<double>((1 - bucket.tokens) / bucket.rate_per_s));
    }
    const std::uint64_t seen = changes_;
    changed_.wait_for(lock, stop_, wait, [&] { return changes_ != seen; });
  }
  --bucket.waiting;
  // Unpaced keys let everyone through at once; the order no longer matters there.
  bucket.serving = std::max(bucket.serving, ticket + 1);
  Changed();
  return true;
}

bool IcmpPacer::Settle(const PaceKey& key, std::uint64_t trace, Clock::time_point sent_at,
                       ProbeAnswer answer) {
  std::lock_guard lock(mutex_);
  const Clock::time_point now = Clock::now();
  Bucket& bucket = BucketOf(key, now);
  switch (answer) {
    case ProbeAnswer::kEchoReply:
      // The destination itself: echo replies are not rate-limited.
      if (bucket.learned == Learned::kNothingYet) bucket.learned = Learned::kNotPaced;
      break;
    case ProbeAnswer::kError:
      bucket.learned = Learned::kPaced;
      if (trace != bucket.last_answer_trace) {
        bucket.answer_before_last = bucket.last_answer;
        bucket.last_answer_trace = trace;
      }
      bucket.last_answer = now;
      bucket.answers.push_back(now);
      while (bucket.answers.front() < now - settings_.measured_over) bucket.answers.pop_front();
      // Others wait and the router keeps answering: try a little faster.
      if (bucket.waiting > 0)
        bucket.rate_per_s =
            std::min(settings_.max_rate_per_s, bucket.rate_per_s + settings_.rate_step_per_s);
      break;
    case ProbeAnswer::kNone: {
      // Silence where nobody ever answered costs no router anything: pace no more.
      if (bucket.learned == Learned::kNothingYet) bucket.learned = Learned::kNotPaced;
      if (bucket.learned != Learned::kPaced) break;
      const Clock::time_point other_answer =
          trace == bucket.last_answer_trace ? bucket.answer_before_last : bucket.last_answer;
      // "Moments before": within a probe's wait, or a few answers' time at a slow router.
      const auto moments = std::max<Clock::duration>(
          settings_.recent, std::chrono::duration_cast<Clock::duration>(
                                std::chrono::duration<double>(3 / bucket.rate_per_s)));
      if (other_answer == Clock::time_point{} || other_answer < sent_at - moments) break;
      // Until a resend confirms the limit (the silence may be a silent router sharing
      // the key), only stop going faster than a default router would answer.
      bucket.rate_per_s = std::min(bucket.rate_per_s, DefaultRate(key.family));
      return true;
    }
  }
  Changed();
  return false;
}

void IcmpPacer::ConfirmLimited(const PaceKey& key) {
  std::lock_guard lock(mutex_);
  const Clock::time_point now = Clock::now();
  Bucket& bucket = BucketOf(key, now);
  if (bucket.answers.empty() || now - bucket.rate_measured < settings_.recent) return;
  bucket.rate_measured = now;
  // While probes were being limited the router answered as fast as it may: that many
  // answers over the time they took is its rate.
  const double span_s =
      std::max(1.0, std::chrono::duration<double>(now - bucket.answers.front()).count());
  bucket.rate_per_s = std::clamp(static_cast<double>(bucket.answers.size()) / span_s,
                                 settings_.min_rate_per_s, settings_.max_rate_per_s);
}

}  // namespace orvelta
