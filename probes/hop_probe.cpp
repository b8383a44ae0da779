/*
 * Sends one echo probe at the options' TTL. Only when the prober reports exactly one reply does it
 * record the sender's text, append a hop line and notify the sink. The two overloads differ only
 * in where the sender comes from: the numeric-destination one reads reply.address, while the
 * IpAddress one uses the address that SendEchoTo fills in.
 */
#include "probes/hop_probe.h"

#include <vector>

#include "probes/address_text.h"
#include "probes/hop_line.h"

namespace orvelta {

std::int16_t SendHopProbe(EchoProber& prober, std::uint32_t destination, std::int32_t size,
                          std::string& host_text, EchoReply& reply, EchoOptions& options,
                          TraceState& trace, ProbeSink& sink) {
  // A zero or negative size gives an empty payload, so the cast never turns a negative count into
  // a huge length.
  const std::vector<std::uint8_t> payload(size > 0 ? static_cast<std::size_t>(size) : 0,
                                          kPayloadByte);
  // Two or more replies are as good as none: the trace cannot tell which hop answered.
  if (prober.SendEcho(destination, payload, options, reply, kEchoTimeout) != 1) return 1;
  host_text = AddressToText(reply.address);
  AppendHopLine(options.ttl, reply.round_trip_ms, host_text, trace);
  // The sink is told only after the line is in the log, so it sees the updated trace.
  sink.TraceChanged(TraceStep::kLogWritten, trace);
  return 0;
}

std::int16_t SendHopProbe(EchoProber& prober, const IpAddress& destination, std::int32_t size,
                          std::string& host_text, EchoReply& reply, EchoOptions& options,
                          TraceState& trace, ProbeSink& sink) {
  const std::vector<std::uint8_t> payload(size > 0 ? static_cast<std::size_t>(size) : 0,
                                          kPayloadByte);
  IpAddress sender;
  // Any count other than one returns 1 before host_text or the log is touched; `sender` stays
  // local.
  if (prober.SendEchoTo(destination, payload, options, reply, sender, kEchoTimeout) != 1) return 1;
  host_text = sender.ToText();
  AppendHopLine(options.ttl, reply.round_trip_ms, host_text, trace);
  sink.TraceChanged(TraceStep::kLogWritten, trace);
  return 0;
}

}  // namespace orvelta
