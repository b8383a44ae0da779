// The hop line: one line of the trace log for one answered probe, such as
// "Hop #\t3\t15 ms\t198.51.100.1\r\n".
#pragma once

#include <cstdint>
#include <string>

#include "probes/trace_state.h"

namespace orvelta {

// Reply times up to this many ms are printed; above it the time shows as "*".
inline constexpr std::int32_t kLongestPrintedTimeMs = 1200;
// Reply times below this many ms show as "<10 ms".
inline constexpr std::int32_t kShortestPrintedTimeMs = 10;

// "<10 ms" below 10 ms, "<digits> ms" from 10 to 1200 ms, "*" above.
std::string HopTimeText(std::int32_t time_ms);

// "Hop #", TTL, time text and host, tab-separated, ending in CR LF; no fill anywhere.
std::string FormatHopLine(std::uint8_t ttl, std::int32_t time_ms, const std::string& host_text);

// Appends the hop line to the trace's log.
void AppendHopLine(std::uint8_t ttl, std::int32_t time_ms, const std::string& host_text,
                   TraceState& trace);

}  // namespace orvelta
