#include "probes/paced_echo_prober.h"

#include "probes/icmp_packet.h"

namespace orvelta {

std::uint32_t PacedEchoProber::PreviousHop(int ttl) const {
  const auto below = heard_.lower_bound(ttl);
  return below == heard_.begin() ? 0 : std::prev(below)->second;
}

int PacedEchoProber::SendEcho(std::uint32_t destination, std::span<const std::uint8_t> payload,
                              const EchoOptions& options, EchoReply& reply,
                              std::chrono::milliseconds timeout) {
  const int ttl = options.ttl;
  const PaceKey key{ttl, PreviousHop(ttl)};
  resends_ = 0;
  // This trace learned that nobody answers it here: its probes cost no router anything.
  if (silent_ttls_.contains(ttl))
    return inner_->SendEcho(destination, payload, options, reply, timeout);
  while (true) {
    if (!pacer_.WaitForTurn(key)) return 0;
    const IcmpPacer::Clock::time_point sent_at = IcmpPacer::Clock::now();
    const int answers = inner_->SendEcho(destination, payload, options, reply, timeout);
    if (answers > 0) {
      pacer_.Settle(key, trace_, sent_at,
                    reply.status == kIcmpEchoReply ? ProbeAnswer::kEchoReply : ProbeAnswer::kError);
      if (resends_ > 0) pacer_.ConfirmLimited(key);
      heard_[ttl] = reply.address;
      return answers;
    }
    const bool limited = pacer_.Settle(key, trace_, sent_at, ProbeAnswer::kNone);
    if (resends_ > 0 && resends_ >= kMaxLimitedResends) silent_ttls_.insert(ttl);
    if (!limited || silent_ttls_.contains(ttl)) return 0;
    // Sent again with a fresh turn, behind the probes already waiting for this router.
    ++resends_;
  }
}

std::unique_ptr<EchoProber> PacedEchoProberSource::OpenProber() {
  std::unique_ptr<EchoProber> inner = inner_.OpenProber();
  if (inner == nullptr) return nullptr;
  return std::make_unique<PacedEchoProber>(std::move(inner), pacer_);
}

}  // namespace orvelta
