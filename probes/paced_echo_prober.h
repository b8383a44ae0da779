// Probers that take their turn from an IcmpPacer shared by the concurrent traces of a
// batch, and send a limited probe again once the router's budget has returned.
//
// The trace above sees one probe and one answer as before. Only the wait before a
// probe leaves, and a resend after a limited silence, are added; every answer is the
// answer to this trace's own probe on its own socket, never another trace's. A probe
// is sent again at most kMaxLimitedResends times. A TTL the pacer judged silent for
// this trace, or whose resends all went unanswered, stays silent for it: its later
// probes there are neither paced nor sent again.
#pragma once

#include <map>
#include <memory>
#include <set>

#include "probes/echo_prober.h"
#include "probes/icmp_pacer.h"

namespace orvelta {

inline constexpr int kMaxLimitedResends = 3;

class PacedEchoProber final : public EchoProber {
 public:
  PacedEchoProber(std::unique_ptr<EchoProber> inner, IcmpPacer& pacer)
      : inner_(std::move(inner)), pacer_(pacer), trace_(pacer.NewTrace()) {}

  int SendEcho(std::uint32_t destination, std::span<const std::uint8_t> payload,
               const EchoOptions& options, EchoReply& reply,
               std::chrono::milliseconds timeout) override;
  int SendEchoTo(const IpAddress& destination, std::span<const std::uint8_t> payload,
                 const EchoOptions& options, EchoReply& reply, IpAddress& sender,
                 std::chrono::milliseconds timeout) override;
  int ResendsOfLastProbe() const override { return resends_; }
  std::string SilenceOfLastProbe() const override { return silence_; }

 private:
  // Sends through `send` (which stores the answering router's address) when the pacer
  // gives this probe its turn, and again after a limited silence.
  template <typename Send>
  int Paced(int ttl, AddressFamily family, const EchoReply& reply, Send send);
  // The last router this trace heard below `ttl` (an IPv4 one in the first four
  // bytes); all zero for none.
  Ipv6Bytes PreviousHop(int ttl) const;

  std::unique_ptr<EchoProber> inner_;
  IcmpPacer& pacer_;
  std::uint64_t trace_;
  std::map<int, Ipv6Bytes> heard_;  // answering address by TTL
  std::set<int> silent_ttls_;
  int resends_ = 0;
  std::string silence_;
};

// Opens the inner source's probers behind one pacer.
class PacedEchoProberSource final : public EchoProberSource {
 public:
  PacedEchoProberSource(EchoProberSource& inner, IcmpPacer& pacer) : inner_(inner), pacer_(pacer) {}
  std::unique_ptr<EchoProber> OpenProber() override;
  std::unique_ptr<EchoProber> OpenProberFor(AddressFamily family) override;

 private:
  EchoProberSource& inner_;
  IcmpPacer& pacer_;
};

}  // namespace orvelta
