#include "probes/paced_echo_prober.h"

#include "probes/icmp_packet.h"

namespace orvelta {

std::uint32_t PacedEchoProber::PreviousHop(int ttl) const {
  const auto below = heard_.lower_bound(ttl);
  return below == heard_.begin() ? 0 : std::prev(below)->second;
}

namespace {

// An IPv6 router as a pacing key: its 16 bytes folded into 32 bits (FNV-1a). Two
// routers that fold alike share one budget, which only paces them more gently.
std::uint32_t FoldedKey(const IpAddress& address) {
  std::uint32_t hash = 2166136261u;
  for (const std::uint8_t byte : address.Ipv6Value()) hash = (hash ^ byte) * 16777619u;
  return hash == 0 ? 1 : hash;  // 0 stands for "nobody heard yet"
}

}  // namespace

template <typename Send>
int PacedEchoProber::Paced(int ttl, const EchoReply& reply, Send send) {
  const PaceKey key{ttl, PreviousHop(ttl)};
  resends_ = 0;
  std::uint32_t heard = 0;
  // This trace learned that nobody answers it here: its probes cost no router anything.
  if (silent_ttls_.contains(ttl)) return send(heard);
  while (true) {
    if (!pacer_.WaitForTurn(key)) return 0;
    const IcmpPacer::Clock::time_point sent_at = IcmpPacer::Clock::now();
    const int answers = send(heard);
    if (answers > 0) {
      pacer_.Settle(key, trace_, sent_at,
                    reply.status == kIcmpEchoReply ? ProbeAnswer::kEchoReply : ProbeAnswer::kError);
      if (resends_ > 0) pacer_.ConfirmLimited(key);
      heard_[ttl] = heard;
      return answers;
    }
    const bool limited = pacer_.Settle(key, trace_, sent_at, ProbeAnswer::kNone);
    if (resends_ > 0 && resends_ >= kMaxLimitedResends) silent_ttls_.insert(ttl);
    if (!limited || silent_ttls_.contains(ttl)) return 0;
    // Sent again with a fresh turn, behind the probes already waiting for this router.
    ++resends_;
  }
}

int PacedEchoProber::SendEcho(std::uint32_t destination, std::span<const std::uint8_t> payload,
                              const EchoOptions& options, EchoReply& reply,
                              std::chrono::milliseconds timeout) {
  return Paced(options.ttl, reply, [&](std::uint32_t& heard) {
    const int answers = inner_->SendEcho(destination, payload, options, reply, timeout);
    heard = reply.address;
    return answers;
  });
}

int PacedEchoProber::SendEchoTo(const IpAddress& destination, std::span<const std::uint8_t> payload,
                                const EchoOptions& options, EchoReply& reply, IpAddress& sender,
                                std::chrono::milliseconds timeout) {
  // IPv4 goes through SendEcho above.
  if (destination.IsIpv4())
    return EchoProber::SendEchoTo(destination, payload, options, reply, sender, timeout);
  return Paced(options.ttl, reply, [&](std::uint32_t& heard) {
    const int answers = inner_->SendEchoTo(destination, payload, options, reply, sender, timeout);
    heard = answers == 1 ? FoldedKey(sender) : 0;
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
