/*
 * Turns one answered probe into a tab-separated trace log line and appends it to the trace's log,
 * printing the reply time in one of three ways by its size.
 */
#include "probes/hop_line.h"

namespace orvelta {

std::string HopTimeText(std::int32_t time_ms) {
  if (time_ms < kShortestPrintedTimeMs) return "<10 ms";
  // A time of exactly 1200 prints "1200 ms", 1201 prints "*", and a negative time falls to the
  // first test and prints "<10 ms".
  if (time_ms <= kLongestPrintedTimeMs) return std::to_string(time_ms) + " ms";
  return "*";
}

std::string FormatHopLine(std::uint8_t ttl, std::int32_t time_ms, const std::string& host_text) {
  return "Hop #\t" + std::to_string(ttl) + "\t" + HopTimeText(time_ms) + "\t" + host_text + "\r\n";
}

void AppendHopLine(std::uint8_t ttl, std::int32_t time_ms, const std::string& host_text,
                   TraceState& trace) {
  trace.log += FormatHopLine(ttl, time_ms, host_text);
}

}  // namespace orvelta
