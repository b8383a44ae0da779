// The Tracert check: a trace route toward the typed address, one ICMP echo probe at a
// time with rising TTL, and the verdict read from its attempt log.
//
// Each attempt logs its TTL in the trace's state. An answered probe moves on to the next TTL, an
// unanswered one is retried at the same TTL. Before the 4th attempt is sent, a 4th item "1" (the
// first three went unanswered) means "Failed"; before the 5th, a 5th item of "3" or
// more (two of the first four were answered) means "Passed". Otherwise the trace runs
// until the destination answers ("Passed"), the TTL passes 255 ("Failed"), or the
// silence bound below ends it ("Failed"):
//   - from the 5th attempt on, a TTL unanswered kSilentTriesBeforeSkip or more times in
//     a row is passed over (no hop line) and the trace goes on at the next TTL;
//   - after kUnansweredLimitAfterFifth unanswered attempts after the 5th, in all, the
//     trace ends.
// A trace also ends, writing nothing more, at its next attempt once `stop` is requested.
//
// Every change to `trace` is told to `sink` as it is made, so a window can mirror the
// attempt log and the trace log in the order the trace writes them.
#pragma once

#include <cstdint>
#include <stop_token>
#include <string>

#include "probes/echo_prober.h"
#include "probes/probe_sink.h"
#include "probes/sockets.h"
#include "probes/trace_state.h"

namespace orvelta {

inline constexpr char kTraceTitle[] = "Halvex TraceRT Demo";
inline constexpr std::int32_t kTracePayloadSize = 32;  // bytes
inline constexpr std::int16_t kLastTtl = 255;
inline constexpr int kSilentTriesBeforeSkip = 3;
inline constexpr int kUnansweredLimitAfterFifth = 12;

// The family a trace toward `address_text` probes over: IPv6 for an IPv6 address, except
// an IPv4-mapped one, which is traced over IPv4 to the address it carries; IPv4 for any
// other text.
AddressFamily TraceFamily(const std::string& address_text);

// Traces toward `address_text` (the text as typed, which the log's heading keeps), writing what it
// finds into `trace`. `icmp_hint` says under the message how to allow ICMP when no endpoint can be
// had.
void RunTraceRoute(const std::string& address_text, TraceState& trace, ProbeSink& sink,
                   SocketsPlatform& sockets, EchoProberSource& source, std::stop_token stop = {},
                   const std::string& icmp_hint = {});

}  // namespace orvelta
