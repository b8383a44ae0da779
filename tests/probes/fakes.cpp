#include "tests/probes/fakes.h"

#include "probes/address_text.h"

namespace orvelta::testing {

int ScriptedProber::SendEcho(std::uint32_t destination, std::span<const std::uint8_t> payload,
                             const EchoOptions& options, EchoReply& reply,
                             std::chrono::milliseconds timeout) {
  sent_->push_back({destination, {payload.begin(), payload.end()}, options.ttl, timeout});
  if (script_.empty()) return 0;
  const ScriptedReply next = script_.front();
  script_.pop_front();
  if (next.replies > 0) {
    reply.address = InetAddr(next.sender);
    reply.round_trip_ms = next.time_ms;
  }
  return next.replies;
}

}  // namespace orvelta::testing
