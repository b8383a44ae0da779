/*
 * Replays a queue of scripted outcomes as echo results. Each send first appends what it was asked
 * to send to the shared `sent` list, then takes the script's front entry. An empty script means
 * zero replies. The caller's reply, and for IPv6 the sender, are filled only when the entry
 * reports at least one reply.
 */
#include "tests/probes/fakes.h"

#include "probes/address_text.h"

namespace orvelta::testing {

int ScriptedProber::SendEcho(std::uint32_t destination, std::span<const std::uint8_t> payload,
                             const EchoOptions& options, EchoReply& reply,
                             std::chrono::milliseconds timeout) {
  // Logged before the script is checked, so probes sent after the script runs out still show in
  // `sent`.
  sent_->push_back({destination, {payload.begin(), payload.end()}, options.ttl, timeout});
  if (script_.empty()) return 0;
  const ScriptedReply next = script_.front();
  script_.pop_front();
  // A silent entry leaves `reply` exactly as the caller passed it.
  if (next.replies > 0) {
    reply.address = InetAddr(next.sender);
    reply.round_trip_ms = next.time_ms;
  }
  return next.replies;
}

int ScriptedProber::SendEchoTo(const IpAddress& destination, std::span<const std::uint8_t> payload,
                               const EchoOptions& options, EchoReply& reply, IpAddress& sender,
                               std::chrono::milliseconds timeout) {
  // IPv4 destinations take the base class's path, so only IPv6 probes are logged and scripted by
  // this method.
  if (destination.IsIpv4())
    return EchoProber::SendEchoTo(destination, payload, options, reply, sender, timeout);
  // The numeric destination is 0 for IPv6; the probe's address is kept as text in the last field.
  sent_->push_back(
      {0, {payload.begin(), payload.end()}, options.ttl, timeout, destination.ToText()});
  if (script_.empty()) return 0;
  const ScriptedReply next = script_.front();
  script_.pop_front();
  if (next.replies > 0) {
    const auto parsed = ParseIpv6Address(next.sender);
    // Sender text that does not parse as IPv6 yields a default-constructed address, not an error.
    sender = std::holds_alternative<IpAddress>(parsed) ? std::get<IpAddress>(parsed) : IpAddress();
    // The IPv4 reply address is zeroed, since the IPv6 sender travels in `sender`.
    reply.address = 0;
    reply.round_trip_ms = next.time_ms;
  }
  return next.replies;
}

}  // namespace orvelta::testing
