// One probe of a trace: send an echo request with the options' TTL and, when exactly
// one reply comes, record its sender and write its hop line.
//
// An IPv4 destination is a 32-bit number; the overload for IpAddress also takes IPv6,
// whose senders are written in canonical form.
#pragma once

#include <cstdint>
#include <string>

#include "probes/echo_prober.h"
#include "probes/probe_sink.h"
#include "probes/trace_state.h"
#include "wire/service_contract.h"

namespace orvelta {

// Answers 0 when the probe got exactly one reply and 1 otherwise. On an answer,
// `host_text` becomes the sender's dotted address and its hop line is appended to the
// trace's log (told to `sink`); otherwise nothing changes. `size` is the payload length in bytes (a
// negative size sends an empty payload).
std::int16_t SendHopProbe(EchoProber& prober, std::uint32_t destination, std::int32_t size,
                          std::string& host_text, EchoReply& reply, EchoOptions& options,
                          TraceState& trace, ProbeSink& sink);

// The same toward a destination of either family, through EchoProber::SendEchoTo.
std::int16_t SendHopProbe(EchoProber& prober, const IpAddress& destination, std::int32_t size,
                          std::string& host_text, EchoReply& reply, EchoOptions& options,
                          TraceState& trace, ProbeSink& sink);

}  // namespace orvelta
