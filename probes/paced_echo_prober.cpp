/*
 * Wraps another prober so that each probe waits for an IcmpPacer turn, keyed by TTL, family and
 * the router this trace last heard below that TTL. Paced runs the loop: it waits for a turn, sends
 * through the inner prober, reports the outcome to the pacer, and resends while the pacer calls
 * the silence limited. The address that answered at each TTL is kept in heard_, so that later TTLs
 * can key on it.
 */
#include "probes/paced_echo_prober.h"

#include <cstring>

#include "probes/icmp_packet.h"

namespace orvelta {

Ipv6Bytes PacedEchoProber::PreviousHop(int ttl) const {
  // lower_bound finds the first TTL at or above ttl, so the entry before it holds the highest
  // heard TTL below: with answers heard at 1, 2 and 5, ttl 5 gives the router of TTL 2.
  const auto below = heard_.lower_bound(ttl);
  return below == heard_.begin() ? Ipv6Bytes{} : std::prev(below)->second;
}

template <typename Send>
int PacedEchoProber::Paced(int ttl, AddressFamily family, const EchoReply& reply, Send send) {
  const PaceKey key{.ttl = ttl, .family = family, .previous_hop = PreviousHop(ttl)};
  // Reset for each probe, so the accessors report only this probe.
  resends_ = 0;
  silence_.clear();
  Ipv6Bytes heard{};
  // This trace learned that nobody answers it here: its probes cost no router anything.
  if (silent_ttls_.contains(ttl)) return send(heard);
  while (true) {
    const std::optional<IcmpPacer::Clock::time_point> sent_at = pacer_.WaitForTurn(key, trace_);
    // With no turn given, nothing is sent and the probe counts as unanswered.
    if (!sent_at) return 0;
    const int answers = send(heard);
    if (answers > 0) {
      pacer_.SettleAnswered(
          key, trace_, *sent_at,
          reply.status == kIcmpEchoReply ? ProbeAnswer::kEchoReply : ProbeAnswer::kError, heard);
      heard_[ttl] = heard;
      return answers;
    }
    const SilenceJudgement judged = pacer_.SettleUnanswered(key, trace_, *sent_at);
    silence_ = judged.reason;
    if (!judged.limited) {
      // Dropped for this destination, with budget left: so will the next ones be.
      if (!judged.reason.empty()) silent_ttls_.insert(ttl);
      return 0;
    }
    // Checked before counting, so with kMaxLimitedResends at 3 a probe is sent at most four times.
    if (resends_ >= kMaxLimitedResends) {
      silent_ttls_.insert(ttl);
      return 0;
    }
    // Sent again with a fresh turn, behind the probes already waiting for this router.
    ++resends_;
  }
}

int PacedEchoProber::SendEcho(std::uint32_t destination, std::span<const std::uint8_t> payload,
                              const EchoOptions& options, EchoReply& reply,
                              std::chrono::milliseconds timeout) {
  return Paced(options.ttl, AddressFamily::kIpv4, reply, [&](Ipv6Bytes& heard) {
    const int answers = inner_->SendEcho(destination, payload, options, reply, timeout);
    heard = {};
    // Fills the first four bytes and leaves the rest zero, the layout PreviousHop keys on.
    std::memcpy(heard.data(), &reply.address, sizeof reply.address);  // network order
    return answers;
  });
}

int PacedEchoProber::SendEchoTo(const IpAddress& destination, std::span<const std::uint8_t> payload,
                                const EchoOptions& options, EchoReply& reply, IpAddress& sender,
                                std::chrono::milliseconds timeout) {
  // IPv4 goes through SendEcho above.
  if (destination.IsIpv4())
    return EchoProber::SendEchoTo(destination, payload, options, reply, sender, timeout);
  return Paced(options.ttl, AddressFamily::kIpv6, reply, [&](Ipv6Bytes& heard) {
    const int answers = inner_->SendEchoTo(destination, payload, options, reply, sender, timeout);
    heard = answers == 1 ? sender.Ipv6Value() : Ipv6Bytes{};
    return answers;
  });
}

std::unique_ptr<EchoProber> PacedEchoProberSource::OpenProber() {
  std::unique_ptr<EchoProber> inner = inner_.OpenProber();
  if (inner == nullptr) return nullptr;
  return std::make_unique<PacedEchoProber>(std::move(inner), pacer_);
}

std::unique_ptr<EchoProber> PacedEchoProberSource::OpenProberFor(AddressFamily family) {
  std::unique_ptr<EchoProber> inner = inner_.OpenProberFor(family);
  if (inner == nullptr) return nullptr;
  return std::make_unique<PacedEchoProber>(std::move(inner), pacer_);
}

}  // namespace orvelta
